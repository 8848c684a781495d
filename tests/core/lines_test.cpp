// Lines taken on arrival, their cleaning, and the last-line file.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "capture_rig.h"

namespace portlark::testing {
namespace {

using namespace std::string_literals;

// One arrival of a case: the chunk fed, the single line it should take if any, and what LineBuffer
// must hold afterwards, delimiter included when a complete line is left over.
struct Step {
  std::string chunk;
  std::optional<std::string> line;  // the line this arrival takes, if any
  std::string buffer;               // LineBuffer afterwards
};

struct ExtractionCase {
  const char* name;
  std::string delimiter;
  bool enabled;
  std::vector<Step> steps;
};

// Each arrival takes at most its first complete line; further complete lines wait in LineBuffer
// with their delimiters until the next arrival, so "AB\rCD\r" takes AB and keeps "CD\r", and then
// "E" takes CD and keeps "E".
TEST(LineExtractionTest, AtMostOneLinePerArrival) {
  const ExtractionCase cases[] = {
      {"carriage return", "\r", true, {{"AB\rCD\r", "AB", "CD\r"}, {"E", "CD", "E"}}},
      {"CR LF lines keep their line feed",
       "\r",
       true,
       {{"x1\r\n", "x1", "\n"}, {"x2\r\n", "\nx2", "\n"}}},
      {"0D0A removes both bytes", "\r\n", true, {{"x1\r\n", "x1", ""}, {"x2\r\ny", "x2", "y"}}},
      {"delimiter first gives an empty line", "\r", true, {{"\rAB", "", "AB"}}},
      {"delimiter split over two chunks",
       "\r\n",
       true,
       {{"AB\r", std::nullopt, "AB\r"}, {"\nC", "AB", "C"}}},
      {"zero byte delimiter", "\0"s, true, {{"A\0B"s, "A", "B"}}},
      {"empty delimiter takes nothing", "", true, {{"AB\rCD\r", std::nullopt, "AB\rCD\r"}}},
      {"extractor off takes nothing", "\r", false, {{"AB\r", std::nullopt, "AB\r"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureRig rig;
    rig.state.LineDelimiterBytes = c.delimiter;
    rig.state.LineExtractorEnabled = c.enabled;
    for (const auto& step : c.steps) {
      SCOPED_TRACE(step.chunk);
      // Counts taken before the arrival let a step that takes no line prove that neither the label
      // nor the last-line file was touched.
      const int sets = rig.view.latest_line_sets;
      const int writes = rig.fs.replace_calls;
      rig.Arrive(step.chunk);
      if (step.line) {
        EXPECT_EQ(rig.view.latest_line_sets, sets + 1);
        EXPECT_EQ(rig.view.latest_line, *step.line);
        // The last-line file receives the same text as the label.
        EXPECT_EQ(rig.fs.files.at("lastline.txt"), *step.line);
      } else {
        EXPECT_EQ(rig.view.latest_line_sets, sets);
        EXPECT_EQ(rig.fs.replace_calls, writes);
      }
      EXPECT_EQ(rig.state.LineBuffer, step.buffer);
    }
  }
}

// Bytes below 32 become blanks except tab, line feed and carriage return, and the length is kept:
// "A\0\x1B\tB" shows as "A  \tB".
TEST(SaveLineTest, ControlCharactersBecomeBlanks) {
  CaptureRig rig;
  rig.capture.SaveLine("A\x00\x1B\tB"s);
  EXPECT_EQ(rig.view.latest_line, "A  \tB");
  EXPECT_EQ(rig.fs.files["lastline.txt"], "A  \tB");

  std::string all;
  // All 256 byte values in order, so shown[b] is the cleaned form of byte b; 127 and every byte
  // from 128 up are kept.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  rig.capture.SaveLine(all);
  const std::string& shown = rig.view.latest_line;
  ASSERT_EQ(shown.size(), 256u);
  for (int b = 0; b < 256; ++b) {
    const bool kept = b == 9 || b == 10 || b == 13 || b >= 32;
    EXPECT_EQ(static_cast<unsigned char>(shown[b]), kept ? b : 32) << "byte " << b;
  }
  EXPECT_EQ(rig.fs.files["lastline.txt"], shown);
}

// The label is set even when no file is written, with an empty OutputFileName, or when the
// replacement fails, which leaves the file's old contents in place.
TEST(SaveLineTest, LabelIsSetWhateverBecomesOfTheFile) {
  CaptureRig rig;
  rig.state.OutputFileName = "";
  rig.capture.SaveLine("one");
  EXPECT_EQ(rig.view.latest_line, "one");
  EXPECT_EQ(rig.fs.replace_calls, 0);

  rig.state.OutputFileName = "lastline.txt";
  rig.fs.files["lastline.txt"] = "old";
  rig.fs.fail_replace = true;
  rig.capture.SaveLine("two");
  EXPECT_EQ(rig.view.latest_line, "two");
  EXPECT_EQ(rig.fs.files["lastline.txt"], "old");

  rig.fs.fail_replace = false;
  rig.capture.SaveLine("three");
  EXPECT_EQ(rig.fs.files["lastline.txt"], "three");
}

}  // namespace
}  // namespace portlark::testing
