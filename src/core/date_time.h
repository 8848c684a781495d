// Local date-times as the program keeps them: a double counting days since
// 1899-12-30 00:00 local time, the fraction being the time of day. 0 lies
// before any real clock reading, which is what "never" means for the
// next-header time and the dated log's date.
#pragma once

#include <cstdint>

namespace portlark {

using DateTime = double;

// One reading of the local wall clock, broken down. Milliseconds come from the
// same reading as the rest.
struct LocalTime {
  int year = 1899;
  int month = 12;  // 1..12
  int day = 30;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;

  bool operator==(const LocalTime&) const = default;
};

// Days from 1899-12-30 to the given civil date (proleptic Gregorian).
int64_t DaysSinceEpoch(int year, int month, int day);

// Whole milliseconds since 1899-12-30 00:00 for a reading.
int64_t MillisSinceEpoch(const LocalTime& t);

// The double representation. Every comparison of date-times goes through this
// one function of integer milliseconds, so equal instants compare equal.
inline DateTime ToDateTime(int64_t millis) {
  return static_cast<double>(millis) / 86400000.0;
}
inline DateTime ToDateTime(const LocalTime& t) {
  return ToDateTime(MillisSinceEpoch(t));
}

// The date part only (midnight of that day).
inline DateTime ToDate(const LocalTime& t) {
  return static_cast<double>(DaysSinceEpoch(t.year, t.month, t.day));
}

// Where the logic reads the time: the real clock in the program, a fake one in
// tests (midnight, a clock set back, a header due at 00:00:00.500).
class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() = 0;
};

}  // namespace portlark
