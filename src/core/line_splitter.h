// Cuts the received stream into lines at a delimiter, or after a quiet time.
//
// Every complete line of an arrival is taken at once, so lines that arrive
// together (a GPS receiver's epoch, what a USB adapter gathers in its latency
// window) never leave the newest line waiting behind older ones. The line
// timeout takes only the partial line after the last delimiter. Each line
// carries the time its first byte arrived.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/date_time.h"

namespace portlark {

struct Line {
  std::string bytes;  // without the delimiter
  LocalTime arrived;  // when its first byte was read
};

class LineSplitter {
 public:
  // The longest partial line kept; beyond it the oldest bytes are dropped.
  static constexpr size_t kBufferLimit = 32767;

  LineSplitter(std::string delimiter, std::chrono::milliseconds timeout);

  // Adds a chunk that arrived at `now` and appends every line it completes
  // to `lines`, oldest first; with `newest_only`, only the last of them,
  // for a caller that has no use for the others (a fast instrument brings
  // thousands of lines in one arrival, each a copy otherwise).
  void Feed(std::string_view chunk, const LocalTime& now, std::vector<Line>* lines,
            bool newest_only = false);

  // One 100 ms tick. Ticks are counted, never derived from the clock: a late
  // timer event only makes the timeout run out later. Returns true and fills
  // `line` when the partial line has waited out the timeout.
  bool OnTick(Line* line);

  // The port closed: the partial line's tail will never come.
  void Drop();

  const std::string& partial() const { return buffer_; }
  // A partial line that a later tick will take: the ticks must go on.
  bool TimeoutPending() const { return timeout_ms_ > 0 && !buffer_.empty(); }

 private:
  static constexpr int32_t kTickMs = 100;
  static constexpr int32_t kIdleCeilingMs = 2000000000;  // stops here instead of wrapping

  const std::string delimiter_;
  const int64_t timeout_ms_;
  std::string buffer_;      // the partial line
  LocalTime buffer_since_;  // when its first byte arrived
  int32_t idle_ms_ = 0;     // since the last arrival, counted in ticks
};

}  // namespace portlark
