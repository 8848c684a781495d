/*
 * Keeps each time column's statistics and drawing points in a fixed ring of slots. Add turns a
 * time into a column index, and SlotFor finds or recycles that index's slot before the column's
 * ValueStats and points take the value. Stats and Points walk the span's indices up to the one
 * holding now. Merge goes through the same SlotFor path for each column of the other span.
 */
#include "core/reading_span.h"

#include <algorithm>
#include <cmath>

namespace portlark {

// Welford's update, traced with 2 then 4. After 2: count 1, mean 2, m2 0. After 4: delta 2, mean
// 3, m2 += 2 * (4 - 3) = 2. The standard deviation is then sqrt(2 / 1), about 1.41.
void ValueStats::Add(double value) {
  ++count;
  const double delta = value - mean;
  mean += delta / static_cast<double>(count);
  m2 += delta * (value - mean);
  min = std::min(min, value);
  max = std::max(max, value);
}

void ValueStats::Merge(const ValueStats& other) {
  if (other.count == 0) return;
  if (count == 0) {
    *this = other;
    return;
  }
  const double n = static_cast<double>(count);
  const double m = static_cast<double>(other.count);
  const double delta = other.mean - mean;
  count += other.count;
  mean += delta * m / (n + m);
  // Traced with {2} (mean 2, m2 0) merged with {4}: delta is 2, mean 2 + 2 * 1 / 2 = 3, and m2 = 0
  // + 4 * 1 * 1 / 2 = 2. That matches adding both values one by one.
  m2 += other.m2 + delta * delta * n * m / (n + m);
  min = std::min(min, other.min);
  max = std::max(max, other.max);
}

double ValueStats::StandardDeviation() const {
  if (count < 2) return 0;
  return std::sqrt(std::max(0.0, m2) / static_cast<double>(count - 1));
}

void ReadingSpan::Column::Reset(int64_t new_index) {
  *this = Column();
  index = new_index;
}

// Ties keep what came first, so a steady value's first and lowest point is
// its first arrival.
void ReadingSpan::Column::AddPoint(const ValuePoint& p) {
  // Up to four values are kept as they came. The fifth triggers Reduce, which folds the four held
  // values into first, lowest, highest and last, and then this one is folded in below.
  if (!reduced) {
    if (held < points.size()) {
      points[held++] = p;
      return;
    }
    Reduce();
  }
  ValuePoint& first = points[0];
  ValuePoint& low = points[1];
  ValuePoint& high = points[2];
  ValuePoint& last = points[3];
  if (p.ms < first.ms) first = p;
  if (p.value < low.value) low = p;
  if (p.value > high.value) high = p;
  if (p.ms >= last.ms) last = p;
}

void ReadingSpan::Column::Reduce() {
  if (reduced) return;
  const std::array<ValuePoint, 4> raw = points;
  const int n = held;
  reduced = true;
  held = 0;
  if (n == 0) {
    // Nothing to reduce from: the first point added sets all four.
    points.fill(
        ValuePoint{std::numeric_limits<int64_t>::max(), std::numeric_limits<double>::infinity()});
    // After the fill, high's value and last's time are turned into their minimums, so the first
    // real point replaces all four.
    points[2].value = -std::numeric_limits<double>::infinity();
    points[3].ms = std::numeric_limits<int64_t>::min();
    return;
  }
  points = {raw[0], raw[0], raw[0], raw[0]};
  for (int i = 1; i < n; ++i) AddPoint(raw[i]);
}

void ReadingSpan::Column::Absorb(const Column& other) {
  stats.Merge(other.stats);
  // A reduced column's four points include the first, lowest, highest and last of its values.
  // Folding in just those gives the same four as folding in every value.
  if (other.reduced) {
    Reduce();
    for (const ValuePoint& p : other.points) AddPoint(p);
  } else {
    for (int i = 0; i < other.held; ++i) AddPoint(other.points[i]);
  }
}

ReadingSpan::ReadingSpan(std::chrono::milliseconds span, int columns)
    : span_(span),
      column_ms_(std::max<int64_t>(1, span.count() / std::max(1, columns))),
      columns_(static_cast<size_t>(std::max(1, columns))) {}

int64_t ReadingSpan::IndexOf(int64_t ms) const {
  // Rounded down, also before 1970.
  return ms >= 0 ? ms / column_ms_ : -((-ms + column_ms_ - 1) / column_ms_);
}

ReadingSpan::Column* ReadingSpan::SlotFor(int64_t index) {
  const auto n = static_cast<int64_t>(columns_.size());
  // Adding n before the second % keeps negative indices in range. With 600 slots, index -1 maps to
  // slot 599.
  Column& slot = columns_[static_cast<size_t>(((index % n) + n) % n)];
  if (slot.index == index) return &slot;
  // A newer index in the slot means this value lies a whole ring or more behind a value already
  // placed, so it is dropped. An older index, or kUnused, is cleared and reused.
  if (slot.index != kUnused && slot.index > index) return nullptr;
  slot.Reset(index);
  return &slot;
}

const ReadingSpan::Column* ReadingSpan::Find(int64_t index) const {
  const auto n = static_cast<int64_t>(columns_.size());
  const Column& slot = columns_[static_cast<size_t>(((index % n) + n) % n)];
  return slot.index == index ? &slot : nullptr;
}

void ReadingSpan::Add(int64_t ms, double value) {
  Column* column = SlotFor(IndexOf(ms));
  if (column == nullptr) return;
  column->stats.Add(value);
  column->AddPoint({ms, value});
}

void ReadingSpan::Merge(const ReadingSpan& other) {
  if (other.column_ms_ != column_ms_ || other.columns_.size() != columns_.size()) return;
  for (const Column& theirs : other.columns_) {
    if (theirs.index == kUnused || theirs.stats.count == 0) continue;
    if (Column* ours = SlotFor(theirs.index)) ours->Absorb(theirs);
  }
}

int64_t ReadingSpan::StartMs(int64_t now_ms) const {
  // Traced with 600 columns of 100 ms and now 1234 ms, which falls in index 12. Start is (12 -
  // 599) * 100 = -58700, exactly 60 s before the end of now's column.
  return (IndexOf(now_ms) - static_cast<int64_t>(columns_.size()) + 1) * column_ms_;
}

ValueStats ReadingSpan::Stats(int64_t now_ms) const {
  ValueStats stats;
  const int64_t last = IndexOf(now_ms);
  for (int64_t index = last - static_cast<int64_t>(columns_.size()) + 1; index <= last; ++index) {
    if (const Column* column = Find(index)) stats.Merge(column->stats);
  }
  return stats;
}

void ReadingSpan::Points(int64_t now_ms, std::vector<ValuePoint>* points) const {
  points->clear();
  const int64_t last = IndexOf(now_ms);
  for (int64_t index = last - static_cast<int64_t>(columns_.size()) + 1; index <= last; ++index) {
    const Column* column = Find(index);
    if (column == nullptr || column->stats.count == 0) continue;
    const size_t from = points->size();
    const int n = column->reduced ? 4 : column->held;
    points->insert(points->end(), column->points.begin(), column->points.begin() + n);
    std::stable_sort(points->begin() + static_cast<std::ptrdiff_t>(from), points->end(),
                     [](const ValuePoint& a, const ValuePoint& b) { return a.ms < b.ms; });
    // A reduced column's first point is often its lowest or highest too.
    if (column->reduced) {
      // unique compares time and value together, so a point that is both first and lowest stays
      // once. Two different values at the same time both stay.
      points->erase(std::unique(points->begin() + static_cast<std::ptrdiff_t>(from), points->end()),
                    points->end());
    }
  }
}

}  // namespace portlark
