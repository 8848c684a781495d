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
#include <optional>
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

  // A line that lost its start to the limit: its length as received and
  // what is left of it (the limit, or a little more when its end came in
  // one arrival with the rest).
  struct CutLine {
    int64_t received = 0;
    int64_t kept = 0;
  };
  // The line the last Feed or TakeTimedOut took that had been cut, and
  // forgets it; nullopt when none was. Only the line that was partial
  // before can have been cut, so there is at most one per call.
  std::optional<CutLine> TakeCutLine() {
    const std::optional<CutLine> cut = cut_line_;
    cut_line_.reset();
    return cut;
  }

  const std::string& partial() const { return buffer_; }

 private:
  const std::string delimiter_;
  const std::chrono::milliseconds timeout_;
  std::string buffer_;          // the partial line
  int64_t buffer_dropped_ = 0;  // bytes the partial line lost from its start to the limit
  std::optional<CutLine> cut_line_;
  LocalTime buffer_since_;  // when its first byte arrived
  MonoTime last_arrival_{};
};

}  // namespace portlark
