// Time as the logic sees it: the local wall clock, broken down, for what
// people read (file names, headers, the line log's times), and a monotonic
// clock for what must keep going whatever the wall clock does (when the next
// timestamp header is due).
#pragma once

#include <chrono>
#include <cstdint>

namespace portlark {

// One reading of the local wall clock. Milliseconds come from the same
// reading as the rest, and so does the offset from UTC.
struct LocalTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int utc_offset_minutes = 0;  // east of Greenwich is positive

  bool operator==(const LocalTime&) const = default;
};

// The calendar day of a reading, for "has the date changed".
inline std::chrono::year_month_day DateOf(const LocalTime& t) {
  return std::chrono::year_month_day{std::chrono::year{t.year},
                                     std::chrono::month{static_cast<unsigned>(t.month)},
                                     std::chrono::day{static_cast<unsigned>(t.day)}};
}

// Milliseconds since the reading's local midnight.
inline int64_t MillisecondOfDay(const LocalTime& t) {
  return ((int64_t{t.hour} * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond;
}

// Milliseconds since 1970-01-01 00:00 UTC of a reading, from its local date
// and time and its offset from UTC: the one scale on which times of
// different offsets (either side of a change of daylight saving) compare.
inline int64_t EpochMilliseconds(const LocalTime& t) {
  const int64_t days = std::chrono::sys_days{DateOf(t)}.time_since_epoch().count();
  return days * 86400000 + MillisecondOfDay(t) - int64_t{t.utc_offset_minutes} * 60000;
}

// Where the logic reads the time: the real clocks in the program, a fake one
// in tests (midnight, a clock set back, a header due at 00:00:00.500).
class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() = 0;
  // Time since some fixed moment; never goes back, never jumps with the
  // wall clock (daylight saving, an NTP step).
  virtual std::chrono::milliseconds Monotonic() = 0;
};

}  // namespace portlark
