// The line log: CSV records a spreadsheet opens as they are, the column
// names at the top of a new file, one write per arrival, its date's file,
// and only while the line extractor is on.
#include "core/line_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recorder_rig.h"

namespace portlark::testing {
namespace {

using namespace std::string_literals;

TEST(LineLogFormatTest, IsoTimeHasMillisecondsAndTheOffsetFromUtc) {
  const struct {
    LocalTime t;
    std::string text;
  } cases[] = {
      {{2026, 12, 12, 19, 38, 53, 232, 60}, "2026-12-12T19:38:53.232+01:00"},
      {{2026, 3, 29, 1, 2, 3, 4, -210}, "2026-03-29T01:02:03.004-03:30"},
      {{2026, 1, 1, 0, 0, 0, 0, 0}, "2026-01-01T00:00:00.000+00:00"},
      {{2026, 6, 30, 23, 59, 59, 999, 345}, "2026-06-30T23:59:59.999+05:45"},
      {{2026, 6, 30, 12, 0, 0, 50, -30}, "2026-06-30T12:00:00.050-00:30"},
      {{2026, 6, 30, 12, 0, 0, 0, -720}, "2026-06-30T12:00:00.000-12:00"},
      {{2026, 6, 30, 12, 0, 0, 0, 840}, "2026-06-30T12:00:00.000+14:00"},
      {{999, 2, 3, 4, 5, 6, 7, 0}, "0999-02-03T04:05:06.007+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsoTime(c.t), c.text);
  }
}

TEST(LineLogFormatTest, RecordsAreQuotedOnlyWhenTheyMustBe) {
  const LocalTime t{2026, 12, 12, 19, 38, 53, 232, 60};
  const std::string time = "2026-12-12T19:38:53.232+01:00,";
  const struct {
    const char* name;
    std::string line;
    std::string field;
  } cases[] = {
      {"plain", "ST GS    12.335 kg", "ST GS    12.335 kg"},
      {"comma", "1,2", "\"1,2\""},
      {"double quote", "say \"hi\"", "\"say \"\"hi\"\"\""},
      {"only a double quote", "\"", "\"\"\"\""},
      {"carriage return", "a\rb", "\"a\rb\""},
      {"line feed", "a\nb", "\"a\nb\""},
      {"empty", "", ""},
      {"blanks kept", "  x  ", "  x  "},
      {"semicolon and tab", "a;b\tc", "a;b\tc"},
      {"bytes beyond ASCII kept as they are", "M\xC3\xBC\xFF\x80", "M\xC3\xBC\xFF\x80"},
      {"bytes beyond ASCII with a comma", "\xFF,\xFE", "\"\xFF,\xFE\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CsvRecord(t, c.line), time + c.field + "\r\n");
  }
}

class LineLogTest : public ::testing::Test, public RecorderRig {
 protected:
  LineLogTest() {
    settings.line_extractor = true;
    settings.line_log = "lines.csv";
  }
};

TEST_F(LineLogTest, NewFileStartsWithTheColumnNamesAndEachArrivalIsOneWrite) {
  const LocalTime t{2026, 12, 12, 19, 38, 53, 232, 60};
  clock.Set(t);
  Start();
  Arrive("A\rB,1\rC");
  std::vector<std::string> line_log_writes;
  for (const auto& a : recording.appends) {
    if (a.path == "lines.csv") line_log_writes.push_back(a.data);
  }
  // The column names go in when the file is opened; then one write for all
  // the records of the arrival.
  EXPECT_EQ(line_log_writes,
            (std::vector<std::string>{"time,line\r\n",
                                      "2026-12-12T19:38:53.232+01:00,A\r\n"
                                      "2026-12-12T19:38:53.232+01:00,\"B,1\"\r\n"}));
  // A partial line is not written, nor is an arrival that completes none.
  Arrive("D");
  EXPECT_EQ(File("lines.csv"),
            "time,line\r\n"
            "2026-12-12T19:38:53.232+01:00,A\r\n"
            "2026-12-12T19:38:53.232+01:00,\"B,1\"\r\n");
}

TEST_F(LineLogTest, ExistingFileIsContinuedWithoutAnotherHeader) {
  fs.files["lines.csv"] = "time,line\r\n2021-03-01T14:05:08.000+00:00,old\r\n";
  Start();
  Arrive("new\r");
  EXPECT_EQ(File("lines.csv"),
            "time,line\r\n2021-03-01T14:05:08.000+00:00,old\r\n"
            "2021-03-01T14:05:09.042+00:00,new\r\n");
}

TEST(LineLogSettingsTest, OnlyWhileTheLineExtractorIsOn) {
  for (const bool extractor : {false, true}) {
    SCOPED_TRACE(extractor);
    RecorderRig rig;
    rig.settings.line_extractor = extractor;
    rig.settings.line_log = "lines_%date.csv";
    rig.Start();
    rig.Arrive("A\r");
    rig.Wait(3000);
    rig.recorder->StopRecording();
    const std::vector<std::string> opened =
        extractor ? std::vector<std::string>{"portlark.log", "lines_2021-03-01.csv"}
                  : std::vector<std::string>{"portlark.log"};
    EXPECT_EQ(rig.recording.open_attempts, opened);
    EXPECT_EQ(rig.fs.files.count("lines_2021-03-01.csv"), extractor ? 1u : 0u);
  }

  // No name, no line log.
  RecorderRig rig;
  rig.settings.line_extractor = true;
  rig.Start();
  rig.Arrive("A\r");
  EXPECT_EQ(rig.recording.open_attempts, std::vector<std::string>{"portlark.log"});
  EXPECT_EQ(rig.view.latest_line, "A");
}

TEST_F(LineLogTest, LineTakenByTheTimeoutIsRecordedWithItsFirstBytesTime) {
  settings.line_timeout = std::chrono::milliseconds(200);
  Start();
  Arrive("AB");
  clock.Advance(150);
  Arrive("C");
  Wait(200);
  EXPECT_EQ(File("lines.csv"), "time,line\r\n2021-03-01T14:05:09.042+00:00,ABC\r\n");
}

// A record keeps the time of its line's first byte and goes to the file of
// that date, whether or not the timer has moved the log at midnight yet: a
// line begun before midnight and ended after it is a record of the old day,
// and a line begun just after midnight never lands in the old day's file.
TEST(LineLogMidnightTest, EveryRecordGoesToTheFileOfItsFirstBytesDate) {
  for (const bool timer_at_midnight : {false, true}) {
    SCOPED_TRACE(timer_at_midnight ? "timer ran at midnight" : "no timer since midnight");
    RecorderRig rig;
    rig.settings.line_extractor = true;
    rig.settings.line_log = "lines_%date.csv";
    rig.clock.Set({2021, 7, 5, 23, 59, 59, 950, 120});
    rig.Start();
    rig.Arrive("BEFORE");
    if (timer_at_midnight) {
      rig.Wait(50);
      EXPECT_EQ(rig.File("lines_2021-07-06.csv"), "time,line\r\n");
    } else {
      rig.clock.Advance(50);  // 2021-07-06 00:00:00.000
    }
    rig.Arrive("-AFTER\rNEXT\r");
    EXPECT_EQ(rig.File("lines_2021-07-05.csv"),
              "time,line\r\n2021-07-05T23:59:59.950+02:00,BEFORE-AFTER\r\n");
    EXPECT_EQ(rig.File("lines_2021-07-06.csv"),
              "time,line\r\n2021-07-06T00:00:00.000+02:00,NEXT\r\n");
  }
}

// The line log failing is the recorder's failure too, and nothing else
// stops: the label, the last-line file and the capture log go on.
TEST_F(LineLogTest, LineLogThatCannotBeOpenedIsNotedAndTheRestGoesOn) {
  settings.line_log = "missing/lines.csv";
  fs.fail_open.insert("missing/lines.csv");
  Start();
  Arrive("A\r");
  EXPECT_TRUE(recorder->LogsFailing());
  EXPECT_EQ(journal.lines,
            std::vector<std::string>{"line log missing/lines.csv: No such file or directory"});
  EXPECT_EQ(view.latest_line, "A");
  EXPECT_EQ(File("lastline.txt"), "A");
  EXPECT_EQ(File("portlark.log"), "A\r");

  fs.fail_open.clear();
  Wait(2000);
  EXPECT_FALSE(recorder->LogsFailing());
  EXPECT_EQ(File("missing/lines.csv"), "time,line\r\n2021-03-01T14:05:09.042+00:00,A\r\n");
}

}  // namespace
}  // namespace portlark::testing
