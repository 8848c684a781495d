// The capture log: every received byte, in order, raw or as hexadecimal
// text, with a timestamp header before a chunk when one is due.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/append_log.h"
#include "core/separators.h"
#include "core/settings.h"

namespace portlark {

class CaptureLog {
 public:
  // The log's retries and checks are timed through `timers`.
  CaptureLog(const Settings& settings, FileSystem& fs, Clock& clock, Journal& journal,
             Timers& timers, Separators separators);

  // The port opened / closed (a no-op when LogData is off or LogFile empty).
  void Start();
  void Stop();

  // One arrival, written through: the header when due, then the data, in one
  // write. `received_before` is the byte count before this chunk, which the
  // header shows.
  void Write(std::string_view chunk, int64_t received_before);

  // At exit: what never reached the file (AppendLog::Finish).
  int64_t Finish() { return log_.Finish(); }
  bool failing() const { return log_.failing(); }
  int64_t bytes_dropped() const { return log_.bytes_dropped(); }

  // Appends a header line, "\r\n[date time what]\r\n", to `out`: the time
  // is left out at midnight itself; `what` is the byte count before the
  // chunk, or what a gap marker says.
  static void AppendHeaderText(std::string& out, const LocalTime& t, Separators separators,
                               std::string_view what);

 private:
  static std::function<std::string(int64_t)> GapMarker(const Settings& settings, Clock& clock,
                                                       Separators separators);

  const bool enabled_;
  const bool hex_;
  const std::chrono::milliseconds stamp_interval_;
  Clock& clock_;
  Separators separators_;
  AppendLog log_;
  // When the next header is due, on the monotonic clock; none yet: the first
  // data after start gets one.
  std::optional<std::chrono::milliseconds> next_stamp_;
  std::string out_;  // one arrival's bytes as they go to the file, reused
};

}  // namespace portlark
