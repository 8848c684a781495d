#include "core/line_splitter.h"

#include <algorithm>
#include <utility>

namespace portlark {

LineSplitter::LineSplitter(std::string delimiter, std::chrono::milliseconds timeout)
    : delimiter_(std::move(delimiter)), timeout_ms_(timeout.count()) {}

void LineSplitter::Feed(std::string_view chunk, const LocalTime& now, std::vector<Line>* lines,
                        bool newest_only) {
  if (chunk.empty()) return;
  idle_ms_ = 0;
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
      if (newest_only) {
        newest_start = start;
        newest_end = at;
        newest_since = buffer_since_;
      } else {
        lines->push_back(Line{buffer_.substr(start, at - start), buffer_since_});
      }
      start = at + delimiter_.size();
      // Every later line began in this arrival.
      buffer_since_ = now;
    }
    if (newest_end != std::string::npos) {
      lines->push_back(Line{buffer_.substr(newest_start, newest_end - newest_start), newest_since});
    }
    if (start > 0) buffer_.erase(0, start);
  }
  // Only the partial line is bounded, so a line that ends in this arrival
  // keeps its head however large the arrival.
  if (buffer_.size() > kBufferLimit) buffer_.erase(0, buffer_.size() - kBufferLimit);
}

bool LineSplitter::OnTick(Line* line) {
  if (timeout_ms_ <= 0) return false;
  // Tested before the addition, so a timeout of T takes the line on tick
  // ceil(T / 100) + 1 after the last arrival.
  bool taken = false;
  if (idle_ms_ >= timeout_ms_ && !buffer_.empty()) {
    line->bytes = std::move(buffer_);
    line->arrived = buffer_since_;
    buffer_.clear();
    taken = true;
  }
  if (idle_ms_ < kIdleCeilingMs) idle_ms_ += kTickMs;
  return taken;
}

void LineSplitter::Drop() {
  buffer_.clear();
}

}  // namespace portlark
