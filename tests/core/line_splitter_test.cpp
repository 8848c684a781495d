// Cutting the stream into lines: every line of an arrival, delimiters split
// across arrivals, the partial line's bound, the timeout, and the time each
// line's first byte arrived.
#include "core/line_splitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace portlark {
namespace {

using namespace std::string_literals;
using ms = std::chrono::milliseconds;

// A moment on the monotonic clock for the arrivals.
constexpr MonoTime kT0{5000};

std::vector<std::string> Texts(const std::vector<Line>& lines) {
  std::vector<std::string> texts;
  for (const Line& line : lines) texts.push_back(line.bytes);
  return texts;
}

struct Step {
  std::string chunk;
  std::vector<std::string> lines;  // what this arrival completes
  std::string partial;             // what waits afterwards
};

TEST(LineSplitterTest, EveryCompleteLineOfAnArrivalIsTaken) {
  const struct {
    const char* name;
    std::string delimiter;
    std::vector<Step> steps;
  } cases[] = {
      {"carriage return", "\r", {{"AB\rCD\r", {"AB", "CD"}, ""}, {"E", {}, "E"}}},
      {"seven lines at once",
       "\r",
       {{"1\r2\r3\r4\r5\r6\r7\r8", {"1", "2", "3", "4", "5", "6", "7"}, "8"}}},
      {"CR LF lines keep their line feed",
       "\r",
       {{"x1\r\n", {"x1"}, "\n"}, {"x2\r\n", {"\nx2"}, "\n"}}},
      {"0D0A removes both bytes", "\r\n", {{"x1\r\nx2\r\ny", {"x1", "x2"}, "y"}}},
      {"delimiters back to back give empty lines", "\r", {{"\r\rA\r", {"", "", "A"}, ""}}},
      {"delimiter split over two arrivals",
       "\r\n",
       {{"AB\r", {}, "AB\r"}, {"\nC\r", {"AB"}, "C\r"}, {"\n", {"C"}, ""}}},
      {"three-byte delimiter over three arrivals",
       "XYZ",
       {{"1X", {}, "1X"}, {"Y", {}, "1XY"}, {"Z2XYZ", {"1", "2"}, ""}}},
      {"a false start is part of the line", "\r\n", {{"A\r", {}, "A\r"}, {"\r\nB", {"A\r"}, "B"}}},
      {"second half alone is no delimiter", "\r\n", {{"\n", {}, "\n"}, {"A\n\r", {}, "\nA\n\r"}}},
      {"zero byte delimiter", "\0"s, {{"A\0B\0"s, {"A", "B"}, ""}}},
      {"empty delimiter takes nothing", "", {{"AB\rCD\r", {}, "AB\rCD\r"}}},
  };
  // Asked for the newest line only, the splitter gives the last of the same
  // lines and keeps the same partial line.
  for (const bool newest_only : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (newest_only ? ", newest only" : ""));
      LineSplitter splitter(c.delimiter, std::chrono::milliseconds(0));
      for (const auto& step : c.steps) {
        SCOPED_TRACE(step.chunk);
        std::vector<Line> lines;
        splitter.Feed(step.chunk, {}, kT0, &lines, newest_only);
        std::vector<std::string> expected = step.lines;
        if (newest_only && expected.size() > 1)
          expected.erase(expected.begin(), expected.end() - 1);
        EXPECT_EQ(Texts(lines), expected);
        EXPECT_EQ(splitter.partial(), step.partial);
      }
    }
  }
}

TEST(LineSplitterTest, FeedAppendsToTheCallersLines) {
  LineSplitter splitter("\r", std::chrono::milliseconds(0));
  std::vector<Line> lines = {Line{"earlier", {}, {}}};
  splitter.Feed("A\r", {}, kT0, &lines);
  EXPECT_EQ(Texts(lines), (std::vector<std::string>{"earlier", "A"}));
}

