// The values of a span of time (the last minute, the last day) as the
// readings window draws them, in memory that does not grow with the rate.
//
// The span is cut into a fixed number of columns of equal time, one per
// pixel column of the chart or so. Each column keeps:
//   - the statistics of every value that fell into it: count, mean, the sum
//     of squared deviations, minimum and maximum. Columns combine exactly
//     (Chan's pairwise formulas), so the statistics of the span are those of
//     all its values, not of the points drawn;
//   - the points to draw: every value while the column holds at most four,
//     then its first, lowest, highest and last value with their times. At a
//     slow rate every value is drawn (and saved); at a fast one the chart
//     still shows each column's full range.
// A day of 1000 values a second therefore costs what a quiet minute costs.
//
// The columns form a ring indexed by time (milliseconds since the epoch
// divided by the column's length), so a value is placed in constant time, a
// value older than the ring is dropped, and nothing needs moving as time
// passes: a slot holding an older column than the one a value belongs to is
// simply reused. Values may come in any order (the line log read back while
// new values arrive); Merge joins two spans of the same shape.
//
// Plain data, no clock: the caller says what "now" is.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace portlark {

struct ValuePoint {
  int64_t ms = 0;  // milliseconds since the epoch (UTC)
  double value = 0;
  bool operator==(const ValuePoint&) const = default;
};

// Count, mean, spread and range of a set of values, combinable.
struct ValueStats {
  int64_t count = 0;
  double mean = 0;
  double m2 = 0;  // sum of squared deviations from the mean
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();

  void Add(double value);
  void Merge(const ValueStats& other);
  // The sample standard deviation (n - 1 in the denominator); 0 for fewer
  // than two values.
  double StandardDeviation() const;
};

class ReadingSpan {
 public:
  // `span` is cut into `columns` columns; span / columns should be a whole
  // number of milliseconds.
  ReadingSpan(std::chrono::milliseconds span, int columns);

  std::chrono::milliseconds span() const { return span_; }

  void Add(int64_t ms, double value);
  // Takes in every value of `other`, a span of the same shape.
  void Merge(const ReadingSpan& other);

  // The first millisecond of the span that ends with the column holding
  // `now_ms`.
  int64_t StartMs(int64_t now_ms) const;
  // The statistics of every value in that span.
  ValueStats Stats(int64_t now_ms) const;
  // Its points, oldest first, at most four per column.
  void Points(int64_t now_ms, std::vector<ValuePoint>* points) const;

  // Bytes held, which stays what the constructor allocated.
  size_t MemoryBytes() const { return columns_.capacity() * sizeof(Column); }

 private:
  static constexpr int64_t kUnused = std::numeric_limits<int64_t>::min();

  struct Column {
    int64_t index = kUnused;  // the column of time this slot holds
    ValueStats stats;
    // Up to four values as they came; once reduced: the first, the lowest,
    // the highest and the last.
    std::array<ValuePoint, 4> points{};
    uint8_t held = 0;  // values in `points` while not reduced
    bool reduced = false;

    void Reset(int64_t new_index);
    void AddPoint(const ValuePoint& p);
    void Reduce();
    void Absorb(const Column& other);
  };

  int64_t IndexOf(int64_t ms) const;
  // The slot for column `index`, emptied for it when it held an older one;
  // null when it holds a newer one (the value is older than the ring).
  Column* SlotFor(int64_t index);
  const Column* Find(int64_t index) const;

  std::chrono::milliseconds span_;
  int64_t column_ms_;
  std::vector<Column> columns_;
};

}  // namespace portlark
