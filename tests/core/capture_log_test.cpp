// The capture log: every received byte, raw or as hexadecimal text, with a
// timestamp header when one is due, written through on every arrival.
#include "core/capture_log.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "recorder_rig.h"

namespace portlark::testing {
namespace {

using namespace std::string_literals;

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (const char c : bytes) {
    hex += kDigits[static_cast<unsigned char>(c) >> 4];
    hex += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return hex;
}

class CaptureLogTest : public ::testing::Test, public RecorderRig {};

// Nothing waits for a tick: a crash, a power cut or a reader looking at the
// file right after an arrival finds every byte of it, and the header goes
// with its data in the same write, never torn from it.
TEST_F(CaptureLogTest, HeaderAndDataReachTheFileInOneWriteBeforeTheArrivalReturns) {
  settings.stamp_interval = std::chrono::milliseconds(1000);
  Start();
  Arrive("abc");
  EXPECT_EQ(File("portlark.log"), "\r\n[2021/03/01 14:05:09.042 0]\r\nabc");
  Arrive("de");
  EXPECT_EQ(File("portlark.log"), "\r\n[2021/03/01 14:05:09.042 0]\r\nabcde");
  clock.Advance(1000);
  Arrive("f");
  const std::vector<std::string> writes = {"\r\n[2021/03/01 14:05:09.042 0]\r\nabc", "de",
                                           "\r\n[2021/03/01 14:05:10.042 5]\r\nf"};
  ASSERT_EQ(recording.appends.size(), writes.size());
  for (size_t i = 0; i < writes.size(); ++i) EXPECT_EQ(recording.appends[i].data, writes[i]);
}

TEST(CaptureLogFormatTest, HexOrRawAndEveryChunkInItsOrder) {
  // Large enough that the hex text of one chunk passes 1 MiB.
  std::string large(600000, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
  const std::vector<std::string> chunks = {"\x00\x41\xFF"s,        "head", large, "mid",
                                           std::string(1000, 'x'), large,  "tail"};
  for (const LogFormat format : {LogFormat::kRaw, LogFormat::kHex}) {
    SCOPED_TRACE(format == LogFormat::kHex ? "hex" : "raw");
    RecorderRig rig;
    rig.settings.log_format = format;
    rig.Start();
    std::string expected;
    for (const auto& chunk : chunks) {
      rig.Arrive(chunk);
      expected += format == LogFormat::kHex ? Hex(chunk) : chunk;
      ASSERT_EQ(rig.File("portlark.log"), expected);
    }
    // The helper above is checked against a hand-written case too.
    const std::string first = format == LogFormat::kHex ? "0041FF" : "\x00\x41\xFF"s;
    EXPECT_EQ(rig.File("portlark.log").substr(0, first.size()), first);
  }
}

TEST(CaptureLogFormatTest, HeaderText) {
  const struct {
    LocalTime t;
    Separators separators;
    std::string header;
  } cases[] = {
      {{2021, 3, 1, 14, 5, 9, 42}, {}, "\r\n[2021/03/01 14:05:09.042 1024]\r\n"},
      // Only midnight itself leaves the time out: a header at 00:00:00.728
      // has a time like any other.
      {{2021, 3, 1, 0, 0, 0, 0}, {}, "\r\n[2021/03/01 1024]\r\n"},
      {{2021, 3, 1, 0, 0, 0, 42}, {}, "\r\n[2021/03/01 00:00:00.042 1024]\r\n"},
      {{2026, 12, 14, 0, 0, 0, 728}, {}, "\r\n[2026/12/14 00:00:00.728 1024]\r\n"},
      {{2021, 3, 2, 0, 0, 1, 0}, {}, "\r\n[2021/03/02 00:00:01.000 1024]\r\n"},
      {{2021, 12, 31, 23, 59, 59, 999}, {'.', '-'}, "\r\n[2021.12.31 23-59-59.999 1024]\r\n"},
      // The offset from UTC is not shown.
      {{2021, 3, 1, 14, 5, 9, 42, -210}, {}, "\r\n[2021/03/01 14:05:09.042 1024]\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    Settings settings;
    settings.log_file = "portlark.log";
    settings.stamp_interval = std::chrono::milliseconds(1);
    FakeFileSystem fs;
    FakeClock clock(c.t);
    FakeJournal journal;
    Timers timers;
    CaptureLog log(settings, fs, clock, journal, timers, c.separators);
    log.Start();
    log.Write("x", 1024);
    log.Stop();
    EXPECT_EQ(fs.files["portlark.log"], c.header + "x");
  }
}

TEST_F(CaptureLogTest, HeadersFollowTheIntervalAndCountEarlierBytes) {
  settings.stamp_interval = std::chrono::milliseconds(1000);
  Start();
  // A chunk every 300 ms from 14:05:09.042: headers before the chunks at
  // 0, 1200 and 2400 ms (each the first at least 1000 ms after the last).
  for (const char* chunk : {"a", "bb", "c", "d", "e", "f", "g", "h", "i"}) {
    Arrive(chunk);
    clock.Advance(300);
  }
  EXPECT_EQ(File("portlark.log"),
            "\r\n[2021/03/01 14:05:09.042 0]\r\n"
            "abbcd"
            "\r\n[2021/03/01 14:05:10.242 5]\r\n"
            "efgh"
            "\r\n[2021/03/01 14:05:11.442 9]\r\n"
            "i");
}

// Daylight saving's end or an NTP step sets the wall clock back: the
// headers keep coming every interval, showing the wall clock's time. A step
// forward does not make one due early either.
TEST_F(CaptureLogTest, HeadersAreDueByTheMonotonicClock) {
  settings.stamp_interval = std::chrono::milliseconds(1000);
  Start();
  Arrive("a");
  clock.Set({2021, 3, 1, 13, 5, 9, 42});  // an hour back
  clock.Advance(1000);
  Arrive("b");
  clock.Advance(500);
  Arrive("c");
  clock.Advance(500);
  Arrive("d");
  clock.Set({2021, 3, 1, 20, 0, 0, 0});  // hours forward
  clock.Advance(100);
  Arrive("e");
  EXPECT_EQ(File("portlark.log"),
            "\r\n[2021/03/01 14:05:09.042 0]\r\na"
            "\r\n[2021/03/01 13:05:10.042 1]\r\nbc"
            "\r\n[2021/03/01 13:05:11.042 3]\r\nde");
}

// A chunk exactly one interval after the last header gets the next one, for
// every instant: the comparison must not be a rounding error short.
TEST_F(CaptureLogTest, HeaderDueExactlyOneIntervalLater) {
  settings.stamp_interval = std::chrono::milliseconds(1000);
  clock.Set({2021, 3, 1, 23, 59, 58, 0});
  Start();
  int headers = 0;
  for (int i = 0; i < 200; ++i) {
    const size_t before = recording.appends.size();
    Arrive("x");
    ASSERT_EQ(recording.appends.size(), before + 1);
    headers += recording.appends.back().data.size() > 1;
    clock.Advance(i % 2 == 0 ? 999 : 1);  // a header every other arrival
  }
  EXPECT_EQ(headers, 100);
}

// The byte count goes on while the log is closed, and closing and opening
// it does not make a header due before its time.
TEST_F(CaptureLogTest, BytesWhileStoppedCountAndRestartKeepsTheNextHeaderTime) {
  settings.stamp_interval = std::chrono::milliseconds(1000);
  Start();
  Arrive("12345");  // header at 0 ms, count 0
  recorder->StopRecording();
  clock.Advance(200);
  Arrive("6789012");  // not logged, but counted
  clock.Advance(200);
  recorder->StartRecording();
  clock.Advance(200);
  Arrive("x");  // 600 ms
  clock.Advance(500);
  Arrive("y");  // 1100 ms
  EXPECT_EQ(File("portlark.log"),
            "\r\n[2021/03/01 14:05:09.042 0]\r\n12345"
            "x"
            "\r\n[2021/03/01 14:05:10.142 13]\r\ny");
}

TEST(CaptureLogIntervalTest, NoHeadersAndNoClockWithoutAnInterval) {
  for (const int64_t interval : {0, -1000}) {
    SCOPED_TRACE(interval);
    RecorderRig rig;
    rig.settings.stamp_interval = std::chrono::milliseconds(interval);
    rig.Start();
    rig.Arrive("abc");
    rig.clock.Advance(5000);
    rig.Arrive("def");
    EXPECT_EQ(rig.File("portlark.log"), "abcdef");
    EXPECT_EQ(rig.clock.reads, 0);
  }
}

TEST(CaptureLogOffTest, LoggingOffCreatesNothingAndLinesGoOn) {
  RecorderRig rig;
  rig.settings.log_data = false;
  rig.settings.log_file = "log_%date.txt";
  rig.settings.line_extractor = true;
  rig.Start();
  rig.Arrive("AB\r");
  rig.Wait(3000);
  EXPECT_TRUE(rig.recording.open_attempts.empty());
  EXPECT_FALSE(rig.recorder->LogsFailing());
  EXPECT_EQ(rig.recorder->bytes_received(), 3);
  EXPECT_EQ(rig.File("lastline.txt"), "AB");
}

// A log that cannot be opened is said once in the journal, and counting,
// lines and the last-line file go on; no message box interrupts anyone.
TEST_F(CaptureLogTest, LogThatCannotBeOpenedIsNotedAndTheRestGoesOn) {
  settings.log_file = "missing/log_%date.txt";
  settings.line_extractor = true;
  fs.fail_open.insert("missing/log_2021-03-01.txt");
  Start();
  Arrive("AB\rC");
  EXPECT_TRUE(recorder->LogsFailing());
  EXPECT_EQ(journal.lines,
            std::vector<std::string>{
                "capture log missing/log_2021-03-01.txt: No such file or directory"});
  EXPECT_TRUE(view.boxes.empty());
  EXPECT_EQ(recorder->bytes_received(), 4);
  EXPECT_EQ(view.latest_line, "AB");
  EXPECT_EQ(File("lastline.txt"), "AB");

  fs.fail_open.clear();
  Wait(2000);
  EXPECT_FALSE(recorder->LogsFailing());
  EXPECT_EQ(File("missing/log_2021-03-01.txt"), "AB\rC");
}

// Headers made while the disk is full wait with the data, in place, with
// the counts and times of their arrivals.
TEST_F(CaptureLogTest, FullDiskKeepsHeadersAndBytesUntilThereIsRoomAgain) {
  settings.stamp_interval = std::chrono::milliseconds(1000);
  Start();
  Arrive("before ");
  fs.disk_full = true;
  const std::string big(200000, 'B');
  Arrive("small ");
  Arrive(big);
  Wait(1000);
  Arrive(" after");
  EXPECT_TRUE(recorder->LogsFailing());
  EXPECT_EQ(File("portlark.log"), "\r\n[2021/03/01 14:05:09.042 0]\r\nbefore ");

  fs.disk_full = false;
  Wait(100);
  EXPECT_EQ(File("portlark.log"), "\r\n[2021/03/01 14:05:09.042 0]\r\nbefore small " + big +
                                      "\r\n[2021/03/01 14:05:10.042 " +
                                      std::to_string(13 + big.size()) + "]\r\n after");
  EXPECT_FALSE(recorder->LogsFailing());
  EXPECT_EQ(fs.opened, std::vector<std::string>{"portlark.log"});
}

// More than the log may hold back: with headers on, a header line says
// where bytes are missing and how many, and the status line counts them;
// without headers the log stays the bytes received, a gap without a mark.
TEST_F(CaptureLogTest, BytesDroppedOverTheBoundAreMarkedWhereHeadersAreOn) {
  for (const int stamps : {0, 60000}) {
    SCOPED_TRACE(stamps);
    RecorderRig rig;
    rig.settings.stamp_interval = std::chrono::milliseconds(stamps);
    rig.Start();
    rig.status.SetPort("/dev/ttyUSB0", PortState::kConnected);
    rig.Arrive("before|");
    const std::string before = rig.File("portlark.log");
    rig.fs.disk_full = true;
    const size_t kBound = AppendLog::kMaxPendingBytes;
    std::string sent;
    for (int i = 0; sent.size() < kBound + 4000; ++i) {
      const std::string chunk(1000, static_cast<char>('a' + i % 26));
      sent += chunk;
      rig.Arrive(chunk);
    }
    rig.clock.Advance(50);
    const std::string dropped = std::to_string(sent.size() - kBound);
    rig.fs.disk_full = false;
    rig.Wait(100);
    const std::string mark =
        stamps > 0 ? "\r\n[2021/03/01 14:05:09.042 " + dropped + " bytes dropped]\r\n" : "";
    EXPECT_TRUE(rig.File("portlark.log") == before + mark + sent.substr(sent.size() - kBound));
    EXPECT_EQ(rig.view.status, "/dev/ttyUSB0 connected - " + dropped + " bytes dropped");
  }
}

// The count of dropped bytes is of received bytes, as the headers count
// them, not of the file's bytes: headers dropped with the data, and the two
// digits a received byte takes in hexadecimal, are not counted. So the mark's
// count, added to what is in the file, gives the next header's count.
TEST_F(CaptureLogTest, BytesDroppedAreCountedAsTheReceivedBytesTheHeadersCount) {
  for (const LogFormat format : {LogFormat::kRaw, LogFormat::kHex}) {
    const bool hex = format == LogFormat::kHex;
    SCOPED_TRACE(hex ? "hex" : "raw");
    RecorderRig rig;
    rig.settings.stamp_interval = std::chrono::milliseconds(1);  // a header on every chunk
    rig.settings.log_format = format;
    rig.Start();
    rig.Arrive("before|");
    rig.fs.disk_full = true;
    int64_t received = 7;
    while (static_cast<size_t>(received) < AppendLog::kMaxPendingBytes) {
      rig.clock.Advance(1);
      rig.Arrive(std::string(997, 'x'));
      received += 997;
    }
    rig.fs.disk_full = false;
    rig.Wait(200);
    const std::string file = rig.File("portlark.log");
    const std::regex mark(R"(\r\n\[[0-9/]+ [0-9:.]+ ([0-9]+) bytes dropped\]\r\n)");
    const std::regex header(R"(\r\n\[[0-9/]+ [0-9:.]+ ([0-9]+)\]\r\n)");
    std::smatch dropped, next;
    ASSERT_TRUE(std::regex_search(file, dropped, mark));
    const std::string tail = dropped.suffix();
    ASSERT_TRUE(std::regex_search(tail, next, header));
    // Before the gap: the first chunk, whole. After it, before the next
    // header: the end of a chunk whose start was dropped (a received byte
    // of which one digit is left counts as dropped).
    const int64_t kept_before = 7;
    const auto piece = static_cast<int64_t>(next.position(0));
    const int64_t kept_after = hex ? piece / 2 : piece;
    EXPECT_EQ(std::stoll(dropped[1]), std::stoll(next[1]) - kept_before - kept_after);
    EXPECT_EQ(rig.recorder->Finish(), 0);
  }
}

}  // namespace
}  // namespace portlark::testing
