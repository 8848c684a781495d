// A line's value: the first number (Values=1) or what a pattern captures
// (ValuePattern), one table for both; a pattern RE2 refuses; and a pattern
// that would keep a backtracking engine busy for ever on a long line.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "fakes.h"
#include "values/pattern_reader.h"

namespace portlark {
namespace {

struct Case {
  const char* pattern;  // nullptr: the first number
  std::string line;
  std::optional<double> value;
};

TEST(ValueExtractionTest, Table) {
  const std::optional<double> none;
  const Case cases[] = {
      // The forms of a number.
      {nullptr, "+0116.27", 116.27},
      {nullptr, "-12.5", -12.5},
      {nullptr, "1.2e-3", 0.0012},
      {nullptr, "  7", 7},
      {nullptr, "5E3 counts", 5000},
      {nullptr, ".5 V", 0.5},
      {nullptr, "-.25", -0.25},
      {nullptr, "12.", 12},
      {nullptr, "3 eggs", 3},  // an "e" without digits is no exponent
      {nullptr, "7e+ x", 7},
      {nullptr, "ST,GS,+0012.34 kg", 12.34},
      {nullptr, "T=-0.0", 0},
      {nullptr, "1e999", none},  // beyond a double
      // No number, two numbers.
      {nullptr, "", none},
      {nullptr, "ERROR: overload", none},
      {nullptr, "- . e", none},
      {nullptr, "12.5 kg 13.7 kg", 12.5},
      {nullptr, "2026-05-01 21.5", 2026},
      // The decimal comma: only where the line cannot be comma-separated.
      {nullptr, "12,5 kg", 12.5},
      {nullptr, "-3,25", -3.25},
      {nullptr, "T 21,4 H 45,2", 21.4},
      {nullptr, "12,5;13,7", 12.5},
      {nullptr, "3,14", 3.14},      // the one reading two whole numbers cannot have
      {nullptr, "12,5,7", 12},      // three fields
      {nullptr, "ST,GS,12,5", 12},  // a comma beside a letter: fields
      {nullptr, "12,5, 7", 12},     // a comma before a blank: fields
      {nullptr, "a,b 12,5", 12},
      {nullptr, "1,234.5", 1},    // a thousands separator is not read
      {nullptr, "12.5,7", 12.5},  // a point: the comma is a separator
      {nullptr, "12,", 12},
      // A pattern with a group: the number in what the group captured.
      {"W:\\s*(\\S+)", "N: 3 W: 12,5 kg", 12.5},
      {"W:\\s*(\\S+)", "N: 3 W:kg", none},
      {"T=([-0-9.]+);H=([0-9.]+)", "T=-4.5;H=80", -4.5},
      {"H=([0-9.]+)", "T=-4.5;H=80", 80},
      {"(x)?(\\d+)", "42", none},    // the first group took no part
      {"^ST,", "US,GS,12.3", none},  // no match
      // Without a group: the number in the whole match.
      {"GS,[+-]\\d+\\.\\d+", "ST,GS,+0012.34 kg", 12.34},
      {"#\\d+", "ST,GS,+0012.34 kg #000123", 123},
      // Bytes that are not UTF-8 do not stop a match; a UTF-8 pattern
      // matches the same bytes.
      {"\xB0"
       "C ([0-9.]+)",
       "\xFF\xB0"
       "C 21.5",
       21.5},
      {"\xC2\xB0"
       "C ([0-9.]+)",
       "\xC2\xB0"
       "C 21.5",
       21.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern ? c.pattern : "(first number)") + " on \"" + c.line + "\"");
    std::string error;
    std::unique_ptr<ValueReader> reader;
    if (c.pattern) {
      reader = PatternReader::Compile(c.pattern, &error);
    } else {
      reader = std::make_unique<FirstNumberReader>();
    }
    ASSERT_NE(reader, nullptr) << error;
    const Reading r = reader->Read(c.line);
    ASSERT_EQ(r.value.has_value(), c.value.has_value());
    if (c.value) {
      EXPECT_DOUBLE_EQ(*r.value, *c.value);
    }
  }
}

TEST(ValueExtractionTest, ValueTextIsAPlainNumberThatReadsBackTheSame) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{12.5, "12.5"},
               {7, "7"},
               {-0.0012, "-0.0012"},
               {116.27, "116.27"},
               {-0.0, "0"},
               {0.1 + 0.2, "0.30000000000000004"},
               {1e-9, "1e-09"},
               {2.5e20, "2.5e+20"},
               {123456789012345.0, "123456789012345"}};
  for (const auto& c : cases) {
    EXPECT_EQ(ValueText(c.value), c.text);
    EXPECT_EQ(std::stod(ValueText(c.value)), c.value);
  }
}

