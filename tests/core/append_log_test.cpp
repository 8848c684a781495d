// The file under both logs: its dated name, writes that reach the file at
// once, a full disk, a file that cannot be opened, a file moved away, and
// the first record of a new file.
#include "core/append_log.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "recorder_rig.h"

namespace portlark::testing {
namespace {

constexpr size_t kMaxPending = AppendLog::kMaxPendingBytes;

class AppendLogTest : public ::testing::Test {
 protected:
  AppendLog& Make(const std::string& name_template, const std::string& first_record = "",
                  LogOptions options = {}) {
    options.what = "capture log";
    options.first_record = first_record;
    log.emplace(name_template, std::move(options), recording, clock, journal, timers);
    return *log;
  }
  // Time passes with nothing written; the log's timers run as they come due.
  void Wait(int64_t ms) {
    const int wakeups = PassTime(
        clock, ms, [this] { return log->NextDeadline(); },
        [this] { log->OnTimer(clock.Monotonic()); });
    ASSERT_GE(wakeups, 0) << "a timer stays due after it ran";
  }
  std::string File(const std::string& name) const {
    const auto it = fs.files.find(name);
    return it == fs.files.end() ? std::string() : it->second;
  }

  FakeFileSystem fs;
  RecordingFileSystem recording{fs};
  FakeClock clock;
  FakeJournal journal;
  Timers timers;
  std::optional<AppendLog> log;
};

TEST_F(AppendLogTest, DateTokensAreReplacedInAnyLetterCase) {
  const struct {
    std::string tmpl;
    std::string name;
  } cases[] = {
      {"log_%DATE_%Date.txt", "log_2021-07-05_2021-07-05.txt"},
      {"%date%dAtE", "2021-07-052021-07-05"},
      {"%%datee.log", "%2021-07-05e.log"},
      {"/var/log/x/%date/a.log", "/var/log/x/2021-07-05/a.log"},
      {"%DAT.log", "%DAT.log"},
      {"plain.log", "plain.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpl);
    fs = FakeFileSystem();
    clock.Set({2021, 7, 5, 9, 30, 0, 0});
    Make(c.tmpl).Start();
    EXPECT_EQ(fs.opened, std::vector<std::string>{c.name});
    EXPECT_EQ(AppendLog::DatedName(c.tmpl, {2021, 7, 5, 9, 30, 0, 0}), c.name);
    log->Stop();
  }
}

TEST_F(AppendLogTest, EveryWriteReachesTheFileAtOnceAndAnExistingFileIsContinued) {
  fs.files["portlark.log"] = "earlier";
  Make("portlark.log").Start();
  log->Write("one");
  EXPECT_EQ(File("portlark.log"), "earlierone");
  log->Write("two");
  EXPECT_EQ(File("portlark.log"), "earlieronetwo");
  EXPECT_EQ(recording.appends.size(), 2u);
  log->Stop();
  EXPECT_EQ(fs.open_files, 0);
  EXPECT_FALSE(log->in_use());
  log->Write("after stop");
  EXPECT_EQ(File("portlark.log"), "earlieronetwo");
  EXPECT_TRUE(journal.lines.empty());
}

// A full disk must neither stop the program nor lose what arrives while it
// lasts, and the log goes on in the same file, in order, nothing doubled.
TEST_F(AppendLogTest, FullDiskKeepsBytesUntilThereIsRoomAgain) {
  Make("portlark.log").Start();
  log->Write("before ");
  fs.disk_full = true;
  const std::string big(200000, 'B');
  log->Write("small ");
  log->Write(big);
  Wait(300);
  log->Write(" after");
  EXPECT_EQ(File("portlark.log"), "before ");
  EXPECT_TRUE(log->failing());
  ASSERT_EQ(journal.lines.size(), 1u);  // once, not on every retry
  EXPECT_EQ(journal.lines[0], "capture log portlark.log: No space left on device");

  fs.disk_full = false;
  Wait(AppendLog::kWriteRetry.count());
  EXPECT_EQ(File("portlark.log"), "before small " + big + " after");
  EXPECT_FALSE(log->failing());
  EXPECT_EQ(journal.lines.back(), "capture log portlark.log: written again");
  EXPECT_EQ(fs.opened.size(), 1u);

  log->Write("!");
  EXPECT_EQ(File("portlark.log"), "before small " + big + " after!");
  EXPECT_EQ(journal.lines.size(), 2u);
}

// Whether the disk is full or the file cannot be opened, what waits is
// bounded and the newest bytes are the ones kept.
TEST_F(AppendLogTest, WaitingBytesAreBoundedOldestDroppedFirst) {
  for (const bool open_fails : {false, true}) {
    SCOPED_TRACE(open_fails ? "cannot open" : "disk full");
    fs = FakeFileSystem();
    if (open_fails) fs.fail_open.insert("portlark.log");
    Make("portlark.log").Start();
    fs.disk_full = !open_fails;
    std::string sent;
    for (int i = 0; sent.size() < 3 * kMaxPending; ++i) {
      const std::string chunk(1000 + i % 5000, static_cast<char>('a' + i % 26));
      sent += chunk;
      log->Write(chunk);
    }
    fs.disk_full = false;
    fs.fail_open.clear();
    Wait(2000);
    EXPECT_EQ(File("portlark.log"), sent.substr(sent.size() - kMaxPending));

    // One write larger than the bound keeps its own newest bytes.
    fs.disk_full = true;
    std::string huge(kMaxPending + 10, 'x');
    huge.replace(0, 10, "0123456789");
    huge.back() = 'E';
    log->Write(huge);
    fs.disk_full = false;
    Wait(100);
    EXPECT_EQ(File("portlark.log").size(), 2 * kMaxPending);
    EXPECT_EQ(File("portlark.log").substr(kMaxPending), huge.substr(10));
    log->Stop();
  }
}

// A port lost or paused while the disk is full must not take the bytes
// waiting for the log with it: they go first into the file once it takes
// bytes again, and the outage's end is said.
TEST_F(AppendLogTest, WhatWaitsOutlivesStopAndGoesFirstAtTheNextStart) {
  for (const bool open_fails : {false, true}) {
    SCOPED_TRACE(open_fails ? "cannot open" : "disk full");
    fs = FakeFileSystem();
    journal.lines.clear();
    Make("portlark.log").Start();
    log->Write("kept ");
    fs.disk_full = !open_fails;
    if (open_fails) {
      // Moved away, and the folder then refuses a new file.
      fs.Rename("portlark.log", "portlark.log.1");
      fs.fail_open.insert("portlark.log");
      Wait(1000);
    }
    log->Write("waits ");
    log->Stop();
    EXPECT_EQ(fs.open_files, 0);
    EXPECT_FALSE(log->failing());
    // Retried while stopped, too (below).
    EXPECT_EQ(log->NextDeadline(), clock.Monotonic() + AppendLog::kOpenRetry);

    fs.disk_full = false;
    fs.fail_open.clear();
    log->Start();
    log->Write("new");
    EXPECT_EQ(File("portlark.log"), open_fails ? "waits new" : "kept waits new");
    EXPECT_EQ(journal.lines.back(), "capture log portlark.log: written again");
    EXPECT_EQ(log->Finish(), 0);
  }
}

// The port away (unplugged, paused) while bytes wait: they reach the file
// as soon as it takes them again, within 2 s, not when the port comes back.
TEST_F(AppendLogTest, WhatWaitsWhileStoppedIsRetriedEveryTwoSeconds) {
  Make("portlark.log").Start();
  fs.disk_full = true;
  log->Write(std::string(100000, 'x'));
  log->Stop();
  Wait(4000);  // still full: tried, not written, nothing left open
  EXPECT_EQ(File("portlark.log"), "");
  EXPECT_EQ(fs.open_files, 0);
  EXPECT_EQ(log->NextDeadline(), clock.Monotonic() + AppendLog::kOpenRetry);

  fs.disk_full = false;
  Wait(2000);
  EXPECT_EQ(File("portlark.log"), std::string(100000, 'x'));
  EXPECT_EQ(fs.open_files, 0);
  EXPECT_EQ(journal.lines.back(), "capture log portlark.log: written again");
  EXPECT_EQ(log->NextDeadline(), std::nullopt) << "nothing waits, nothing to wake for";
  EXPECT_EQ(log->Finish(), 0);
}

// At exit one more attempt is made; what still cannot be written is
// counted in one line, with the file and the reason.
TEST_F(AppendLogTest, FinishTriesOnceMoreAndCountsWhatIsLeft) {
  Make("portlark.log").Start();
  fs.disk_full = true;
  log->Write(std::string(46452, 'x'));
  EXPECT_EQ(log->Finish(), 46452);
  EXPECT_EQ(journal.lines.back(),
            "46452 bytes not written to portlark.log: No space left on device");
  EXPECT_EQ(fs.open_files, 0);
  EXPECT_EQ(log->Finish(), 0);  // nothing is counted twice

  // Stopped with bytes waiting, the disk has room at exit: they are written.
  journal.lines.clear();
  log->Start();
  log->Write("late");
  log->Stop();
  fs.disk_full = false;
  EXPECT_EQ(log->Finish(), 0);
  EXPECT_EQ(File("portlark.log"), "late");
  EXPECT_EQ(journal.lines.back(), "capture log portlark.log: written again");
  EXPECT_EQ(fs.open_files, 0);
}

// Past the bound the oldest bytes go: said when it begins, counted when the
// outage ends (on the status line by the recorder, here by bytes_dropped),
// and marked in the file where the owner gives a marker. Bytes dropped and
// still waiting at exit are all counted as not written.
TEST_F(AppendLogTest, BytesDroppedOverTheBoundAreSaidCountedAndMarked) {
  for (const bool marked : {false, true}) {
    SCOPED_TRACE(marked ? "marked" : "not marked");
    fs = FakeFileSystem();
    journal.lines.clear();
    LogOptions options;
    if (marked) options.gap_marker = [](int64_t n) { return "<" + std::to_string(n) + ">"; };
    Make("portlark.log", "", options).Start();
    log->Write("before|");
    fs.disk_full = true;
    std::string sent;
    for (int i = 0; sent.size() < kMaxPending + 5000; ++i) {
      const std::string chunk(1000, static_cast<char>('a' + i % 26));
      sent += chunk;
      log->Write(chunk);
    }
    const int64_t dropped = static_cast<int64_t>(sent.size() - kMaxPending);
    EXPECT_EQ(journal.lines,
              (std::vector<std::string>{
                  "capture log portlark.log: No space left on device",
                  "capture log portlark.log: more than 1 MiB waits for the file: the oldest bytes "
                  "are dropped"}));
    EXPECT_EQ(log->bytes_dropped(), dropped);
    fs.disk_full = false;
    Wait(100);
    const std::string mark = marked ? "<" + std::to_string(dropped) + ">" : "";
    EXPECT_EQ(File("portlark.log"), "before|" + mark + sent.substr(dropped));
    EXPECT_EQ(journal.lines.back(), "capture log portlark.log: written again; " +
                                        std::to_string(dropped) + " bytes were dropped");

    // The next outage counts afresh; bytes_dropped keeps the total.
    fs.disk_full = true;
    log->Write(std::string(kMaxPending + 10, 'z'));
    EXPECT_EQ(log->bytes_dropped(), dropped + 10);
    EXPECT_EQ(log->Finish(), static_cast<int64_t>(kMaxPending) + 10);
  }
}

// SyncInterval: while data comes the file is synced at most once per
// interval and never later than an interval after a write, so a power cut
// loses at most about that much; the close syncs what is left. Shown by
// cutting the power of the fake disk at every step of a second of lines.
TEST_F(AppendLogTest, SyncsBoundWhatAPowerCutLoses) {
  for (const int interval : {0, 250, 1000}) {
    SCOPED_TRACE(interval);
    fs = FakeFileSystem();
    fs.files["portlark.log"] = "earlier";
    LogOptions options;
    options.sync_interval = std::chrono::milliseconds(interval);
    Make("portlark.log", "", options).Start();
    std::vector<size_t> size_at;  // the file's size after each millisecond
    const int kMs = 3000;
    for (int ms = 0; ms < kMs; ++ms) {
      log->Write("line " + std::to_string(ms) + "\r\n");
      size_at.push_back(File("portlark.log").size());
      Wait(1);
      if (interval > 0) {
        // What a power cut would keep is at least what was there an
        // interval ago.
        const size_t kept = fs.synced_size[fs.ids["portlark.log"]];
        ASSERT_GE(kept, ms >= interval ? size_at[ms - interval] : 7) << ms;
      }
    }
    if (interval == 0) {
      EXPECT_EQ(fs.syncs, 0);
    } else {
      // Once at the first write, then once per interval.
      EXPECT_LE(fs.syncs, kMs / interval + 1);
      EXPECT_GE(fs.syncs, kMs / interval);
    }
    // A write after the last sync is synced once when the interval is up,
    // and a quiet log is not synced again.
    const int syncs = fs.syncs;
    log->Write("quiet\r\n");
    Wait(10 * interval + 1000);
    EXPECT_EQ(fs.syncs, syncs + (interval > 0 ? 1 : 0));
    // The close syncs what was written since.
    log->Write("last");
    log->Stop();
    EXPECT_EQ(fs.syncs, syncs + (interval > 0 ? 2 : 0));
    if (interval > 0) {
      fs.PowerCut();
      EXPECT_EQ(File("portlark.log").substr(File("portlark.log").size() - 4), "last");
    }
  }
}

TEST_F(AppendLogTest, FileThatCannotBeOpenedIsNotedAndRetriedEveryTwoSeconds) {
  fs.fail_open.insert("missing/x.log");
  Make("missing/x.log").Start();
  EXPECT_TRUE(log->in_use());
  EXPECT_TRUE(log->failing());
  ASSERT_EQ(journal.lines.size(), 1u);
  EXPECT_EQ(journal.lines[0], "capture log missing/x.log: No such file or directory");

  log->Write("a");
  EXPECT_EQ(log->NextDeadline(), clock.Monotonic() + AppendLog::kOpenRetry);
  Wait(5999);
  log->Write("b");
  // Tried at start, 2 s and 4 s later; the failure is noted once.
  EXPECT_EQ(recording.open_attempts.size(), 3u);
  EXPECT_EQ(journal.lines.size(), 1u);

  fs.fail_open.clear();
  Wait(1);  // 6 s after start
  EXPECT_EQ(recording.open_attempts, std::vector<std::string>(4, "missing/x.log"));
  EXPECT_FALSE(log->failing());
  // What waited goes first, in one write, then the file takes each write.
  log->Write("c");
  EXPECT_EQ(File("missing/x.log"), "abc");
  ASSERT_EQ(recording.appends.size(), 2u);
  EXPECT_EQ(recording.appends[0].data, "ab");
  EXPECT_EQ(journal.lines.back(), "capture log missing/x.log: written again");
  EXPECT_EQ(journal.lines.size(), 2u);
}

// Log rotation moves the file away, a user may delete it: either way it is
// noticed within a second, and later bytes go to a new file at the name.
TEST_F(AppendLogTest, FileMovedOrDeletedIsReplacedWithinASecond) {
  for (const bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "deleted" : "renamed");
    fs = FakeFileSystem();
    journal.lines.clear();
    Make("app.log").Start();
    log->Write("one ");
    if (deleted) {
      fs.Remove("app.log");
    } else {
      fs.Rename("app.log", "app.log.1");
    }
    log->Write("two ");  // still into the open file, wherever it is now
    EXPECT_EQ(File("app.log"), "");
    EXPECT_TRUE(journal.lines.empty());

    Wait(1000);
    EXPECT_EQ(journal.lines,
              std::vector<std::string>{"capture log app.log was moved or deleted: a new file is "
                                       "opened at its name"});
    log->Write("three");
    EXPECT_EQ(File("app.log"), "three");
    EXPECT_EQ(File("app.log.1"), deleted ? "" : "one two ");
    EXPECT_EQ(fs.opened, (std::vector<std::string>{"app.log", "app.log"}));
    EXPECT_EQ(fs.open_files, 1);
    Wait(10000);
    EXPECT_EQ(fs.opened.size(), 2u);
    log->Stop();
  }
}

TEST_F(AppendLogTest, FirstRecordStartsOnlyAFileThatIsEmptyWhenOpened) {
  const struct {
    const char* name;
    std::optional<std::string> before;  // the file before Start; none: missing
    bool open_fails_first;
    std::string after;
  } cases[] = {
      {"new file", std::nullopt, false, "time,line\r\nR1\r\n"},
      {"empty file", "", false, "time,line\r\nR1\r\n"},
      {"file with records", "time,line\r\nR0\r\n", false, "time,line\r\nR0\r\nR1\r\n"},
      {"record waited for the open", std::nullopt, true, "time,line\r\nR1\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs = FakeFileSystem();
    if (c.before) fs.files["lines.csv"] = *c.before;
    if (c.open_fails_first) fs.fail_open.insert("lines.csv");
    Make("lines.csv", "time,line\r\n").Start();
    log->Write("R1\r\n");
    fs.fail_open.clear();
    Wait(2000);
    EXPECT_EQ(File("lines.csv"), c.after);
    log->Stop();
  }

  // A new file at the name after a rotation starts with the record too.
  fs.Rename("lines.csv", "lines.csv.1");
  log->Start();
  log->Write("R2\r\n");
  EXPECT_EQ(File("lines.csv"), "time,line\r\nR2\r\n");
}

class RolloverTest : public AppendLogTest {
 protected:
  RolloverTest() {
    clock.Set({2021, 7, 5, 23, 59, 59, 950});
    Make("log_%date.txt").Start();
  }
};

// 50 ms before midnight: the timer moves the log at midnight to the
// millisecond, with nothing written since.
TEST_F(RolloverTest, MidnightMovesTheLogAtMidnight) {
  log->Write("old1 ");
  Wait(49);
  log->Write("old2 ");  // 23:59:59.999
  EXPECT_EQ(fs.opened.size(), 1u);
  Wait(1);
  EXPECT_EQ(fs.opened.back(), "log_2021-07-06.txt");
  log->Write("new");
  EXPECT_EQ(File("log_2021-07-05.txt"), "old1 old2 ");
  EXPECT_EQ(File("log_2021-07-06.txt"), "new");
  EXPECT_EQ(fs.open_files, 1);
  Wait(10000);
  EXPECT_EQ(fs.opened.size(), 2u);  // no further moves on the same date
  EXPECT_TRUE(journal.lines.empty());
}

// Bytes that arrive after midnight before the timer has run (a loop busy
// with a long arrival) move the log themselves; so does a stamp of the new
// date, which is how a line log puts a record in its own date's file.
TEST_F(RolloverTest, AWriteAfterMidnightMovesTheLogBeforeTheTimerDoes) {
  for (const bool stamped : {false, true}) {
    SCOPED_TRACE(stamped ? "stamped" : "by the clock");
    fs = FakeFileSystem();
    clock.Set({2021, 7, 5, 23, 59, 59, 950});
    Make("log_%date.txt").Start();
    log->Write("old ");
    const LocalTime stamp{2021, 7, 6, 0, 0, 0, 0};
    if (stamped) {
      log->Write("new", &stamp);  // the wall clock still says the old day
    } else {
      clock.Advance(50);  // no timer has run
      log->Write("new");
    }
    EXPECT_EQ(File("log_2021-07-05.txt"), "old ");
    EXPECT_EQ(File("log_2021-07-06.txt"), "new");
    // A stamp of the day before goes back to that day's file: a line that
    // began before midnight is a record of the old day.
    const LocalTime before{2021, 7, 5, 23, 59, 59, 990};
    log->Write(" late", &before);
    EXPECT_EQ(File("log_2021-07-05.txt"), "old  late");
    EXPECT_EQ(File("log_2021-07-06.txt"), "new");
    log->Stop();
  }
}

TEST_F(RolloverTest, UndatedNameStaysOverMidnight) {
  Make("plain.log").Start();
  Wait(1000);
  EXPECT_EQ(fs.opened, (std::vector<std::string>{"log_2021-07-05.txt", "plain.log"}));
}

// The wall clock set to another day (by hand, by NTP) is noticed within a
// second, backwards as well as forwards.
TEST_F(RolloverTest, ClockSetBackADayAlsoMovesTheLog) {
  clock.Set({2021, 7, 4, 12, 0, 0, 0});
  Wait(1000);
  log->Write("back");
  EXPECT_EQ(fs.opened, (std::vector<std::string>{"log_2021-07-05.txt", "log_2021-07-04.txt"}));
  EXPECT_EQ(File("log_2021-07-04.txt"), "back");
}

TEST_F(RolloverTest, NothingMovesWhileStoppedAndStartOpensTheNewDate) {
  log->Stop();
  EXPECT_EQ(log->NextDeadline(), std::nullopt);
  clock.Advance(60 * 60 * 1000);
  EXPECT_EQ(fs.opened.size(), 1u);
  EXPECT_EQ(recording.open_attempts.size(), 1u);

  log->Start();
  EXPECT_EQ(fs.opened, (std::vector<std::string>{"log_2021-07-05.txt", "log_2021-07-06.txt"}));
  EXPECT_FALSE(log->failing());
}

// Bytes waiting for a full disk at midnight are neither lost nor taken for
// written: they go to the new date's file, first, once there is room.
TEST_F(RolloverTest, BytesWaitingForAFullDiskAtMidnightGoToTheNewFile) {
  log->Write("a");
  fs.disk_full = true;
  log->Write("b");
  Wait(100);
  log->Write("c");
  Wait(500);
  EXPECT_TRUE(log->failing());
  EXPECT_EQ(journal.lines,
            (std::vector<std::string>{"capture log log_2021-07-05.txt: No space left on device",
                                      "capture log log_2021-07-06.txt: No space left on device"}));
  fs.disk_full = false;
  Wait(100);
  EXPECT_EQ(File("log_2021-07-05.txt"), "a");
  EXPECT_EQ(File("log_2021-07-06.txt"), "bc");
  EXPECT_FALSE(log->failing());
  EXPECT_EQ(journal.lines.back(), "capture log log_2021-07-06.txt: written again");

  // With room again just at midnight, they stay in their own date's file.
  fs.disk_full = true;
  log->Write("d");
  fs.disk_full = false;
  // A loop busy past midnight: the timers run late, the date's end first.
  clock.Advance(24 * 60 * 60 * 1000 - MillisecondOfDay(clock.Now()) + 5);
  Wait(0);
  log->Write("e");
  EXPECT_EQ(File("log_2021-07-06.txt"), "bcd");
  EXPECT_EQ(File("log_2021-07-07.txt"), "e");
}

// Retried like any open, under the new date's name, not rolled over again
// on every tick; what arrives meanwhile waits for it.
TEST_F(RolloverTest, NewDateThatCannotBeOpenedIsRetriedUnderItsName) {
  fs.fail_open.insert("log_2021-07-06.txt");
  Wait(50);
  EXPECT_TRUE(log->failing());
  EXPECT_EQ(fs.open_files, 0);
  EXPECT_EQ(journal.lines,
            std::vector<std::string>{"capture log log_2021-07-06.txt: No such file or directory"});
  log->Write("waits");
  Wait(1999);
  EXPECT_EQ(recording.open_attempts.size(), 2u);
  Wait(1);
  EXPECT_EQ(
      recording.open_attempts,
      (std::vector<std::string>{"log_2021-07-05.txt", "log_2021-07-06.txt", "log_2021-07-06.txt"}));
  fs.fail_open.clear();
  Wait(2000);
  EXPECT_EQ(File("log_2021-07-06.txt"), "waits");
  EXPECT_FALSE(log->failing());
}

// A pause across midnight while bytes wait: they are of the old date and go
// to its file first; the new date's bytes go to the new file. When the old
// date's file cannot be opened they go ahead in the new one, as at midnight.
TEST_F(RolloverTest, BytesWaitingAcrossAPausePastMidnightGoToTheirOwnDatesFile) {
  for (const bool old_file_gone : {false, true}) {
    SCOPED_TRACE(old_file_gone ? "old file cannot be opened" : "old file there");
    log.reset();
    fs = FakeFileSystem();
    clock.Set({2021, 7, 5, 23, 59, 59, 950});
    Make("log_%date.txt").Start();
    log->Write("a");
    fs.disk_full = true;
    log->Write("b");
    log->Stop();
    clock.Advance(60 * 1000);
    fs.disk_full = false;
    if (old_file_gone) fs.fail_open.insert("log_2021-07-05.txt");
    log->Start();
    log->Write("c");
    if (old_file_gone) {
      EXPECT_EQ(File("log_2021-07-05.txt"), "a");
      EXPECT_EQ(File("log_2021-07-06.txt"), "bc");
    } else {
      EXPECT_EQ(File("log_2021-07-05.txt"), "ab");
      EXPECT_EQ(File("log_2021-07-06.txt"), "c");
    }
    EXPECT_EQ(fs.open_files, 1);
    EXPECT_FALSE(log->failing());
    log->Stop();
  }
}

}  // namespace
}  // namespace portlark::testing
