// The readings window's spans: statistics of every value in the span, not
// of the points drawn; at most four points a column, every value while a
// column holds no more; memory that does not grow with the values; and the
// same result whatever order the values come in.
#include "core/reading_span.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace portlark {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;

constexpr int64_t kStart = 1'780'000'000'000;  // some time in 2026, ms since the epoch

// Mean and sample standard deviation the plain two-pass way.
struct Reference {
  double mean = 0, sd = 0, min = 0, max = 0;
};
Reference ReferenceOf(const std::vector<double>& v) {
  Reference r;
  double sum = 0;
  for (const double x : v) sum += x;
  r.mean = sum / static_cast<double>(v.size());
  double squares = 0;
  for (const double x : v) squares += (x - r.mean) * (x - r.mean);
  r.sd = std::sqrt(squares / static_cast<double>(v.size() - 1));
  r.min = *std::min_element(v.begin(), v.end());
  r.max = *std::max_element(v.begin(), v.end());
  return r;
}

// 100,000 values of a scale near 1000 kg with small noise: a sum of squares
// in one pass would lose most digits of the spread here.
TEST(ReadingSpanTest, StatisticsOfTheSpanAreThoseOfEveryValueInIt) {
  ReadingSpan span(minutes(60), 600);
  std::mt19937_64 random(7);
  std::normal_distribution<double> noise(1000.0, 0.002);
  std::vector<double> inside;
  const int64_t now = kStart + 3'600'000;  // the span: the hour before
  const int64_t first = span.StartMs(now);
  for (int i = 0; i < 100'000; ++i) {
    const int64_t ms = first + i * 36;  // 36 ms apart: the whole hour
    const double v = noise(random);
    span.Add(ms, v);
    inside.push_back(v);
  }
  // Before the span: in the ring's memory no more, or never shown.
  span.Add(first - 10'000'000, 5.0);

  const ValueStats s = span.Stats(now);
  const Reference r = ReferenceOf(inside);
  EXPECT_EQ(s.count, 100'000);
  EXPECT_NEAR(s.mean, r.mean, 1e-9);
  EXPECT_NEAR(s.StandardDeviation(), r.sd, r.sd * 1e-9);
  EXPECT_EQ(s.min, r.min);
  EXPECT_EQ(s.max, r.max);

  // Far fewer points than values, each column's extremes among them.
  std::vector<ValuePoint> points;
  span.Points(now, &points);
  EXPECT_LE(points.size(), 4u * 600);
  EXPECT_GE(points.size(), 2u * 600);
  EXPECT_TRUE(std::is_sorted(points.begin(), points.end(),
                             [](const ValuePoint& a, const ValuePoint& b) { return a.ms < b.ms; }));
  const auto [low, high] = std::minmax_element(
      points.begin(), points.end(),
      [](const ValuePoint& a, const ValuePoint& b) { return a.value < b.value; });
  EXPECT_EQ(low->value, r.min);
  EXPECT_EQ(high->value, r.max);
}

TEST(ReadingSpanTest, ASlowStreamKeepsEveryValueAndTheSpanMovesOn) {
  ReadingSpan span(minutes(1), 600);  // 100 ms columns
  std::vector<ValuePoint> sent;
  for (int i = 0; i < 90; ++i) {  // one a second for 90 s: 3 or 4 a column at most
    const ValuePoint p{kStart + i * 1000, static_cast<double>(i % 7)};
    span.Add(p.ms, p.value);
    sent.push_back(p);
  }
  const int64_t now = sent.back().ms;
  std::vector<ValuePoint> points;
  span.Points(now, &points);
  // The last minute's values, all of them; the first 30 s have left.
  const std::vector<ValuePoint> last_minute(sent.end() - 60, sent.end());
  EXPECT_EQ(points, last_minute);
  EXPECT_EQ(span.Stats(now).count, 60);
  EXPECT_EQ(span.Stats(now + 61'000).count, 0);
}

TEST(ReadingSpanTest, AFullColumnKeepsItsFirstLowestHighestAndLast) {
  ReadingSpan span(minutes(1), 600);
  const int64_t column = (kStart / 100) * 100;
  const double values[] = {5, 9, 1, 7, 3, 8, 2, 6};
  for (int i = 0; i < 8; ++i) span.Add(column + i * 10, values[i]);
  std::vector<ValuePoint> points;
  span.Points(column, &points);
  EXPECT_EQ(points, (std::vector<ValuePoint>{
                        {column, 5}, {column + 10, 9}, {column + 20, 1}, {column + 70, 6}}));
}

// The line log read back after live values have come: merged, the spans
// are what one span fed everything in time order would be.
TEST(ReadingSpanTest, MergingInAnyOrderGivesTheSameSpan) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> value(-50, 50);
  ReadingSpan all(minutes(10), 600);
  ReadingSpan older(minutes(10), 600);
  ReadingSpan newer(minutes(10), 600);
  std::vector<ValuePoint> sent;
  for (int i = 0; i < 20'000; ++i) sent.push_back({kStart + i * 37, value(random)});
  for (const ValuePoint& p : sent) all.Add(p.ms, p.value);
  for (size_t i = 0; i < sent.size(); ++i) {
    (i < sent.size() / 2 ? older : newer).Add(sent[i].ms, sent[i].value);
  }
  newer.Merge(older);
  const int64_t now = sent.back().ms;
  std::vector<ValuePoint> want, got;
  all.Points(now, &want);
  newer.Points(now, &got);
  EXPECT_EQ(got, want);
  EXPECT_EQ(newer.Stats(now).count, all.Stats(now).count);
  EXPECT_NEAR(newer.Stats(now).mean, all.Stats(now).mean, 1e-9);
  EXPECT_NEAR(newer.Stats(now).StandardDeviation(), all.Stats(now).StandardDeviation(), 1e-9);
}

// A day at 1000 values a second costs what the first minute cost.
TEST(ReadingSpanTest, MemoryDoesNotGrowWithTheValues) {
  ReadingSpan span(std::chrono::hours(24), 600);
  const size_t at_start = span.MemoryBytes();
  std::vector<ValuePoint> points;
  for (int i = 0; i < 1'000'000; ++i) span.Add(kStart + i, std::sin(i * 0.001));
  span.Points(kStart + 1'000'000, &points);
  EXPECT_EQ(span.MemoryBytes(), at_start);
  EXPECT_LE(at_start, 100u * 1024);
  EXPECT_LE(points.size(), 4u * 600);
}

}  // namespace
}  // namespace portlark
