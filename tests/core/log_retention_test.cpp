// KeepDays: which of a dated log's files go, at start and after midnight,
// among entries that only look like them; which names count as the log's
// own; and the bound on the removals of one step.
#include "core/log_retention.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/capture_log.h"
#include "core/line_log.h"
#include "fakes.h"

namespace portlark::testing {
namespace {

using std::chrono::year_month_day;

// Builds a calendar date from plain numbers, with no check that the date exists.
year_month_day Date(int y, unsigned m, unsigned d) {
  return year_month_day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

class LogRetentionTest : public ::testing::Test {
 protected:
  // Time passes with no data; every timer runs as it comes due.
  void Wait(int64_t ms) {
    // The fake clock moves on by ms, waking at each next timer deadline and running what is due; a
    // negative count, as the message reads, marks a timer that stays due after it ran.
    const int wakeups = PassTime(
        clock, ms, [this] { return timers.Next(); }, [this] { timers.Run(clock.Monotonic()); });
    ASSERT_GE(wakeups, 0) << "a timer stays due after it ran";
  }
  std::vector<std::string> Removed() {
    // The list is moved out and cleared, so each call returns only the removals since the previous
    // call.
    std::vector<std::string> removed = std::move(fs.removed);
    fs.removed.clear();
    return removed;
  }

  FakeFileSystem fs;
  // Two seconds before midnight: Wait(1000) stays on the 13th, and a following Wait(2000) ends on
  // the 14th.
  FakeClock clock{{2026, 12, 13, 23, 59, 58, 0}};
  FakeJournal journal;
  Timers timers;
};

TEST_F(LogRetentionTest, OnlyTheLogsOwnOldFilesGoAtStartAndAfterMidnight) {
  // The refusals the fake file system gives for entries that are not regular files of Portlark's
  // own; such entries go into not_ours instead of files.
  const std::string kLink = "is not a regular file (a symbolic link)";
  const std::string kOthers = "belongs to another user: not Portlark's own";
  const std::string kFolder = "is not a regular file (a folder)";
  // kKept is never removed, kAtStart goes at the first look a second after Start, kAfterMidnight
  // only once the date is the 14th.
  enum When { kKept, kAtStart, kAfterMidnight };
  const struct {
    std::string path;
    std::string not_ours;  // the file system's refusal; empty: a file of Portlark's own
    When removed;
  } entries[] = {
      {"logs/lines-2026-11-30.csv", "", kAtStart},
      {"logs/lines-2026-12-06.csv", "", kAtStart},  // the 8th day back
      {"logs/lines-2026-12-06-2.csv", "", kAtStart},
      {"logs/lines-2026-12-06-99.csv", "", kAtStart},
      {"logs/lines-2026-12-07.csv", "", kAfterMidnight},  // the 7th day back, until midnight
      {"logs/lines-2026-12-07-3.csv", "", kAfterMidnight},
      {"logs/lines-2026-12-13.csv", "", kKept},  // today's, the log's own file
      {"logs/lines-2026-12-20.csv", "", kKept},  // after today: a clock set back
      // Only alike.
      {"logs/lines-2026-12-06-100.csv", "", kKept},  // no log makes a 100th name
      {"logs/lines-2026-12-06-02.csv", "", kKept},
      {"logs/lines-2026-12-06-2-2.csv", "", kKept},
      {"logs/old-lines-2026-12-01.csv", "", kKept},
      {"logs/lines-2026-12-01.csv.bak", "", kKept},
      {"logs/lines-2026-12-01.CSV", "", kKept},
      {"logs/lines-2026-02-30.csv", "", kKept},
      {"logs/lines-20261201.csv", "", kKept},
      {"logs/lines.csv", "", kKept},
      {"logs/portlark.ini", "", kKept},
      {"lines-2026-12-01.csv", "", kKept},  // another folder
      {"logs/lines-2026-12-02.csv", kLink, kKept},
      {"logs/lines-2026-12-03.csv", kOthers, kKept},
      {"logs/lines-2026-12-04.csv", kFolder, kKept},
  };
  // The log's own files get a CSV header as content; the others are known only by their refusal.
  for (const auto& e : entries) {
    if (e.not_ours.empty()) {
      fs.files[e.path] = "time,line\r\n";
    } else {
      fs.not_ours[e.path] = e.not_ours;
    }
  }
  // With keep_days 7 on the 13th the 7th to the 13th are kept; on the 14th the window is the 8th
  // to the 14th, so the 7th's files go then.
  LineLog log("logs/lines-%date.csv", false, std::chrono::milliseconds(0), fs, clock, journal,
              timers, /*keep_days=*/7);
  log.Start();
  // Start removes nothing itself; removals come only when the timer runs during Wait.
  EXPECT_TRUE(Removed().empty()) << "removed on the arrival's path, not the timer's";
  Wait(1000);
  std::vector<std::string> at_start = Removed();
  Wait(2000);  // past midnight and the next look
  std::vector<std::string> after_midnight = Removed();
  for (const auto& e : entries) {
    SCOPED_TRACE(e.path);
    // Exactly one count in the expected pass catches a file removed twice or in the wrong pass.
    EXPECT_EQ(std::count(at_start.begin(), at_start.end(), e.path), e.removed == kAtStart ? 1 : 0);
    EXPECT_EQ(std::count(after_midnight.begin(), after_midnight.end(), e.path),
              e.removed == kAfterMidnight ? 1 : 0);
    // A removed entry is gone from both maps; a kept one stays in the map it was put in.
    EXPECT_EQ(fs.files.count(e.path) + fs.not_ours.count(e.path), e.removed == kKept ? 1u : 0u);
  }
  // Today's file opens at Start and the 14th's after midnight.
  EXPECT_EQ(fs.opened,
            (std::vector<std::string>{"logs/lines-2026-12-13.csv", "logs/lines-2026-12-14.csv"}));
  // One line per file removed, the oldest first; each refusal once, though
  // both passes met it.
  EXPECT_EQ(
      journal.lines,
      (std::vector<std::string>{
          "line log: removed logs/lines-2026-11-30.csv, older than 7 days",
          "line log: logs/lines-2026-12-02.csv is older than 7 days but not removed: " + kLink,
          "line log: logs/lines-2026-12-03.csv is older than 7 days but not removed: " + kOthers,
          "line log: logs/lines-2026-12-04.csv is older than 7 days but not removed: " + kFolder,
          "line log: removed logs/lines-2026-12-06-2.csv, older than 7 days",
          "line log: removed logs/lines-2026-12-06-99.csv, older than 7 days",
          "line log: removed logs/lines-2026-12-06.csv, older than 7 days",
          "line log: removed logs/lines-2026-12-07-3.csv, older than 7 days",
          "line log: removed logs/lines-2026-12-07.csv, older than 7 days",
      }));
}

// A name gives a date only if it fits the template with each %date a real YYYY-MM-DD date; a -N
// number is accepted only when numbered, and "%DATE" matches as %date does.
TEST(LogRetentionNames, OnlyTheNamesTheLogMakesCount) {
  // Held as an optional so it compares directly with what DateOfName returns.
  const std::optional<year_month_day> kDec1 = Date(2026, 12, 1);
  const struct {
    std::string_view file_template;
    bool numbered;
    std::string_view name;
    std::optional<year_month_day> date;
  } cases[] = {
      {"portlark-%date.log", false, "portlark-2026-12-01.log", kDec1},
      {"portlark-%date.log", false, "portlark-2026-12-01-2.log", std::nullopt},  // capture log
      {"portlark-%date.log", true, "portlark-2026-12-01-2.log", kDec1},
      {"%DATE", true, "2026-12-01", kDec1},
      {"%date", true, "2026-12-01-7", kDec1},
      {"%date", true, "x2026-12-01", std::nullopt},
      // The number goes before the last extension, ahead of the date here.
      {"log.%date", true, "log-2.2026-12-01", kDec1},
      {"log.%date", true, "log.2026-12-01-2", std::nullopt},
      // Every %date the same date.
      {"a-%date-%date.txt", false, "a-2026-12-01-2026-12-01.txt", kDec1},
      {"a-%date-%date.txt", false, "a-2026-12-01-2026-12-02.txt", std::nullopt},
      {"a-%date.txt", false, "a-2026-13-01.txt", std::nullopt},
      {"a-%date.txt", false, "a-2026-1-01.txt", std::nullopt},
      {"a-%date.txt", false, "a-+026-12-01.txt", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file_template) + " " + std::string(c.name));
    EXPECT_EQ(LogRetention::DateOfName(c.file_template, c.numbered, c.name), c.date);
  }
  // KeepDays=7 on 2026-12-13: the 7th to the 13th are kept.
  EXPECT_FALSE(LogRetention::Expired(Date(2026, 12, 7), Date(2026, 12, 13), 7));
  // A date is expired once it falls before today minus keep_days minus one: on the 13th with 7,
  // the 7th is kept and the 6th goes; with 1 only today stays, even across a year's end.
  EXPECT_TRUE(LogRetention::Expired(Date(2026, 12, 6), Date(2026, 12, 13), 7));
  EXPECT_FALSE(LogRetention::Expired(Date(2026, 12, 13), Date(2026, 12, 13), 1));
  EXPECT_TRUE(LogRetention::Expired(Date(2026, 12, 31), Date(2027, 1, 1), 1));
}

// Forty files from September and October, all past 30 days on 13 December, are removed at most
// kMaxRemovalsPerStep per look, oldest first; the test expects three looks a second apart to empty
// the backlog.
TEST_F(LogRetentionTest, ABacklogGoesInStepsOnTheLogsOwnLooks) {
  for (int day = 1; day <= 20; ++day) {
    for (const char* month : {"09", "10"}) {
      char name[64];
      std::snprintf(name, sizeof name, "portlark-2026-%s-%02d.log", month, day);
      fs.files[name] = "old";
    }
  }
  // Noon, so the three seconds of waiting never cross midnight.
  clock.Set({2026, 12, 13, 12, 0, 0, 0});
  Settings settings;
  settings.log_file = "portlark-%date.log";
  settings.keep_days = 30;
  CaptureLog log(settings, fs, clock, journal, timers, Separators{});
  log.Start();
  const size_t step = LogRetention::kMaxRemovalsPerStep;
  Wait(1000);
  ASSERT_EQ(Removed().size(), step);
  EXPECT_EQ(fs.files.count("portlark-2026-09-01.log"), 0u) << "the oldest go first";
  Wait(1000);
  EXPECT_EQ(Removed().size(), step);
  Wait(1000);
  // The third look takes what the first two left: 40 minus twice the step.
  EXPECT_EQ(Removed().size(), 40 - 2 * step);
  // The one file left is the 13th's, opened by Start.
  EXPECT_EQ(fs.files.size(), 1u);  // today's
}

// No removal when the name has no %date, when keep_days is 0, or when %date appears only in the
// folder part; only that last case writes a note to the journal.
TEST_F(LogRetentionTest, NothingIsRemovedWhereTheNameHasNoDateOrKeepDaysIsZero) {
  const struct {
    std::string log_file;
    int keep_days;
    std::string note;
  } cases[] = {
      {"portlark.log", 1, ""},
      {"portlark-%date.log", 0, ""},
      {"%date/portlark.log", 1,
       "capture log %date/portlark.log: KeepDays does not apply: the date is in the folder's "
       "name, and folders are never removed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log_file);
    // Each case starts from a fresh file system and journal holding an old file for each name
    // form, so no case's results carry into the next.
    fs = FakeFileSystem();
    fs.files["portlark-2020-01-01.log"] = "old";
    fs.files["2020-01-01/portlark.log"] = "old";
    journal.lines.clear();
    Settings settings;
    settings.log_file = c.log_file;
    settings.keep_days = c.keep_days;
    CaptureLog log(settings, fs, clock, journal, timers, Separators{});
    log.Start();
    Wait(3000);
    EXPECT_TRUE(fs.removed.empty());
    EXPECT_EQ(journal.lines,
              c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note});
    // Each log is stopped before the next case builds its own on the same clock and timers.
    log.Stop();
  }
}

}  // namespace
}  // namespace portlark::testing