TEST(LineSplitterTest, PartialLineKeepsItsNewest32767Bytes) {
  const struct {
    size_t held, chunk;
  } cases[] = {
      {32767, 10}, {32767, 1}, {32766, 1}, {100, 40000}, {40000, 1}, {0, 32767}, {0, 32768},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.held << " + " << c.chunk);
    std::string held(c.held, '\0'), chunk(c.chunk, 'c');
    for (size_t i = 0; i < held.size(); ++i) held[i] = static_cast<char>('a' + i % 26);
    LineSplitter splitter("\r", std::chrono::milliseconds(0));
    std::vector<Line> lines;
    splitter.Feed(held, {}, kT0, &lines);
    splitter.Feed(chunk, {}, kT0, &lines);
    const std::string all = held + chunk;
    const size_t kept = std::min(all.size(), LineSplitter::kBufferLimit);
    EXPECT_EQ(splitter.partial(), all.substr(all.size() - kept));
    EXPECT_TRUE(lines.empty());
  }
}

// Only whatever was held is bounded: a long line that ends within the
// arrival is taken whole, and what follows it starts afresh.
TEST(LineSplitterTest, LongLineEndingInItsArrivalIsTakenWhole) {
  LineSplitter splitter("\r", std::chrono::milliseconds(0));
  std::vector<Line> lines;
  splitter.Feed(std::string(40000, 'L') + "\rnext", {}, kT0, &lines);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].bytes, std::string(40000, 'L'));
  EXPECT_EQ(splitter.partial(), "next");
}

// A timeout of T takes the partial line T ms after the last arrival, to the
// millisecond, whatever T is: the old 100 ms tick rounded 10 ms up to 200.
TEST(LineSplitterTest, TimeoutTakesThePartialLineExactlyTAfterTheLastArrival) {
  for (const int64_t timeout : {1, 10, 99, 250, 2000, 2000000001}) {
    SCOPED_TRACE(timeout);
    const ms t(timeout);
    LineSplitter splitter("\r", t);
    std::vector<Line> lines;
    splitter.Feed("AB", {}, kT0, &lines);
    EXPECT_EQ(splitter.TimeoutDeadline(), kT0 + t);
    Line line;
    EXPECT_FALSE(splitter.TakeTimedOut(kT0 + t - ms(1), &line));
    ASSERT_TRUE(splitter.TakeTimedOut(kT0 + t, &line));
    EXPECT_EQ(line.bytes, "AB");
    EXPECT_EQ(splitter.partial(), "");
    // Nothing left to take, and nothing timed.
    EXPECT_EQ(splitter.TimeoutDeadline(), std::nullopt);
    EXPECT_FALSE(splitter.TakeTimedOut(kT0 + 2 * t, &line));
  }
}

// The lines with their delimiters are taken on arrival; the timeout gets
// only the tail after the last delimiter, and each arrival, even half a
// delimiter, moves the deadline on.
TEST(LineSplitterTest, TimeoutTakesOnlyTheTailAfterTheLastDelimiter) {
  LineSplitter splitter("\r\n", ms(250));
  std::vector<Line> lines;
  splitter.Feed("L1\r\nL2\r\nPA", {}, kT0, &lines);
  EXPECT_EQ(Texts(lines), (std::vector<std::string>{"L1", "L2"}));
  Line line;
  EXPECT_FALSE(splitter.TakeTimedOut(kT0 + ms(200), &line));
  splitter.Feed("RT\r", {}, kT0 + ms(200), &lines);  // half a delimiter: still the partial line
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_EQ(splitter.TimeoutDeadline(), kT0 + ms(450));
  EXPECT_FALSE(splitter.TakeTimedOut(kT0 + ms(449), &line));
  ASSERT_TRUE(splitter.TakeTimedOut(kT0 + ms(450), &line));
  EXPECT_EQ(line.bytes, "PART\r");
  EXPECT_EQ(splitter.partial(), "");

  // A line that ends with its arrival leaves nothing to time.
  splitter.Feed("X\r\n", {}, kT0 + ms(500), &lines);
  EXPECT_EQ(splitter.TimeoutDeadline(), std::nullopt);
}

