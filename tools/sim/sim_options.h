// The simulated instrument's command line: what to send, how fast, where the
// link goes and when to stop. Parsing only; nothing here touches the OS.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim_status.h"

namespace portlark::sim {

enum class Mode { kScale, kRandom, kBurst };

// A line with an optional running number in it ("%n"). Escapes are decoded
// once, when the template is parsed, so a piece never holds a backslash
// sequence; only the counter is filled in per line.
class LineTemplate {
 public:
  // Decodes `text`: \r \n \t \\ \0 \xHH and, when `allow_counter`, %n (the
  // line number, from 1) and %% (a percent sign). Anything else after a
  // backslash or a percent sign is refused, so a typo does not go out as data.
  static SimStatus Parse(std::string_view text, bool allow_counter, LineTemplate& out);

  std::string Render(std::uint64_t number) const;
  bool empty() const { return pieces_.empty(); }

 private:
  struct Piece {
    std::string literal;   // sent as it stands
    bool counter = false;  // when true, the line number stands here instead
  };

  std::string& Literal();  // the literal piece at the end, made when missing
  static SimStatus DecodeEscape(std::string_view text, std::size_t& i, std::string& out);
  static SimStatus DecodePercent(std::string_view text, std::size_t& i, LineTemplate& out);

  std::vector<Piece> pieces_;
};

struct Options {
  Mode mode = Mode::kScale;
  std::string link = "portlark-sim.tty";  // relative paths land in the current folder
  std::optional<double> rate;             // per mode, see DefaultRate()
  std::optional<LineTemplate> line;       // replaces the scale reading
  LineTemplate eol;                       // after every line; "\r\n" unless --eol says otherwise
  std::optional<std::uint64_t> count;     // lines (scale) or bytes (random)
  std::uint64_t burst_bytes = 1024 * 1024;
  std::size_t chunk = 64;  // random mode: pieces are 1..chunk bytes long
  std::uint64_t seed = 1;
  std::optional<double> duration;  // seconds
  double linger = 0.5;             // seconds without progress before giving up on the reader
  bool exit_after = false;
  bool dump = false;
  bool help = false;

  double DefaultRate() const { return mode == Mode::kRandom ? 1000.0 : 5.0; }
  double Rate() const { return rate.value_or(DefaultRate()); }
  // True when the run's output has an end of its own (so --dump and
  // --exit-after make sense).
  bool Finite() const { return mode == Mode::kBurst || count.has_value(); }
};

// Parses argv[1..]. On failure `out` is partly filled and must not be used.
SimStatus ParseOptions(int argc, const char* const* argv, Options& out);

const char* HelpText();

}  // namespace portlark::sim
