// The line log: CSV records a spreadsheet opens as they are, the column
// names at the top of a new file, one write per arrival, its date's file,
// and only while the line extractor is on.
#include "core/line_log.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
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

// With values on, every record has a third column: the line's value as a
// plain number, empty for a line without one; the listeners get the same
// reading with the line.
TEST_F(LineLogTest, WithValuesEveryRecordHasItsValueAndTheListenersTheSameReading) {
  const FirstNumberReader first_number;
  values = &first_number;
  Start();
  Arrive("ST,GS,+0012.50 kg\r12,5 kg\rno number\r-3e2\r");
  const std::string t = "2021-03-01T14:05:09.042+00:00,";
  EXPECT_EQ(File("lines.csv"), "time,line,value\r\n" + t + "\"ST,GS,+0012.50 kg\",12.5\r\n" + t +
                                   "\"12,5 kg\",12.5\r\n" + t + "no number,\r\n" + t +
                                   "-3e2,-300\r\n");
  ASSERT_EQ(listener.lines.size(), 4u);
  EXPECT_EQ(listener.lines[0].reading, Reading{12.5});
  EXPECT_EQ(listener.lines[2].reading, Reading{});
  EXPECT_EQ(listener.lines[3].reading, Reading{-300.0});
}

// Without a line log, lines are copied out and read for their values only
// while a listener wants every line: the readings window while it is open,
// not while it is closed (then only an arrival's newest line is taken).
TEST(RecorderValuesTest, LinesAreReadForValuesOnlyWhileSomeoneWantsThem) {
  struct CountingReader : ValueReader {
    Reading Read(std::string_view line) const override {
      ++reads;
      return first_number.Read(line);
    }
    FirstNumberReader first_number;
    mutable int reads = 0;
  } reader;
  RecorderRig rig;
  rig.settings.line_extractor = true;
  rig.values = &reader;
  rig.listener.wants_lines = false;
  rig.Start();
  rig.Arrive("1\r2\r");
  EXPECT_EQ(reader.reads, 0);
  EXPECT_EQ(rig.listener.Texts(), std::vector<std::string>{"2"});
  EXPECT_EQ(rig.listener.lines.back().reading, Reading{});

  rig.listener.wants_lines = true;
  rig.Arrive("3\r4\r");
  EXPECT_EQ(reader.reads, 2);
  EXPECT_EQ(rig.listener.Texts(), (std::vector<std::string>{"2", "3", "4"}));
  EXPECT_EQ(rig.listener.lines.back().reading, Reading{4.0});
}