TEST(LineSplitterTest, NoTimeoutWhenItIsZeroOrNegative) {
  for (const int64_t timeout : {0, -100}) {
    SCOPED_TRACE(timeout);
    LineSplitter splitter("\r", ms(timeout));
    std::vector<Line> lines;
    splitter.Feed("AB", {}, kT0, &lines);
    EXPECT_EQ(splitter.TimeoutDeadline(), std::nullopt);
    Line line;
    ASSERT_FALSE(splitter.TakeTimedOut(kT0 + std::chrono::hours(24 * 365), &line));
    EXPECT_EQ(splitter.partial(), "AB");
  }
}

TEST(LineSplitterTest, DropForgetsThePartialLine) {
  LineSplitter splitter("\r", std::chrono::milliseconds(100));
  std::vector<Line> lines;
  splitter.Feed("PARTIAL-", {}, kT0, &lines);
  splitter.Drop();
  EXPECT_EQ(splitter.partial(), "");
  EXPECT_EQ(splitter.TimeoutDeadline(), std::nullopt);
  Line line;
  EXPECT_FALSE(splitter.TakeTimedOut(kT0 + ms(1000), &line));
  splitter.Feed("REST\r", {}, kT0, &lines);
  EXPECT_EQ(Texts(lines), std::vector<std::string>{"REST"});
}

// Each line carries the time its first byte arrived: the first arrival's
// time for a line spread over several, the present arrival's for every line
// that begins in it, also when the line is taken by the timeout.
TEST(LineSplitterTest, EachLineCarriesItsFirstBytesTime) {
  const LocalTime t1{2026, 12, 12, 23, 59, 59, 950, 60};
  const LocalTime t2{2026, 12, 13, 0, 0, 0, 50, 60};
  const LocalTime t3{2026, 12, 13, 0, 0, 1, 0, 60};
  const LocalTime t4{2026, 12, 13, 0, 0, 2, 0, 60};
  LineSplitter splitter("\r\n", std::chrono::milliseconds(100));
  std::vector<Line> lines;
  splitter.Feed("AB\r", t1, kT0, &lines);
  splitter.Feed("\nC", t2, kT0, &lines);  // AB ends here; C begins here
  splitter.Feed("D\r\nE\r\n", t3, kT0, &lines);
  splitter.Feed("F", t4, kT0, &lines);
  splitter.Feed("G", t1, kT0, &lines);  // the clock set back: F's time stays
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].bytes, "AB");
  EXPECT_EQ(lines[0].arrived, t1);
  EXPECT_EQ(lines[1].bytes, "CD");
  EXPECT_EQ(lines[1].arrived, t2);
  EXPECT_EQ(lines[2].bytes, "E");
  EXPECT_EQ(lines[2].arrived, t3);
  Line line;
  ASSERT_TRUE(splitter.TakeTimedOut(kT0 + ms(100), &line));
  EXPECT_EQ(line.bytes, "FG");
  EXPECT_EQ(line.arrived, t4);

  // After the timeout (and after a drop) the next byte starts a new time.
  splitter.Feed("H", t2, kT0, &lines);
  splitter.Drop();
  splitter.Feed("I\r\n", t3, kT0, &lines);
  EXPECT_EQ(lines.back().bytes, "I");
  EXPECT_EQ(lines.back().arrived, t3);

  // Asked for the newest line only: the same times.
  LineSplitter newest("\r\n", std::chrono::milliseconds(0));
  std::vector<Line> got;
  newest.Feed("AB\r", t1, kT0, &got, /*newest_only=*/true);
  newest.Feed("\nC", t2, kT0, &got, true);
  newest.Feed("D\r\n", t3, kT0, &got, true);
  newest.Feed("E\r\nF\r\n", t4, kT0, &got, true);
  ASSERT_EQ(Texts(got), (std::vector<std::string>{"AB", "CD", "F"}));
  EXPECT_EQ(got[0].arrived, t1);
  EXPECT_EQ(got[1].arrived, t2);
  EXPECT_EQ(got[2].arrived, t4);
}

}  // namespace
}  // namespace portlark
