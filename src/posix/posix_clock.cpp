#include "posix/posix_clock.h"

#include <langinfo.h>
#include <locale.h>
#include <time.h>

namespace portlark {

namespace {

char FirstSeparator(std::string_view format, char fallback) {
  size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    if (c == '%') {
      // A conversion: glibc flags and a field width, then the E or O
      // modifier, then the conversion character itself ("%%" included).
      ++i;
      while (i < format.size() && (format[i] == '_' || format[i] == '-' || format[i] == '0' ||
                                   format[i] == '^' || format[i] == '#')) {
        ++i;
      }
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
      if (i < format.size() && (format[i] == 'E' || format[i] == 'O')) ++i;
      ++i;
      continue;
    }
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c >= ' ' && c <= '~') return c;
    ++i;
  }
  return fallback;
}

}  // namespace

PosixClock::PosixClock() {
  // localtime_r need not read TZ by itself; do it once here.
  ::tzset();
}

LocalTime PosixClock::Now() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  const time_t seconds = ts.tv_sec;
  struct tm tm;
  if (::localtime_r(&seconds, &tm) == nullptr) return LocalTime{};
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  // A leap second ("right/" zones) would read 60; the header's pattern and
  // the date-time arithmetic know only 0-59.
  t.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  t.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
  t.utc_offset_minutes = static_cast<int>(tm.tm_gmtoff / 60);
  return t;
}

std::chrono::milliseconds PosixClock::Monotonic() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::chrono::milliseconds(static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

Separators SeparatorsFromFormats(std::string_view date_format, std::string_view time_format) {
  const Separators defaults;
  return {FirstSeparator(date_format, defaults.date), FirstSeparator(time_format, defaults.time)};
}

Separators ReadRegionalSeparators() {
  const locale_t loc = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return Separators{};
  const char* date_format = ::nl_langinfo_l(D_FMT, loc);
  const char* time_format = ::nl_langinfo_l(T_FMT, loc);
  const Separators s =
      SeparatorsFromFormats(date_format ? date_format : "", time_format ? time_format : "");
  ::freelocale(loc);
  return s;
}

}  // namespace portlark
