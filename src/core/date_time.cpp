#include "core/date_time.h"

namespace portlark {

int64_t DaysSinceEpoch(int year, int month, int day) {
  // Days from civil (Howard Hinnant's algorithm), shifted from 1970-01-01 to
  // 1899-12-30, which lies 25569 days earlier.
  const int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = (month + 9) % 12;
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + 25569;
}

int64_t MillisSinceEpoch(const LocalTime& t) {
  return DaysSinceEpoch(t.year, t.month, t.day) * 86400000 +
         ((static_cast<int64_t>(t.hour) * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond;
}

}  // namespace portlark
