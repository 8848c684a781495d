// What the simulated instrument sends, piece by piece, and how the pieces are
// spaced in time. Plain computation: the same options and seed give the same
// bytes, whether they go to a pseudo-terminal or to --dump.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "sim_options.h"

namespace portlark::sim {

using Seconds = std::chrono::duration<double>;

class Source {
 public:
  virtual ~Source() = default;
  // Appends the next piece to `out`; false (and `out` unchanged) once the
  // run's output is complete. A piece is one line, or one chunk of bytes.
  virtual bool Next(std::string& out) = 0;
  // How long after a piece of `bytes` bytes the next one is due; zero runs
  // flat out.
  virtual Seconds Pace(std::size_t bytes) const = 0;
};

// The stream of random bytes: each 64-bit draw of std::mt19937_64, low byte
// first. Leftover bytes of a draw carry over to the next call, so the stream
// does not depend on how it is cut into pieces.
class RandomBytes {
 public:
  explicit RandomBytes(std::uint64_t seed) : engine_(seed) {}
  void Append(std::size_t n, std::string& out);

 private:
  std::mt19937_64 engine_;
  std::uint64_t word_ = 0;
  int left_in_word_ = 0;  // bytes of word_ not sent yet
};

// A weighing scale's reading. Values are kept in hundredths so that the text
// never depends on floating-point rounding.
class ScaleReading {
 public:
  explicit ScaleReading(std::uint64_t seed);
  // "ST,GS,+0012.34 kg" (no line end): status, sign, 4+2 digits, unit.
  std::string Next();

 private:
  std::int64_t NewLoad();

  std::mt19937_64 engine_;
  std::int64_t value_ = 0;   // hundredths of a kg, as shown
  std::int64_t target_ = 0;  // where a load change settles
};

std::unique_ptr<Source> MakeSource(const Options& options);

}  // namespace portlark::sim
