#include "core/line_splitter.h"

#include <algorithm>
#include <utility>

namespace portlark {

LineSplitter::LineSplitter(std::string delimiter, std::chrono::milliseconds timeout)
    : delimiter_(std::move(delimiter)), timeout_(timeout) {}

void LineSplitter::Feed(std::string_view chunk, const LocalTime& now, MonoTime at,
                        std::vector<Line>* lines, bool newest_only) {
  if (chunk.empty()) return;
  last_arrival_ = at;
  if (buffer_.empty()) buffer_since_ = now;
  // A delimiter may straddle the previous arrival and this one, so the
  // search starts that far back in what was already there.
  size_t search_from =
      buffer_.size() >= delimiter_.size() ? buffer_.size() - delimiter_.size() + 1 : 0;
  buffer_.append(chunk);
  if (!delimiter_.empty()) {
    size_t start = 0;
    size_t newest_start = 0, newest_end = std::string::npos;
    LocalTime newest_since;
    for (;;) {
      const size_t at = buffer_.find(delimiter_, std::max(start, search_from));
      if (at == std::string::npos) break;
      if (start == 0 && buffer_dropped_ > 0) {
        // The line that was partial ends here, without the start it lost.
        cut_line_ = CutLine{buffer_dropped_ + static_cast<int64_t>(at), static_cast<int64_t>(at)};
        buffer_dropped_ = 0;
      }
      if (newest_only) {
        newest_start = start;
        newest_end = at;
        newest_since = buffer_since_;
      } else {
        lines->push_back(Line{buffer_.substr(start, at - start), buffer_since_, {}});
      }
      start = at + delimiter_.size();
      // Every later line began in this arrival.
      buffer_since_ = now;
    }
    if (newest_end != std::string::npos) {
      lines->push_back(
          Line{buffer_.substr(newest_start, newest_end - newest_start), newest_since, {}});
    }
    if (start > 0) buffer_.erase(0, start);
  }
  // Only the partial line is bounded, so a line that ends in this arrival
  // keeps its head however large the arrival.
  if (buffer_.size() > kBufferLimit) {
    buffer_dropped_ += static_cast<int64_t>(buffer_.size() - kBufferLimit);
    buffer_.erase(0, buffer_.size() - kBufferLimit);
  }
}

Deadline LineSplitter::TimeoutDeadline() const {
  if (timeout_.count() <= 0 || buffer_.empty()) return std::nullopt;
  return last_arrival_ + timeout_;
}

bool LineSplitter::TakeTimedOut(MonoTime now, Line* line) {
  if (!Due(TimeoutDeadline(), now)) return false;
  if (buffer_dropped_ > 0) {
    const auto kept = static_cast<int64_t>(buffer_.size());
    cut_line_ = CutLine{buffer_dropped_ + kept, kept};
  }
  buffer_dropped_ = 0;
  line->bytes = std::move(buffer_);
  line->arrived = buffer_since_;
  buffer_.clear();
  return true;
}

void LineSplitter::Drop() {
  buffer_.clear();
  buffer_dropped_ = 0;
}

}  // namespace portlark
