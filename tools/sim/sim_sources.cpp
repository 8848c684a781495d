#include "sim_sources.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace portlark::sim {

namespace {

constexpr std::int64_t kMaxReading = 999999;  // 9999.99 kg: the 4+2 digits are full
constexpr std::size_t kBurstPiece = 64 * 1024;
// Random mode draws its piece lengths from a second engine, so that its bytes
// are the same stream as a burst's with the same seed.
constexpr std::uint64_t kLengthSeedMix = 0x9E3779B97F4A7C15ull;

bool OneIn(std::mt19937_64& engine, std::uint64_t n) {
  return engine() % n == 0;
}

// Scale readings or --line text, one line per piece, at `rate` lines per second.
class LineSource final : public Source {
 public:
  explicit LineSource(const Options& o)
      : template_(o.line),
        eol_(o.eol.Render(0)),
        count_(o.count),
        scale_(o.seed),
        period_(1.0 / o.Rate()) {}

  bool Next(std::string& out) override {
    if (count_ && sent_ >= *count_) return false;
    ++sent_;
    out += template_ ? template_->Render(sent_) : scale_.Next();
    out += eol_;
    return true;
  }
  Seconds Pace(std::size_t) const override { return period_; }

 private:
  std::optional<LineTemplate> template_;
  std::string eol_;
  std::optional<std::uint64_t> count_;
  ScaleReading scale_;
  Seconds period_;
  std::uint64_t sent_ = 0;
};

// Random bytes in pieces of random length, `rate` bytes per second on average.
class RandomSource final : public Source {
 public:
  explicit RandomSource(const Options& o)
      : bytes_(o.seed),
        lengths_(o.seed ^ kLengthSeedMix),
        chunk_(o.chunk),
        count_(o.count),
        rate_(o.Rate()) {}

  bool Next(std::string& out) override {
    std::size_t n = 1 + static_cast<std::size_t>(lengths_() % chunk_);
    if (count_) {
      if (sent_ >= *count_) return false;
      n = static_cast<std::size_t>(std::min<std::uint64_t>(n, *count_ - sent_));
    }
    bytes_.Append(n, out);
    sent_ += n;
    return true;
  }
  Seconds Pace(std::size_t bytes) const override {
    return Seconds(static_cast<double>(bytes) / rate_);
  }

 private:
  RandomBytes bytes_;
  std::mt19937_64 lengths_;
  std::size_t chunk_;
  std::optional<std::uint64_t> count_;
  double rate_;
  std::uint64_t sent_ = 0;
};

// A fixed amount of random bytes, as fast as they are taken.
class BurstSource final : public Source {
 public:
  explicit BurstSource(const Options& o) : bytes_(o.seed), left_(o.burst_bytes) {}

  bool Next(std::string& out) override {
    if (left_ == 0) return false;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, kBurstPiece));
    bytes_.Append(n, out);
    left_ -= n;
    return true;
  }
  Seconds Pace(std::size_t) const override { return Seconds(0); }

 private:
  RandomBytes bytes_;
  std::uint64_t left_;
};

}  // namespace

void RandomBytes::Append(std::size_t n, std::string& out) {
  out.reserve(out.size() + n);
  for (std::size_t i = 0; i < n; ++i) {
    if (left_in_word_ == 0) {
      word_ = engine_();
      left_in_word_ = 8;
    }
    out += static_cast<char>(word_ & 0xFF);
    word_ >>= 8;
    --left_in_word_;
  }
}

ScaleReading::ScaleReading(std::uint64_t seed) : engine_(seed) {
  target_ = value_ = 100 + static_cast<std::int64_t>(engine_() % 50000);
}

std::int64_t ScaleReading::NewLoad() {
  if (OneIn(engine_, 10)) return 0;  // taken off the scale
  return static_cast<std::int64_t>(engine_() % 50001);
}

std::string ScaleReading::Next() {
  const bool settling = value_ != target_;
  if (settling) {
    // Close half the gap per reading, the way a damped scale homes in.
    const std::int64_t gap = target_ - value_;
    value_ = std::llabs(gap) <= 2 ? target_ : value_ + gap / 2;
  } else if (OneIn(engine_, 100)) {
    target_ = NewLoad();
  } else if (OneIn(engine_, 4)) {
    // Creep by a hundredth, either way; an empty scale may read -0000.01.
    value_ += OneIn(engine_, 2) ? 1 : -1;
    target_ = value_;
  }
  value_ = std::clamp(value_, -kMaxReading, kMaxReading);
  target_ = std::clamp(target_, -kMaxReading, kMaxReading);

  const std::int64_t magnitude = std::llabs(value_);
  char text[32];
  std::snprintf(text, sizeof text, "%s,GS,%c%04lld.%02lld kg", settling ? "US" : "ST",
                value_ < 0 ? '-' : '+', static_cast<long long>(magnitude / 100),
                static_cast<long long>(magnitude % 100));
  return text;
}

std::unique_ptr<Source> MakeSource(const Options& options) {
  switch (options.mode) {
    case Mode::kRandom:
      return std::make_unique<RandomSource>(options);
    case Mode::kBurst:
      return std::make_unique<BurstSource>(options);
    case Mode::kScale:
      break;
  }
  return std::make_unique<LineSource>(options);
}

}  // namespace portlark::sim
