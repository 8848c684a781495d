// The real clock and the locale's separators.
#include "posix/posix_clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace portlark {
namespace {

TEST(SeparatorsTest, FirstCharacterOutsideConversionsLettersAndDigits) {
  const struct {
    const char* date_format;
    const char* time_format;
    char date, time;
  } cases[] = {
      {"%m/%d/%y", "%H:%M:%S", '/', ':'},      // C
      {"%d.%m.%Y", "%H.%M.%S", '.', '.'},      // several European locales
      {"%Y-%m-%d", "%T", '-', ':'},            // %T alone: no separator
      {"%-d/%-m/%Y", "%_H:%M", '/', ':'},      // glibc flags
      {"%Ey%Om.%d", "%OH:%OM", '.', ':'},      // E and O modifiers
      {"%%d-%m", "%r", '-', ':'},              // %% is a conversion too
      {"%Y年%m月%d日", "%H時%M分", '/', ':'},  // no ASCII separator
      {"", "", '/', ':'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.date_format) + " " + c.time_format);
    const Separators s = SeparatorsFromFormats(c.date_format, c.time_format);
    EXPECT_EQ(s.date, c.date);
    EXPECT_EQ(s.time, c.time);
  }
}

TEST(SeparatorsTest, CLocaleGivesSlashAndColon) {
  const char* old = std::getenv("LC_ALL");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("LC_ALL", "C", 1);
  const Separators s = ReadRegionalSeparators();
  if (saved) {
    ::setenv("LC_ALL", saved->c_str(), 1);
  } else {
    ::unsetenv("LC_ALL");
  }
  EXPECT_EQ(s.date, '/');
  EXPECT_EQ(s.time, ':');
}

TEST(PosixClockTest, ReadsTheLocalWallClock) {
  PosixClock clock;
  const std::time_t before = std::time(nullptr);
  const LocalTime now = clock.Now();
  std::tm tm;
  ASSERT_NE(::localtime_r(&before, &tm), nullptr);
  const LocalTime expected{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                           tm.tm_min,         tm.tm_sec,     0};
  EXPECT_GE(now.millisecond, 0);
  EXPECT_LE(now.millisecond, 999);
  // Generous: only a wrong zone or a wrong field would be hours off.
  const int64_t apart = MillisSinceEpoch(now) - MillisSinceEpoch(expected);
  EXPECT_GE(apart, 0);
  EXPECT_LT(apart, 60 * 1000);
}

}  // namespace
}  // namespace portlark
