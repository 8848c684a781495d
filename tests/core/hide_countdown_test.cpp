// The window hides itself "Visible" seconds after start, to the millisecond,
// only where a tray can bring it back, and never once a command took over.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "controller_rig.h"

namespace portlark::testing {
namespace {

// Started with "Visible" set and no log, where a tray can or cannot bring
// the window back.
struct HideRig : ControllerRig {
  explicit HideRig(const std::string& visible, bool tray = true) {
    view.tray_available = tray;
    Start("[General]\r\nDevice=/dev/portlark-test-none\r\nLogData=0\r\nVisible=" + visible +
          "\r\n");
  }
  // Milliseconds after start at which the window was hidden; nullopt: not
  // within `ms`.
  std::optional<int64_t> HiddenAfter(int64_t ms) {
    const MonoTime start = clock.Monotonic();
    std::optional<int64_t> hidden;
    PassTime(
        clock, ms, [this] { return logic->NextDeadline(); },
        [&] {
          logic->OnTimer();
          if (view.hides > 0 && !hidden) hidden = (clock.Monotonic() - start).count();
        });
    return hidden;
  }
};

TEST(HideCountdownTest, HidesExactlyAfterVisibleSecondsWithATray) {
  const struct {
    const char* visible;
    bool tray;
    bool shown;
    std::optional<int64_t> hidden_after;  // ms; nullopt: never
  } cases[] = {
      {"3", true, true, 3000},
      {"1", true, true, 1000},
      {"0", true, false, std::nullopt},
      {"-1", true, true, std::nullopt},
      {"3", false, true, std::nullopt},  // no tray: nothing could bring it back
      // Ten times the seconds wraps in 32 bits, as the count always has:
      // negative, so never hidden.
      {"214748365", true, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.visible << (c.tray ? " tray" : " no tray"));
    HideRig rig(c.visible, c.tray);
    EXPECT_EQ(rig.view.visible, c.shown);
    EXPECT_EQ(rig.HiddenAfter(100000), c.hidden_after);
    EXPECT_LE(rig.view.hides, 1);
    EXPECT_EQ(rig.view.minimizes, 0);
    EXPECT_EQ(rig.logic->NextDeadline(), std::nullopt);  // spent: nothing timed any more
  }
}

TEST(HideCountdownTest, CountdownCancelledByACommandKeepsTheWindow) {
  HideRig rig("3");
  EXPECT_EQ(rig.HiddenAfter(1000), std::nullopt);
  rig.logic->OpenMenu();
  EXPECT_EQ(rig.logic->NextDeadline(), std::nullopt);
  EXPECT_EQ(rig.HiddenAfter(10000), std::nullopt);
  EXPECT_TRUE(rig.view.visible);
}

}  // namespace
}  // namespace portlark::testing
