// The 100 ms tick. Ticks are counted, never derived from the clock: a late or
// merged timer event only makes the countdown and the idle time advance later.
#include "core/capture.h"

namespace portlark {

namespace {
constexpr int32_t kTickMs = 100;
constexpr int32_t kIdleCeilingMs = 2000000000;  // IdleMs stops here instead of wrapping
}  // namespace

void Capture::OnTick(bool paused) {
  if (state_.HideCountdown > 0) {
    --state_.HideCountdown;
    // Without a notification area a hidden window could not be brought back,
    // so it stays shown; the countdown still runs out and is spent.
    if (state_.HideCountdown == 0 && view_.TrayAvailable()) view_.HideWindow();
  }

  view_.ShowByteCount(std::to_string(state_.RxTotal));

  if (state_.DatedLogName && !paused && ToDate(clock_.Now()) != state_.LogDate) {
    // Either way: a clock set back by a day moves the log back as well.
    CloseLog();
    OpenLog();
  }

  if (state_.LineExtractorEnabled && state_.LineTimeoutMs > 0) {
    // Tested before the addition, so a timeout of T takes the line on tick
    // ceil(T / 100) + 1 after the last arrival.
    if (state_.IdleMs >= state_.LineTimeoutMs && !state_.LineBuffer.empty()) {
      std::string line = std::move(state_.LineBuffer);
      state_.LineBuffer.clear();
      SaveLine(std::move(line));
    }
    if (state_.IdleMs < kIdleCeilingMs) state_.IdleMs += kTickMs;
  }

  FlushLog();
}

}  // namespace portlark
