// The real clocks and the locale's separators.
#include "posix/posix_clock.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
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

// Sets TZ for one test and puts the old value back, so that the other tests
// in this program see the zone they started with.
class PosixClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
  }
  void TearDown() override {
    if (saved_tz_) {
      ::setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> saved_tz_;
};

// The seconds since the epoch that a reading names, its offset taken back
// out: a wrong field or a wrong offset puts it hours away from time().
int64_t EpochSeconds(const LocalTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  return static_cast<int64_t>(::timegm(&tm)) - int64_t{t.utc_offset_minutes} * 60;
}

TEST_F(PosixClockTest, ReadsTheLocalWallClockWithItsOffsetFromUtc) {
  const struct {
    const char* tz;
    std::set<int> offsets;  // minutes east of UTC; two where the zone has summer time
  } cases[] = {
      {"UTC0", {0}},
      {"XXX-1", {60}},  // POSIX counts west as positive
      {"NST+3:30", {-210}},
      {"<+0545>-5:45", {345}},
      {"XXX+12", {-720}},
      {"XXX-14", {840}},
      {"Europe/Berlin", {60, 120}},
      {"America/St_Johns", {-210, -150}},
      {"Asia/Kolkata", {330}},
      {"Pacific/Chatham", {765, 825}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    if (std::strchr(c.tz, '/') != nullptr &&
        ::access((std::string("/usr/share/zoneinfo/") + c.tz).c_str(), R_OK) != 0) {
      continue;  // a zone of the tz database, which is not installed here
    }
    ::setenv("TZ", c.tz, 1);
    PosixClock clock;
    const std::time_t before = std::time(nullptr);
    const LocalTime now = clock.Now();
    const std::time_t after = std::time(nullptr);
    EXPECT_GE(now.millisecond, 0);
    EXPECT_LE(now.millisecond, 999);
    EXPECT_EQ(c.offsets.count(now.utc_offset_minutes), 1u) << now.utc_offset_minutes;
    const int64_t at = EpochSeconds(now);
    // time() reads the coarse clock, which may lag the precise one a few
    // milliseconds: across a second's change `after` can still be the old
    // second.
    EXPECT_GE(at, before);
    EXPECT_LE(at, after + 1);
    // The offset is the zone's own for that instant, as localtime_r says.
    const std::time_t instant = static_cast<std::time_t>(at);
    std::tm tm;
    ASSERT_NE(::localtime_r(&instant, &tm), nullptr);
    EXPECT_EQ(now.utc_offset_minutes, tm.tm_gmtoff / 60);
    EXPECT_EQ(now.hour, tm.tm_hour);
  }
}

TEST_F(PosixClockTest, MonotonicNeverGoesBackAndIsTheSystemsMonotonicClock) {
  PosixClock clock;
  const auto system_ms = [] {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
  };
  const int64_t before = system_ms();
  const std::chrono::milliseconds first = clock.Monotonic();
  const int64_t after = system_ms();
  EXPECT_GE(first.count(), before);
  EXPECT_LE(first.count(), after);

  // A zone change moves the wall clock's reading, never this one.
  ::setenv("TZ", "XXX+12", 1);
  PosixClock other;
  std::chrono::milliseconds last = first;
  bool moved = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int i = 0; !moved || i < 100000; ++i) {
    const std::chrono::milliseconds now = (i % 2 ? clock : other).Monotonic();
    ASSERT_GE(now, last) << "read " << i;
    moved = moved || now > first;
    last = now;
    if (std::chrono::steady_clock::now() > give_up) break;
  }
  EXPECT_TRUE(moved);
}

}  // namespace
}  // namespace portlark
