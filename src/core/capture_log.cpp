// The capture log's life (open, close, the dated name) and its output buffer.
#include "core/capture.h"

#include <cstdio>

namespace portlark {

namespace {

// The template with every "%date", in any letter case, replaced by the local
// date as yyyy-mm-dd. Occurrences are taken left to right without overlap;
// the inserted date is never searched again.
std::string DatedName(const std::string& tmpl, const LocalTime& today) {
  char date[48];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", today.year, today.month, today.day);
  constexpr std::string_view kToken = "%date";
  std::string name;
  name.reserve(tmpl.size() + 8);
  size_t i = 0;
  while (i < tmpl.size()) {
    bool match = i + kToken.size() <= tmpl.size();
    for (size_t k = 0; match && k < kToken.size(); ++k) {
      char c = tmpl[i + k];
      // Only a-z fold; bytes of other scripts are never taken for letters.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      match = c == kToken[k];
    }
    if (match) {
      name += date;
      i += kToken.size();
    } else {
      name += tmpl[i++];
    }
  }
  return name;
}

}  // namespace

void Capture::OpenLog() {
  if (state_.LogOpen) CloseLog();
  if (!state_.LogDataEnabled) return;
  std::string name = state_.LogFileTemplate;
  if (state_.DatedLogName) {
    const LocalTime now = clock_.Now();
    // Stored before the attempt: a file that cannot be opened for this date
    // is not tried again on every tick.
    state_.LogDate = ToDate(now);
    name = DatedName(state_.LogFileTemplate, now);
  }
  std::unique_ptr<WritableFile> file;
  if (!fs_.OpenLog(name, &file).ok() || !file) return;
  state_.LogText = std::move(file);
  log_buffer_.clear();
  log_failing_ = false;
  state_.LogOpen = true;
}

void Capture::CloseLog() {
  if (!state_.LogOpen) return;
  state_.LogOpen = false;
  std::unique_ptr<WritableFile> file = std::move(state_.LogText);
  if (file) {
    // A last write-out that fails loses what was waiting: the file is
    // released all the same, and bytes held back for it must not turn up in
    // whichever file is opened next (the next date's, say).
    if (!log_buffer_.empty()) (void)file->Append(log_buffer_);
    (void)file->Close();
  }
  log_buffer_.clear();
  log_failing_ = false;
}

void Capture::FlushLog() {
  if (!state_.LogOpen || !state_.LogText) return;
  WriteOutLogBuffer();
}

// Output is gathered for the many small arrivals of a slow line; a piece
// larger than the buffer goes to the file at once, after what was waiting, so
// the order in the file is the order of arrival. The tick writes out the
// buffer, so nothing waits more than about 100 ms.
void Capture::LogWrite(std::string_view data) {
  if (log_failing_) {
    KeepPending(data);
    return;
  }
  if (log_buffer_.size() + data.size() <= kLogBufferBytes) {
    log_buffer_.append(data);
    return;
  }
  if (!WriteOutLogBuffer()) {
    KeepPending(data);
    return;
  }
  if (data.size() <= kLogBufferBytes) {
    log_buffer_.append(data);
    return;
  }
  if (!state_.LogText->Append(data).ok()) {
    log_failing_ = true;
    KeepPending(data);
  }
}

// A failed write keeps its bytes instead of dropping them: WritableFile takes
// all of a write or none of it, so the same bytes can simply be tried again,
// and once the disk has room again the file gets everything, in order, with
// nothing doubled, in the same file. Retries are left to the tick, ten a
// second, rather than made on every arrival of a busy line.
bool Capture::WriteOutLogBuffer() {
  if (log_buffer_.empty()) {
    log_failing_ = false;
    return true;
  }
  if (!state_.LogText->Append(log_buffer_).ok()) {
    log_failing_ = true;
    return false;
  }
  log_buffer_.clear();
  log_failing_ = false;
  return true;
}

// While the file takes nothing, memory is the only place for the bytes; it
// is bounded, and the oldest bytes go first, as in the line buffer, so that
// what reaches the file when it recovers runs up to the present without a
// second gap.
void Capture::KeepPending(std::string_view data) {
  if (data.size() >= kMaxPendingLogBytes) {
    log_buffer_.assign(data.substr(data.size() - kMaxPendingLogBytes));
    return;
  }
  const size_t total = log_buffer_.size() + data.size();
  if (total > kMaxPendingLogBytes) log_buffer_.erase(0, total - kMaxPendingLogBytes);
  log_buffer_.append(data);
}

}  // namespace portlark
