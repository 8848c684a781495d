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
#include "core/deadline.h"
#include "core/reading.h"

namespace portlark {

struct Line {
  std::string bytes;  // without the delimiter
  LocalTime arrived;  // when its first byte was read
  Reading reading;    // taken after cleaning, while values are on
};

class LineSplitter {
 public:
  // The longest partial line kept; beyond it the oldest bytes are dropped.
  static constexpr size_t kBufferLimit = 32767;

  LineSplitter(std::string delimiter, std::chrono::milliseconds timeout);

  // Adds a chunk that arrived at `now` (`at` on the monotonic clock) and
  // appends every line it completes to `lines`, oldest first; with
  // `newest_only`, only the last of them, for a caller that has no use for
  // the others (a fast instrument brings thousands of lines in one arrival,
  // each a copy otherwise).
  void Feed(std::string_view chunk, const LocalTime& now, MonoTime at, std::vector<Line>* lines,
            bool newest_only = false);

  // When the partial line times out: the timeout after the last arrival;
  // nullopt when there is no partial line or no timeout.
  Deadline TimeoutDeadline() const;
  // Takes the partial line into `line` when its timeout has run out by
  // `now`; false otherwise.
  bool TakeTimedOut(MonoTime now, Line* line);

  // The port closed: the partial line's tail will never come.
  void Drop();

  const std::string& partial() const { return buffer_; }

 private:
  const std::string delimiter_;
  const std::chrono::milliseconds timeout_;
  std::string buffer_;      // the partial line
  LocalTime buffer_since_;  // when its first byte arrived
  MonoTime last_arrival_{};
};

}  // namespace portlark