// The two kinds of line log never share a file: a file with the other
// kind's column names is left alone and the log takes the next numbered
// name that is free or of its own kind. Anything else at the name (a file
// without column names) is continued as before.
TEST(LineLogKindsTest, AFileOfTheOtherKindGivesWayToTheNextNumberedName) {
  const std::string plain = "time,line\r\nold,x\r\n";
  const std::string valued = "time,line,value\r\nold,x,1\r\n";
  const struct {
    const char* name;
    bool values;
    std::map<std::string, std::string> before;
    std::string written;  // the file the new record went to
    bool noted;
  } cases[] = {
      {"values on, a file without values", true, {{"lines.csv", plain}}, "lines-2.csv", true},
      {"values off, a file with values", false, {{"lines.csv", valued}}, "lines-2.csv", true},
      {"values on, its own kind", true, {{"lines.csv", valued}}, "lines.csv", false},
      {"values on, numbered one of its own",
       true,
       {{"lines.csv", plain}, {"lines-2.csv", valued}},
       "lines-2.csv",
       true},
      {"values on, two of the other kind",
       true,
       {{"lines.csv", plain}, {"lines-2.csv", plain}},
       "lines-3.csv",
       true},
      {"values on, an empty file", true, {{"lines.csv", ""}}, "lines.csv", false},
      {"values off, no column names at all", false, {{"lines.csv", "x\r\n"}}, "lines.csv", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FirstNumberReader first_number;
    RecorderRig rig;
    rig.settings.line_extractor = true;
    rig.settings.line_log = "lines.csv";
    if (c.values) rig.values = &first_number;
    for (const auto& [path, content] : c.before) rig.fs.files[path] = content;
    rig.Start();
    rig.Arrive("7\r");
    for (const auto& [path, content] : rig.fs.files) {
      if (path == c.written) {
        EXPECT_TRUE(content.ends_with(c.values ? ",7,7\r\n" : ",7\r\n")) << path;
        if (c.before.count(path) == 0 || c.before.at(path).empty()) {
          EXPECT_TRUE(content.starts_with(c.values ? "time,line,value\r\n" : "time,line\r\n"));
        }
      } else if (c.before.count(path) != 0) {
        EXPECT_EQ(content, c.before.at(path)) << path << " was changed";
      }
    }
    EXPECT_EQ(rig.journal.lines.size(), c.noted ? 1u : 0u);
    if (c.noted && !rig.journal.lines.empty()) {
      EXPECT_EQ(rig.journal.lines[0], std::string("line log lines.csv has other columns than ") +
                                          (c.values ? "time,line,value" : "time,line") +
                                          ": written to " + c.written);
    }
  }
}

// The file of the other kind was only looked at; a close that fails there
// loses nothing of ours, but is said, and the log goes on at the next name.
TEST(LineLogKindsTest, AFailedCloseOfTheFileLeftAloneIsSaid) {
  const FirstNumberReader first_number;
  RecorderRig rig;
  rig.settings.line_extractor = true;
  rig.settings.line_log = "lines.csv";
  rig.values = &first_number;
  rig.fs.files["lines.csv"] = "time,line\r\nold,x\r\n";
  rig.fs.fail_close.insert("lines.csv");
  rig.Start();
  rig.Arrive("7\r");
  EXPECT_TRUE(rig.fs.files["lines-2.csv"].ends_with(",7,7\r\n"));
  EXPECT_EQ(
      rig.journal.lines,
      (std::vector<std::string>{
          "line log lines.csv (left alone): Input/output error",
          "line log lines.csv has other columns than time,line,value: written to lines-2.csv"}));
}

TEST(LineLogKindsTest, NumberedNamesGoBeforeTheLastExtension) {
  EXPECT_EQ(AppendLog::NumberedName("lines.csv", 1), "lines.csv");
  EXPECT_EQ(AppendLog::NumberedName("lines.csv", 2), "lines-2.csv");
  EXPECT_EQ(AppendLog::NumberedName("lines-2026-01-01.csv", 12), "lines-2026-01-01-12.csv");
  EXPECT_EQ(AppendLog::NumberedName("data/lines", 3), "data/lines-3");
  EXPECT_EQ(AppendLog::NumberedName("data.d/lines", 3), "data.d/lines-3");
  EXPECT_EQ(AppendLog::NumberedName("/x/.lines", 2), "/x/.lines-2");
  EXPECT_EQ(AppendLog::NumberedName("a.tar.gz", 2), "a.tar-2.gz");
}

TEST(LineLogReadBackTest, TimesReadBackAsTheInstantTheyName) {
  const LocalTime cases[] = {
      {2026, 12, 12, 19, 38, 53, 232, 60}, {2026, 3, 29, 1, 2, 3, 4, -210},
      {1970, 1, 1, 0, 0, 0, 0, 0},         {2024, 2, 29, 23, 59, 59, 999, 840},
      {2026, 6, 30, 12, 0, 0, 50, -30},
  };
  for (const LocalTime& t : cases) {
    EXPECT_EQ(ParseIsoTime(IsoTime(t)), EpochMilliseconds(t)) << IsoTime(t);
  }
  // The same instant, two offsets.
  EXPECT_EQ(ParseIsoTime("2026-12-12T19:38:53.232+01:00"),
            ParseIsoTime("2026-12-12T18:38:53.232+00:00"));
  EXPECT_EQ(ParseIsoTime("1970-01-01T00:00:01.000+00:00"), 1000);
  for (const char* bad : {"", "time", "2026-12-12T19:38:53.232", "2026-12-12 19:38:53.232+01:00",
                          "2026-02-30T19:38:53.232+01:00", "2026-12-12T24:00:00.000+01:00",
                          "2026-12-12T19:38:53.232+01:00 ", "2026-1x-12T19:38:53.232+01:00"}) {
    EXPECT_EQ(ParseIsoTime(bad), std::nullopt) << bad;
  }
}

// What the readings window reads back: every record with a value, whatever
// the line held and however the bytes were cut into reads; the column
// names, records without a value, and damaged or foreign rows passed over.
TEST(LineLogReadBackTest, ValuesComeBackFromAnyCutOfTheFileAndBadRowsAreSkipped) {
  const LocalTime t{2026, 12, 12, 19, 38, 53, 232, 60};
  const int64_t ms = EpochMilliseconds(t);
  std::string file = std::string(kValueLogColumns);
  std::vector<std::pair<int64_t, double>> want;
  const char* lines[] = {"12.5 kg", "a,\"quoted\",\r\nline 3", "", "no value", "-4e-3"};
  for (const char* line : lines) {
    const Reading reading{FirstNumber(line)};
    file += CsvRecord(t, line, &reading);
    if (reading.value) want.emplace_back(ms, *reading.value);
  }
  const std::string damaged[] = {
      "2026-12-12T19:38:53.232+01:00,too,many,fields\r\n",
      "2026-12-12T19:38:53.232+01:00,short\r\n",
      "yesterday,x,1\r\n",
      "2026-12-12T19:38:53.232+01:00,x,1.5 kg\r\n",
      "2026-12-12T19:38:53.232+01:00,\"x\"y,1\r\n",
      "2026-12-12T19:38:53.232+01:00,x," + std::string(500, '1') + "\r\n",
      "2026-12-12T19:38:53.232+01:00,\"" + std::string(80000, 'q') + "\r\n",
  };
  for (const std::string& row : damaged) file += row;
  file += CsvRecord(t, "after the damage 7", nullptr).substr(0, 31) + "after the damage,7\r\n";
  want.emplace_back(ms, 7.0);

  for (const size_t piece : {size_t{1}, size_t{7}, size_t{4096}, file.size()}) {
    SCOPED_TRACE(piece);
    LineLogValueParser parser;
    std::vector<std::pair<int64_t, double>> got;
    for (size_t at = 0; at < file.size(); at += piece) {
      parser.Feed(std::string_view(file).substr(at, piece),
                  [&](int64_t m, double v) { got.emplace_back(m, v); });
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(parser.skipped(), static_cast<int64_t>(std::size(damaged)));
  }
}

}  // namespace
}  // namespace portlark::testing
