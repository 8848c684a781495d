// One arrival and everything it feeds: the byte count, the lines, the label,
// the last-line file and whoever listens for lines.
#include "core/recorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recorder_rig.h"

namespace portlark::testing {
namespace {

using namespace std::string_literals;

class RecorderTest : public ::testing::Test, public RecorderRig {
 protected:
  RecorderTest() { settings.line_extractor = true; }
};

// A GPS receiver's epoch or what a USB adapter gathers arrives as one chunk:
// none of its lines may wait behind the others.
TEST_F(RecorderTest, EveryLineOfAnArrivalIsTakenAndOnlyTheNewestShown) {
  settings.line_log = "lines.csv";
  Start();
  const LocalTime t = clock.Now();
  Arrive("L1\rL2\rL3\rL4\rL5\rL6\rL7\rtail");

  const std::vector<std::string> expected = {"L1", "L2", "L3", "L4", "L5", "L6", "L7"};
  EXPECT_EQ(listener.Texts(), expected);
  for (const Line& line : listener.lines) EXPECT_EQ(line.arrived, t);
  EXPECT_EQ(view.latest_line, "L7");
  EXPECT_EQ(view.latest_line_sets, 1);
  EXPECT_EQ(File("lastline.txt"), "L7");
  EXPECT_EQ(fs.replace_calls, 1);
  std::string records = "time,line\r\n";
  for (const std::string& line : expected) records += CsvRecord(t, line);
  EXPECT_EQ(File("lines.csv"), records);

  Arrive("\r");  // the tail's end, in the same millisecond
  EXPECT_EQ(view.latest_line, "tail");
  EXPECT_EQ(listener.lines.size(), 8u);
  EXPECT_EQ(fs.replace_calls, 1);  // its turn comes 5 ms after the last
  Wait(5);
  EXPECT_EQ(fs.replace_calls, 2);
  EXPECT_EQ(File("lastline.txt"), "tail");
}

// The file is replaced at most every 5 ms and never holds a line older than
// 5 ms: a line after a quiet spell goes at once, lines that come faster wait
// for their turn, and only the newest of them is written then. Closing the
// port writes a waiting line first.
TEST_F(RecorderTest, TheLastLineFileIsReplacedAtMostEveryFiveMilliseconds) {
  Start();
  Arrive("A\r");
  EXPECT_EQ(File("lastline.txt"), "A");
  clock.Advance(1);
  Arrive("B\r");
  clock.Advance(2);
  Arrive("C\r");
  EXPECT_EQ(File("lastline.txt"), "A");
  EXPECT_EQ(Wait(2), 1);  // 5 ms after A
  EXPECT_EQ(File("lastline.txt"), "C");
  EXPECT_EQ(fs.replace_calls, 2);
  clock.Advance(20);
  Arrive("D\r");  // after a quiet spell: at once
  EXPECT_EQ(File("lastline.txt"), "D");
  EXPECT_EQ(fs.replace_calls, 3);

  // A thousand lines a second for a second.
  const int calls_before = fs.replace_calls;
  for (int ms = 1; ms <= 1000; ++ms) {
    Wait(1);
    const std::string line = "L" + std::to_string(ms);
    Arrive(line + "\r");
    const std::string held = File("lastline.txt");
    const int held_ms = held == "D" ? 0 : std::stoi(held.substr(1));
    ASSERT_GE(held_ms, ms - 5) << "the file lags more than 5 ms";
  }
  EXPECT_LE(fs.replace_calls - calls_before, 201);
  EXPECT_GE(fs.replace_calls - calls_before, 199);

  clock.Advance(1);
  Arrive("last\r");
  EXPECT_NE(File("lastline.txt"), "last");
  recorder->StopRecording();
  EXPECT_EQ(File("lastline.txt"), "last");
}

TEST_F(RecorderTest, DelimiterSplitAcrossArrivalsStillEndsTheLine) {
  settings.line_delimiter = "\r\n";
  Start();
  Arrive("AB\r");
  EXPECT_EQ(view.latest_line_sets, 0);
  EXPECT_EQ(fs.replace_calls, 0);
  Arrive("\nCD");
  EXPECT_EQ(view.latest_line, "AB");
  EXPECT_EQ(File("lastline.txt"), "AB");
  EXPECT_EQ(listener.Texts(), std::vector<std::string>{"AB"});
}

TEST(RecorderExtractorOffTest, NoLinesAreTakenButEveryByteIsLogged) {
  RecorderRig rig;
  rig.settings.line_extractor = false;
  rig.settings.line_timeout = std::chrono::milliseconds(100);
  rig.Start();
  rig.Arrive("AB\rCD\r");
  rig.Wait(1000);
  EXPECT_EQ(rig.view.latest_line_sets, 0);
  EXPECT_EQ(rig.fs.replace_calls, 0);
  EXPECT_TRUE(rig.listener.lines.empty());
  EXPECT_EQ(rig.File("portlark.log"), "AB\rCD\r");
  EXPECT_EQ(rig.view.byte_count, "6");
}

// The line timeout takes the partial line exactly T after the last arrival
// and hands it to everyone a delimited line goes to.
TEST_F(RecorderTest, LineTakenByTheTimeoutIsShownWrittenAndPassedOn) {
  settings.line_timeout = std::chrono::milliseconds(250);
  Start();
  Arrive("L1\rPART");
  ASSERT_EQ(view.latest_line, "L1");
  EXPECT_EQ(timers.Next(), clock.Monotonic() + std::chrono::milliseconds(250));
  Wait(249);
  EXPECT_EQ(view.latest_line, "L1");
  EXPECT_EQ(Wait(1), 1);
  EXPECT_EQ(view.latest_line, "PART");
  EXPECT_EQ(File("lastline.txt"), "PART");
  EXPECT_EQ(listener.Texts(), (std::vector<std::string>{"L1", "PART"}));
  EXPECT_EQ(view.latest_line_sets, 2);
  Wait(2000);
  EXPECT_EQ(view.latest_line_sets, 2);
}

// Closing the port ends the partial line: the bytes that follow a reopen
// begin a new one. The capture log keeps every byte all the same.
TEST_F(RecorderTest, StopRecordingDropsThePartialLine) {
  settings.line_timeout = std::chrono::milliseconds(100);
  Start();
  Arrive("PARTIAL-");
  recorder->StopRecording();
  Wait(1000);
  EXPECT_EQ(view.latest_line_sets, 0);
  recorder->StartRecording();
  Arrive("REST\r");
  EXPECT_EQ(view.latest_line, "REST");
  EXPECT_EQ(listener.Texts(), std::vector<std::string>{"REST"});
  EXPECT_EQ(File("portlark.log"), "PARTIAL-REST\r");
}

TEST_F(RecorderTest, EmptyChunkChangesNothing) {
  settings.line_timeout = std::chrono::milliseconds(300);
  settings.stamp_interval = std::chrono::milliseconds(1000);
  Start();
  const int reads = clock.reads;
  Arrive("");
  EXPECT_EQ(clock.reads, reads);
  EXPECT_EQ(fs.files["portlark.log"], "");
  EXPECT_EQ(recorder->bytes_received(), 0);

  // Nor does it restart the line timeout.
  Arrive("AB");
  Wait(200);
  Arrive("");
  Wait(100);
  EXPECT_EQ(view.latest_line, "AB");
}

TEST_F(RecorderTest, ControlCharactersBecomeBlanksEverywhereTheLineGoes) {
  settings.line_log = "lines.csv";
  Start();
  Arrive("A\x00\x1B\tB\x7F\r"s);
  const std::string clean = "A  \tB\x7F";
  EXPECT_EQ(view.latest_line, clean);
  EXPECT_EQ(File("lastline.txt"), clean);
  EXPECT_EQ(listener.Texts(), std::vector<std::string>{clean});
  EXPECT_NE(File("lines.csv").find("," + clean + "\r\n"), std::string::npos);
  // The capture log has the bytes as they came.
  EXPECT_EQ(File("portlark.log"), "A\x00\x1B\tB\x7F\r"s);
}

TEST(RecorderCleanTest, OnlyTabLineFeedAndCarriageReturnAreKeptBelowBlank) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string line = all;
  Recorder::Clean(line);
  ASSERT_EQ(line.size(), 256u);
  for (int b = 0; b < 256; ++b) {
    const bool kept = b == 9 || b == 10 || b == 13 || b >= 32;
    EXPECT_EQ(static_cast<unsigned char>(line[b]), kept ? b : 32) << "byte " << b;
  }
}

// A line is checked eight bytes at a time before it is cleaned: one control
// byte at any place, in the words or in the tail, must still be found, and
// bytes from 0x80 up must never pass for one.
TEST(RecorderCleanTest, OneControlByteAnywhereIsFound) {
  for (const char filler : {'a', ' ', '\x7F', '\x80', '\xFF'}) {
    for (const char control : {'\x00', '\x01', '\x1B', '\x1F'}) {
      for (size_t size = 1; size <= 19; ++size) {
        for (size_t at = 0; at < size; ++at) {
          std::string line(size, filler);
          line[at] = control;
          std::string expected(size, filler);
          expected[at] = ' ';
          Recorder::Clean(line);
          EXPECT_EQ(line, expected) << "size " << size << ", control byte at " << at;
        }
      }
    }
  }
  std::string kept = "\t\n\r \x7F\x80\xA0\xFF ST,GS,+00012.34 kg";
  const std::string before = kept;
  Recorder::Clean(kept);
  EXPECT_EQ(kept, before);
}

// With no line log and no listener only the newest line is seen, so only it
// is cleaned; it must be clean all the same.
TEST(RecorderNoListenerTest, TheNewestLineIsCleanedForTheLabelAndTheFile) {
  RecorderRig rig;
  rig.settings.line_extractor = true;
  rig.recorder.emplace(rig.settings, rig.recording, rig.clock, rig.view, rig.status, rig.journal,
                       rig.timers, rig.separators);
  rig.recorder->StartRecording();
  rig.Arrive(
      "A\x01\rB\x02\x03"
      "C\r"s);
  EXPECT_EQ(rig.view.latest_line, "B  C");
  EXPECT_EQ(rig.File("lastline.txt"), "B  C");
}

// A last-line file that keeps an old line is read as if it were new, so its
// failure is said once, shown on the status line and the tip while it
// lasts, and the newest line is tried again with the next line and every
// 2 s until the file takes it; the recovery is said too. The label is set
// whatever becomes of the file.
TEST_F(RecorderTest, LastLineFileFailureIsSaidShownAndRetriedWithTheNewestLine) {
  fs.files["lastline.txt"] = "old";
  fs.fail_replace = true;
  settings.log_data = false;  // only the file's retry is timed
  Start();
  status.SetPort("/dev/ttyUSB0", PortState::kConnected);
  Arrive("two\r");
  EXPECT_EQ(view.latest_line, "two");
  EXPECT_EQ(File("lastline.txt"), "old");
  EXPECT_TRUE(view.boxes.empty());
  EXPECT_EQ(journal.lines,
            std::vector<std::string>{"last-line file lastline.txt: Permission denied"});
  EXPECT_EQ(view.status, "/dev/ttyUSB0 connected - last line not written");
  EXPECT_EQ(view.tip, "Portlark (/dev/ttyUSB0) - last line not written");
  EXPECT_EQ(timers.Next(), clock.Monotonic() + LastLineFile::kRetry);

  // The next line is tried at once, and fails again quietly.
  clock.Advance(500);
  const int before = fs.replace_calls;
  Arrive("three\r");
  EXPECT_EQ(fs.replace_calls, before + 1);
  EXPECT_EQ(journal.lines.size(), 1u);
  EXPECT_EQ(Wait(1999), 0);
  fs.fail_replace = false;
  EXPECT_EQ(Wait(1), 1);  // 2 s after the last attempt, with the newest line
  EXPECT_EQ(File("lastline.txt"), "three");
  EXPECT_EQ(journal.lines.back(), "last-line file lastline.txt: written again");
  EXPECT_EQ(view.status, "/dev/ttyUSB0 connected");
  EXPECT_EQ(timers.Next(), std::nullopt);

  // At exit the newest line is tried once more.
  fs.fail_replace = true;
  Arrive("four\r");
  fs.fail_replace = false;
  EXPECT_EQ(recorder->Finish(), 0);
  EXPECT_EQ(File("lastline.txt"), "four");
}

// Present but empty means no file at all: said once at start, never tried.
TEST(RecorderEmptyNamesTest, EmptyLogFileAndOutputFileWriteNothingAndSaySoOnce) {
  RecorderRig rig;
  rig.settings.line_extractor = true;
  rig.settings.output_file = "";
  rig.settings.log_file = "";
  rig.Start();
  rig.Arrive("one\r");
  rig.Wait(10000);
  EXPECT_EQ(rig.view.latest_line, "one");
  EXPECT_EQ(rig.fs.replace_calls, 0);
  EXPECT_TRUE(rig.recording.open_attempts.empty());
  EXPECT_FALSE(rig.recorder->LogsFailing());
  EXPECT_EQ(rig.journal.lines,
            (std::vector<std::string>{"LogFile is empty: no capture log is written",
                                      "OutputFile is empty: no last-line file is written"}));
}

// A line log under the capture log's own name (also with "%date" spelt
// otherwise) would share its file whenever one of them was closed: there is
// no line log, said once at start, and none for the readings window to read
// back (it would read the capture log).
TEST(RecorderSameNameTest, ALineLogNamedLikeTheCaptureLogIsNotKept) {
  for (const auto& [log_file, line_log] :
       {std::pair{"capture.log", "capture.log"}, {"day_%date.log", "day_%DATE.log"}}) {
    SCOPED_TRACE(line_log);
    RecorderRig rig;
    rig.settings.line_extractor = true;
    rig.settings.log_file = log_file;
    rig.settings.line_log = line_log;
    rig.Start();
    rig.Arrive("one\r");
    EXPECT_EQ(rig.recording.open_attempts.size(), 1u);
    EXPECT_EQ(rig.journal.lines, std::vector<std::string>{"LineLog " + std::string(line_log) +
                                                          " is the capture log's file too: no "
                                                          "line log is written"});
    EXPECT_EQ(Recorder::LineLogTemplate(rig.settings), "");
    rig.settings.log_data = false;
    EXPECT_EQ(Recorder::LineLogTemplate(rig.settings), line_log);
  }
}

// A line longer than the line buffer loses its start: said once for that
// line when it ends, with its length, by the delimiter or by the timeout;
// nothing is said per arrival while it grows.
TEST_F(RecorderTest, ALineCutToTheLimitIsSaidOnceWhenItEnds) {
  settings.line_timeout = std::chrono::milliseconds(100);
  Start();
  for (int i = 0; i < 40; ++i) Arrive(std::string(1000, 'a'));
  Arrive("bcde\rshort\r");
  for (int i = 0; i < 35; ++i) Arrive(std::string(1000, 'x'));
  // The end came with a few more bytes in its arrival: they are kept too.
  EXPECT_EQ(journal.lines,
            std::vector<std::string>{"a line of 40004 bytes was cut to its last 32771 bytes"});
  EXPECT_TRUE(listener.Texts()[0] == std::string(32767, 'a') + "bcde");
  Wait(100);
  EXPECT_EQ(view.latest_line.size(), 32767u);
  EXPECT_EQ(journal.lines.back(), "a line of 35000 bytes was cut to its last 32767 bytes");
  EXPECT_EQ(journal.lines.size(), 2u);
}

// The count is shown at once after a quiet spell, then at most ten times a
// second however busy the line, and the last count always in the end.
TEST(RecorderCountTest, ByteCountIsShownAtMostTenTimesASecondAndPasses32Bits) {
  RecorderRig rig;
  rig.settings.log_data = false;  // five gigabytes need not be kept
  rig.Start();
  EXPECT_EQ(rig.timers.Next(), std::nullopt);
  rig.Arrive("abc");
  EXPECT_EQ(rig.view.byte_count, "3");
  rig.clock.Advance(99);
  rig.Arrive("de");
  EXPECT_EQ(rig.view.byte_count, "3");
  EXPECT_EQ(rig.Wait(1), 1);
  EXPECT_EQ(rig.view.byte_count, "5");
  EXPECT_EQ(rig.timers.Next(), std::nullopt);  // nothing new to show

  const std::string chunk(1000000, 'x');
  for (int i = 0; i < 5000; ++i) rig.Arrive(chunk);
  EXPECT_EQ(rig.view.byte_count, "5");
  rig.Wait(100);
  EXPECT_EQ(rig.view.byte_count, "5000000005");
  EXPECT_EQ(rig.recorder->bytes_received(), 5000000005);
}

}  // namespace
}  // namespace portlark::testing