// The settings decide which reader the program gets; each way values stay
// off is said once, naming the key.
TEST(ValueExtractionTest, TheSettingsChooseTheReaderAndSayWhyValuesAreOff) {
  Settings s;
  s.line_extractor = true;
  testing::FakeJournal journal;
  EXPECT_EQ(MakeValueReader(s, journal), nullptr);  // off
  s.values = true;
  auto reader = MakeValueReader(s, journal);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->Read("x 4,5").value, 4.5);
  s.value_pattern = "#(\\d+)";
  reader = MakeValueReader(s, journal);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->Read("4,5 #17").value, 17);
  EXPECT_EQ(journal.lines, std::vector<std::string>{});

  // Refused by RE2: a backreference, a lookahead, an unclosed group.
  for (const char* refused : {"(a)\\1", "(?=x)", "(12"}) {
    SCOPED_TRACE(refused);
    journal.lines.clear();
    s.value_pattern = refused;
    EXPECT_EQ(MakeValueReader(s, journal), nullptr);
    ASSERT_EQ(journal.lines.size(), 1u);
    EXPECT_TRUE(journal.lines[0].starts_with("settings: ValuePattern=" + s.value_pattern +
                                             " is not a pattern RE2 accepts ("));
    EXPECT_TRUE(journal.lines[0].ends_with("): values are off"));
  }

  journal.lines.clear();
  s.value_pattern.clear();
  s.line_extractor = false;
  EXPECT_EQ(MakeValueReader(s, journal), nullptr);
  EXPECT_EQ(journal.lines, std::vector<std::string>{
                               "settings: Values=1 takes values from lines, and LineExtractor is "
                               "off: there are no values"});
}

// "(a+)+b" on "aaa...a" takes a backtracking engine 2^n steps; RE2 reads the
// line once. The time is measured and shown; the bound asserted is far
// above what a linear engine needs on any machine and far below what a
// backtracking one would take on a line of even 40 bytes.
TEST(ValueExtractionTest, APatternExponentialForBacktrackingStaysLinearOnALongLine) {
  const struct {
    const char* pattern;
    const char* line_end;  // after 32 KiB of "a"
    std::optional<double> value;
  } cases[] = {
      {"(a+)+b", "", std::nullopt},
      {"(a|aa)*c", "", std::nullopt},
      {"(.*a){20}x", "", std::nullopt},
      // Matching, with the group taken from the far end of the line.
      {"(?:a|aa)*([0-9]+)$", "17", 17},
      {"^(a+)+(\\d+)", "9", std::nullopt},  // the first group holds no number
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::string error;
    const auto reader = PatternReader::Compile(c.pattern, &error);
    ASSERT_NE(reader, nullptr) << error;
    const std::string line = std::string(32 * 1024, 'a') + c.line_end;
    constexpr int kLines = 20;
    const auto start = std::chrono::steady_clock::now();
    Reading reading;
    for (int i = 0; i < kLines; ++i) reading = reader->Read(line);
    const auto per_line =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start) /
        kLines;
    std::printf("%-22s on a 32 KiB line: %.1f us per line\n", c.pattern, per_line.count());
    EXPECT_EQ(reading.value, c.value);
    EXPECT_LT(per_line.count(), 50'000.0);
  }
}

}  // namespace
}  // namespace portlark
