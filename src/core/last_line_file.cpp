#include "core/last_line_file.h"

namespace portlark {

void LastLineFile::Write(std::string_view line, MonoTime now) {
  if (now - last_attempt_ < kMinInterval) {
    // Copied only when it has to wait: a stream of lines that come no
    // faster than the file is replaced costs no copy.
    newest_.assign(line);
    waiting_ = true;
    return;
  }
  Attempt(line, now);
  if (failing_) newest_.assign(line);
}

Deadline LastLineFile::NextDeadline() const {
  if (waiting_) return last_attempt_ + kMinInterval;
  if (failing_) return retry_at_;
  return std::nullopt;
}

void LastLineFile::OnTimer(MonoTime now) {
  if (waiting_ ? now - last_attempt_ >= kMinInterval : failing_ && now >= retry_at_) Flush(now);
}

void LastLineFile::Flush(MonoTime now) {
  if (!waiting_ && !failing_) return;
  // A success clears the line after the file has it; a failure keeps it.
  Attempt(newest_, now);
}

void LastLineFile::Attempt(std::string_view line, MonoTime now) {
  last_attempt_ = now;
  waiting_ = false;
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
