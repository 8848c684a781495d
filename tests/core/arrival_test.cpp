// One arrival of data and the capture log it feeds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_rig.h"

namespace portlark::testing {
namespace {

using namespace std::string_literals;

// Each TEST_F gets a new fixture, so every test starts from the rig's own defaults for state,
// capture, clock, file system and view.
class ArrivalTest : public ::testing::Test, public CaptureRig {};

TEST_F(ArrivalTest, EmptyChunkChangesNothing) {
  state.StampInterval = 1000;
  state.LineExtractorEnabled = true;
  capture.OpenLog();
  state.IdleMs = 500;
  state.LineBuffer = "AB";
  state.RxTotal = 7;

  // The log is open and a stamp interval is set, so any work at all on a zero-length chunk would
  // show up below as a header, a clock read or a changed count.
  Arrive("");

  EXPECT_EQ(state.IdleMs, 500);
  EXPECT_EQ(state.LineBuffer, "AB");
  EXPECT_EQ(state.RxTotal, 7);
  EXPECT_EQ(state.NextStampTime, 0);
  // No clock read proves that no header time was even computed for the empty chunk.
  EXPECT_EQ(clock.reads, 0);
  EXPECT_EQ(LogBytes(), "");
}

TEST_F(ArrivalTest, CountsSetIdleAndFeedTheLineBuffer) {
  state.IdleMs = 700;
  Arrive("abc");
  Arrive("de");
  // Any arrival resets the idle time to zero. The count and the line buffer add up across chunks:
  // 3 + 2 = 5 bytes, "abc" + "de".
  EXPECT_EQ(state.IdleMs, 0);
  EXPECT_EQ(state.LineBuffer, "abcde");
  EXPECT_EQ(state.RxTotal, 5);
}

// Only HexFormat 1 selects hex, and other values including 2 and -1 log raw bytes. In hex each
// byte becomes two uppercase digits, so 00 41 FF gives "0041FF".
TEST(ArrivalHexTest, OnlyFormatOneWritesHex) {
  const struct {
    int format;
    std::string logged;
  } cases[] = {
      {1, "0041FF"},
      {0, "\x00\x41\xFF"s},
      {2, "\x00\x41\xFF"s},
      {-1, "\x00\x41\xFF"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    CaptureRig rig;
    rig.state.HexFormat = c.format;
    rig.capture.OpenLog();
    // The s suffix keeps the leading NUL, so the chunk is three bytes long. A plain char pointer
    // would stop at the NUL and give an empty string.
    rig.Arrive("\x00\x41\xFF"s);
    EXPECT_EQ(rig.LogBytes(), c.logged);
  }
}

// Small arrivals are buffered, larger ones go straight through; the file must
// still hold everything in arrival order, in both formats.
TEST(ArrivalOrderTest, SmallAndLargeChunksKeepTheirOrder) {
  // The large chunk spans the log buffer three times with 17 bytes left over. Because 7 is odd, i
  // * 7 takes all 256 byte values over any 256 consecutive positions.
  std::string large(3 * Capture::kLogBufferBytes + 17, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
  const std::vector<std::string> chunks = {"head", large, "mid", std::string(1000, 'x'),
                                           large,  "tail"};
  for (const int format : {0, 1}) {
    SCOPED_TRACE(format);
    CaptureRig rig;
    rig.state.HexFormat = format;
    rig.capture.OpenLog();
    std::string expected;
    for (const auto& chunk : chunks) {
      rig.Arrive(chunk);
      if (format == 1) {
        for (const char ch : chunk) {
          static const char digits[] = "0123456789ABCDEF";
          // The high nibble comes first, so byte 0xA7 adds 'A' and then '7'.
          expected += digits[static_cast<unsigned char>(ch) >> 4];
          expected += digits[static_cast<unsigned char>(ch) & 15];
        }
      } else {
        expected += chunk;
      }
    }
    // The file is read directly, so a Tick first moves the buffered "tail" into it.
    rig.Tick();
    EXPECT_EQ(rig.fs.files["portlark.log"], expected);
  }
}

TEST_F(ArrivalTest, HeadersFollowTheIntervalAndCountEarlierBytes) {
  state.StampInterval = 1000;
  capture.OpenLog();
  // A chunk every 300 ms from 14:05:09.042: headers before the chunks at
  // 0, 1200 and 2400 ms (each the first at least 1000 ms after the last).
  for (const char* chunk : {"a", "bb", "c", "d", "e", "f", "g", "h", "i"}) {
    Arrive(chunk);
    clock.Advance(300);
  }
  // Each header shows the bytes received before it. At 1200 ms that is a+bb+c+d = 5, at 2400 ms it
  // is 5 + e+f+g+h = 9, and the time is 09.042 plus the offset.
  EXPECT_EQ(LogBytes(),
            "\r\n[2021/03/01 14:05:09.042 0]\r\n"
            "abbcd"
            "\r\n[2021/03/01 14:05:10.242 5]\r\n"
            "efgh"
            "\r\n[2021/03/01 14:05:11.442 9]\r\n"
            "i");
}

// In the header, the time part is left out when hour, minute and second are all zero, even with 42
// or 500 ms. Custom separators replace '/' in the date and ':' in the time, and the '.' before the
// milliseconds stays.
TEST(ArrivalHeaderTest, HeaderText) {
  const struct {
    LocalTime t;
    Separators separators;
    std::string header;
  } cases[] = {
      {{2021, 3, 1, 14, 5, 9, 42}, {}, "\r\n[2021/03/01 14:05:09.042 1024]\r\n"},
      {{2021, 3, 1, 0, 0, 0, 42}, {}, "\r\n[2021/03/01 1024]\r\n"},
      {{2021, 3, 2, 0, 0, 0, 500}, {}, "\r\n[2021/03/02 1024]\r\n"},
      {{2021, 3, 2, 0, 0, 1, 0}, {}, "\r\n[2021/03/02 00:00:01.000 1024]\r\n"},
      {{2021, 12, 31, 23, 59, 59, 999}, {'.', '-'}, "\r\n[2021.12.31 23-59-59.999 1024]\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    LoggerState state;
    state.LogFileTemplate = "portlark.log";
    state.LogDataEnabled = true;
    // An interval of 1 ms makes a header due on the first data. Its count is the 1024 set below,
    // taken before "x" is added.
    state.StampInterval = 1;
    state.RxTotal = 1024;
    FakeFileSystem fs;
    FakeClock clock(c.t);
    FakeView view;
    // The Capture is built directly so that these separators can be passed in. CloseLog runs
    // before the read so the header and "x" are in the file.
    Capture capture(state, fs, clock, view, c.separators);
    capture.OpenLog();
    capture.OnData("x");
    capture.CloseLog();
    EXPECT_EQ(fs.files["portlark.log"], c.header + "x");
  }
}

TEST_F(ArrivalTest, BytesWhileClosedCountAndReopenKeepsTheNextHeaderTime) {
  state.StampInterval = 1000;
  capture.OpenLog();
  Arrive("12345");  // header at 0 ms, count 0
  capture.CloseLog();
  clock.Advance(200);
  Arrive("6789012");  // not logged, but counted
  clock.Advance(200);
  capture.OpenLog();
  clock.Advance(200);
  // The next header stays due at 1000 ms after the one at 0 ms. At 1100 ms the count is 5 logged +
  // 7 received while closed + 1 = 13.
  Arrive("x");  // 600 ms: the reopen did not make a header due
  clock.Advance(500);
  Arrive("y");  // 1100 ms
  EXPECT_EQ(LogBytes(),
            "\r\n[2021/03/01 14:05:09.042 0]\r\n12345"
            "x"
            "\r\n[2021/03/01 14:05:10.142 13]\r\ny");
}

// A chunk exactly one interval after the last header gets the next one, for
// every instant: the comparison must not be a rounding error short.
TEST_F(ArrivalTest, HeaderDueExactlyOneIntervalLater) {
  state.StampInterval = 1000;
  // The run starts two seconds before midnight, so the exact-interval comparison is also checked
  // across the day change.
  clock.Set({2021, 3, 1, 23, 59, 58, 0});
  capture.OpenLog();
  int headers = 0;
  for (int i = 0; i < 200; ++i) {
    const std::string before = LogBytes();
    Arrive("x");
    // An arrival that brought a header grows the log by more than its single byte. The steps 999 +
    // 1 put every even arrival exactly 1000 ms after the last header.
    headers += LogBytes().size() - before.size() > 1;
    clock.Advance(i % 2 == 0 ? 999 : 1);  // a header every other arrival
  }
  EXPECT_EQ(headers, 100);
}

TEST_F(ArrivalTest, NoHeadersAndNoClockWithoutAnInterval) {
  // Both zero and negative intervals disable headers. OpenLog is called again for each value
  // without closing in between.
  for (const int interval : {0, -1000}) {
    state.StampInterval = interval;
    capture.OpenLog();
    Arrive("abc");
  }
  EXPECT_EQ(LogBytes(), "abcabc");
  EXPECT_EQ(clock.reads, 0);
}

TEST(ArrivalDatedNameTest, DateTokensAreReplaced) {
  const struct {
    std::string tmpl;
    bool dated;
    std::string name;
  } cases[] = {
      {"log_%DATE_%Date.txt", true, "log_2021-07-05_2021-07-05.txt"},
      {"%date%dAtE", true, "2021-07-052021-07-05"},
      {"%%datee.log", true, "%2021-07-05e.log"},
      {"/var/log/x/%date/a.log", true, "/var/log/x/2021-07-05/a.log"},
      {"%DAT.log", false, "%DAT.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpl);
    CaptureRig rig;
    rig.clock.Set({2021, 7, 5, 9, 30, 0, 0});
    rig.state.LogFileTemplate = c.tmpl;
    rig.state.DatedLogName = c.dated;
    rig.capture.OpenLog();
    EXPECT_TRUE(rig.state.LogOpen);
    EXPECT_EQ(rig.fs.opened, std::vector<std::string>{c.name});
    EXPECT_EQ(rig.state.LogDate, c.dated ? DaysSinceEpoch(2021, 7, 5) : 0);
  }
}

TEST_F(ArrivalTest, UnopenableLogIsQuietAndCountingAndLinesGoOn) {
  state.LogFileTemplate = "missing/log_%date.txt";
  state.DatedLogName = true;
  state.LineExtractorEnabled = true;
  fs.fail_open.insert("missing/log_2021-03-01.txt");

  capture.OpenLog();
  // "AB\rC" completes the line "AB" at the carriage return, so line handling runs even though the
  // log failed to open.
  Arrive("AB\rC");

  EXPECT_FALSE(state.LogOpen);
  EXPECT_EQ(state.LogDate, DaysSinceEpoch(2021, 3, 1));  // stored before the attempt
  EXPECT_TRUE(view.boxes.empty());
  EXPECT_EQ(state.RxTotal, 4);
  EXPECT_EQ(view.latest_line, "AB");
  EXPECT_EQ(fs.files["lastline.txt"], "AB");
}

TEST_F(ArrivalTest, LoggingOffCreatesNothing) {
  state.LogDataEnabled = false;
  state.DatedLogName = true;
  state.LogFileTemplate = "log_%date.txt";
  state.LineExtractorEnabled = true;

  capture.OpenLog();
  // With logging off, no open is attempted and no date is stored, yet the line still reaches
  // lastline.txt.
  Arrive("AB\r");
  Tick();

  EXPECT_FALSE(state.LogOpen);
  EXPECT_EQ(state.LogDate, 0);
  EXPECT_TRUE(fs.opened.empty());
  EXPECT_EQ(fs.files.count("log_2021-03-01.txt"), 0u);
  EXPECT_EQ(state.RxTotal, 3);
  EXPECT_EQ(fs.files["lastline.txt"], "AB");
}

TEST_F(ArrivalTest, ExistingLogIsContinued) {
  // Opening appends to the existing contents, and after CloseLog no file handle is left open.
  fs.files["portlark.log"] = "earlier";
  capture.OpenLog();
  Arrive("now");
  capture.CloseLog();
  EXPECT_EQ(fs.files["portlark.log"], "earliernow");
  EXPECT_EQ(fs.open_files, 0);
}

// The line buffer is capped at 32767 bytes, and the oldest bytes go first. For example, 32767 held
// + 10 new keeps 32757 old bytes. A 40000-byte chunk is kept whole and only the older bytes are
// dropped.
TEST_F(ArrivalTest, LineBufferKeepsItsNewest32767Bytes) {
  const struct {
    size_t held, chunk;
    size_t kept;  // of the bytes held before, the newest this many stay
  } cases[] = {
      {32767, 10, 32757}, {32767, 1, 32766}, {32766, 1, 32766},
      {100, 40000, 0},    {40000, 1, 32766}, {0, 32767, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.held << " + " << c.chunk);
    std::string held(c.held, '\0'), chunk(c.chunk, 'c');
    for (size_t i = 0; i < held.size(); ++i) held[i] = static_cast<char>('a' + i % 26);
    state.LineBuffer = held;
    Arrive(chunk);
    EXPECT_EQ(state.LineBuffer, held.substr(c.held - c.kept) + chunk);
  }
}

// A full disk must neither stop the program nor lose what arrives while it
// lasts (within the pending bound), and the log goes on in the same file.
TEST_F(ArrivalTest, FullDiskKeepsBytesUntilThereIsRoomAgain) {
  state.StampInterval = 1000;
  capture.OpenLog();
  Arrive("before ");
  Tick();
  // While the disk is full, LogOpen stays true and the file is not reopened. The pending bytes and
  // the header made at 1000 ms reach the file together once a Tick finds room.
  fs.disk_full = true;
  const std::string big(Capture::kLogBufferBytes + 1, 'B');
  Arrive("small ");
  Arrive(big);
  Tick(3);
  clock.Advance(1000);
  Arrive(" after");
  EXPECT_TRUE(state.LogOpen);
  EXPECT_EQ(fs.files["portlark.log"], "\r\n[2021/03/01 14:05:09.042 0]\r\nbefore ");

  fs.disk_full = false;
  Tick();
  // The count in the second header is 7 + 6 + big.size(), that is 13 + big.size().
  EXPECT_EQ(fs.files["portlark.log"], "\r\n[2021/03/01 14:05:09.042 0]\r\nbefore small " + big +
                                          "\r\n[2021/03/01 14:05:10.042 " +
                                          std::to_string(13 + big.size()) + "]\r\n after");
  EXPECT_EQ(fs.opened.size(), 1u);
}

TEST_F(ArrivalTest, PendingBytesAreBoundedOldestFirst) {
  capture.OpenLog();
  fs.disk_full = true;
  std::string sent;
  for (int i = 0; sent.size() < 3 * Capture::kMaxPendingLogBytes; ++i) {
    // The chunk lengths vary from 1000 to 5999 bytes, so the cut at the bound usually falls inside
    // a chunk. Only the newest kMaxPendingBytes are kept.
    const std::string chunk(1000 + i % 5000, static_cast<char>('a' + i % 26));
    sent += chunk;
    Arrive(chunk);
  }
  fs.disk_full = false;
  Tick();
  EXPECT_EQ(fs.files["portlark.log"], sent.substr(sent.size() - Capture::kMaxPendingLogBytes));
}

TEST_F(ArrivalTest, CloseReleasesTheFileEvenWhenTheLastWriteFails) {
  capture.OpenLog();
  Arrive("lost");
  fs.disk_full = true;
  // CloseLog releases the file even though its final write fails under a full disk.
  capture.CloseLog();
  EXPECT_FALSE(state.LogOpen);
  EXPECT_EQ(fs.open_files, 0);
  // Nothing held back for the closed file turns up in the next one.
  fs.disk_full = false;
  capture.OpenLog();
  Arrive("new");
  EXPECT_EQ(LogBytes(), "new");
}

}  // namespace
}  // namespace portlark::testing
