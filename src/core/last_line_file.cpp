#include "core/last_line_file.h"

namespace portlark {

void LastLineFile::Write(std::string_view line, MonoTime now) {
  Attempt(line, now);
  // The line is copied only when it has to wait: a steady stream of lines
  // that are written at once costs no copy.
  if (failing_) newest_.assign(line);
}

Deadline LastLineFile::NextDeadline() const {
  if (!failing_) return std::nullopt;
  return retry_at_;
}

void LastLineFile::OnTimer(MonoTime now) {
  if (failing_ && now >= retry_at_) TryAgain(now);
}

void LastLineFile::TryAgain(MonoTime now) {
  if (!failing_) return;
  // The line is moved out first: a success leaves nothing to keep, a
  // failure puts it back.
  const std::string line = std::move(newest_);
  newest_.clear();
  Attempt(line, now);
  if (failing_) newest_ = line;
}

void LastLineFile::Attempt(std::string_view line, MonoTime now) {
  const Status st = fs_.ReplaceFile(path_, line);
  if (st.ok()) {
    if (!shown_failure_.empty()) {
      journal_.Note("last-line file " + path_ + ": written again");
      shown_failure_.clear();
    }
    failing_ = false;
    newest_.clear();
    return;
  }
  failing_ = true;
  retry_at_ = now + kRetry;
  if (st.reason() != shown_failure_) {
    shown_failure_ = st.reason();
    journal_.Note("last-line file " + path_ + ": " + st.reason());
  }
}

}  // namespace portlark
