/*
 * Turns the simulator's argv into an Options value, and decodes the line templates used for --line
 * and --eol. ParseOptions resets the options, sets the default end of line, and then walks the
 * arguments. A few bare flags are handled in place. Every other --name takes its value after '='
 * or from the next argument and goes to ApplyOption, which parses and stores it and records in a
 * Seen value which mode-bound options appeared. CheckCombination runs only once every argument is
 * taken, so options may come in any order and are judged against the final mode.
 */
#include "sim_options.h"

#include <charconv>
#include <cmath>
#include <string>

namespace portlark::sim {

namespace {

// Bytes per MiB, used to turn a fractional --mib into a whole byte count.
constexpr double kMiB = 1024.0 * 1024.0;

// Returns the value of one hex digit in either case, or -1 for anything else, including the '?'
// that DecodeEscape substitutes past the end of the text.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

SimStatus ParseUnsigned(std::string_view name, std::string_view text, std::uint64_t& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  // from_chars for an unsigned type takes no sign or spaces and reports values above 2^64-1 as an
  // error, so "-1", " 5" and "99999999999999999999" are refused. ptr != end refuses trailing text
  // such as "5k", and in that case `out` already holds the leading 5.
  if (text.empty() || ec != std::errc() || ptr != end) {
    return SimStatus::Error(std::string(name) + " wants a whole number, not \"" +
                            std::string(text) + "\"");
  }
  return SimStatus::Ok();
}

// Finite and above zero (or at least zero): rates, sizes and times below
// that mean nothing here.
SimStatus ParseNumber(std::string_view name, std::string_view text, bool zero_allowed,
                      double& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  // from_chars also reads "inf", "nan" and forms like "1e3"; isfinite turns away the first two.
  // "-0" parses to -0.0, which compares equal to 0, so it passes only where zero is allowed.
  const bool in_range = std::isfinite(out) && (out > 0 || (zero_allowed && out == 0));
  if (text.empty() || ec != std::errc() || ptr != end || !in_range) {
    return SimStatus::Error(std::string(name) + " wants a number " +
                            (zero_allowed ? "of 0 or more" : "above 0") + ", not \"" +
                            std::string(text) + "\"");
  }
  return SimStatus::Ok();
}

SimStatus ParsePositive(std::string_view name, std::string_view text, double& out) {
  return ParseNumber(name, text, /*zero_allowed=*/false, out);
}

// Matches are exact and case-sensitive, so "Scale" is refused.
SimStatus ParseMode(std::string_view text, Mode& out) {
  if (text == "scale") {
    out = Mode::kScale;
  } else if (text == "random") {
    out = Mode::kRandom;
  } else if (text == "burst") {
    out = Mode::kBurst;
  } else {
    return SimStatus::Error("--mode is scale, random or burst, not \"" + std::string(text) + "\"");
  }
  return SimStatus::Ok();
}

// Which options were given, for the checks that combine them.
struct Seen {
  bool line = false;
  bool size = false;  // --mib or --bytes
  // burst_bytes and chunk start with defaults that look the same as given values, so only these
  // flags tell CheckCombination that the option was actually given.
  bool chunk = false;
};

// A repeated option overwrites the earlier value. Any name not matched here, for example
// "--exit-after=1" (which the bare-flag test does not catch), ends at the unknown-option error.
SimStatus ApplyOption(std::string_view name, std::string_view value, Options& o, Seen& seen) {
  if (name == "--link") {
    // "--link=" yields an empty value, which is refused here rather than later at link creation.
    if (value.empty()) return SimStatus::Error("--link wants a path");
    o.link = std::string(value);
    return SimStatus::Ok();
  }
  if (name == "--mode") return ParseMode(value, o.mode);
  if (name == "--rate") {
    double rate = 0;
    SimStatus s = ParsePositive(name, value, rate);
    if (s.ok()) o.rate = rate;
    return s;
  }
  if (name == "--line") {
    seen.line = true;
    LineTemplate t;
    // allow_counter lets %n and %% through. The template is parsed into a local, so o.line gets a
    // value only when the whole text decodes.
    SimStatus s = LineTemplate::Parse(value, /*allow_counter=*/true, t);
    if (s.ok()) o.line = std::move(t);
    return s;
  }
  // Without the counter, '%' is kept as a literal character. An empty value gives a template with
  // no pieces, so lines end with nothing.
  if (name == "--eol") return LineTemplate::Parse(value, /*allow_counter=*/false, o.eol);
  if (name == "--count") {
    std::uint64_t n = 0;
    SimStatus s = ParseUnsigned(name, value, n);
    if (s.ok()) o.count = n;
    return s;
  }
  if (name == "--mib") {
    seen.size = true;
    double mib = 0;
    SimStatus s = ParsePositive(name, value, mib);
    // llround of mib * kMiB turns 1.5 into 1572864 bytes, while 0.0000001 gives 0.105 and rounds
    // to 0, which the next line refuses.
    if (s.ok()) o.burst_bytes = static_cast<std::uint64_t>(std::llround(mib * kMiB));
    if (s.ok() && o.burst_bytes == 0) s = SimStatus::Error("--mib is too small for one byte");
    return s;
  }
  if (name == "--bytes") {
    seen.size = true;
    SimStatus s = ParseUnsigned(name, value, o.burst_bytes);
    // 0 is a valid whole number, so it is refused here separately.
    if (s.ok() && o.burst_bytes == 0) s = SimStatus::Error("--bytes wants at least 1");
    return s;
  }
  if (name == "--chunk") {
    seen.chunk = true;
    std::uint64_t n = 0;
    SimStatus s = ParseUnsigned(name, value, n);
    // The range is checked before the narrowing cast. A chunk of 0 would make the random source's
    // length modulo divide by zero.
    if (s.ok() && (n == 0 || n > 65536)) s = SimStatus::Error("--chunk is 1 to 65536 bytes");
    if (s.ok()) o.chunk = static_cast<std::size_t>(n);
    return s;
  }
  // Any 64-bit value, including 0, is taken as a seed.
  if (name == "--seed") return ParseUnsigned(name, value, o.seed);
  if (name == "--duration") {
    double seconds = 0;
    SimStatus s = ParsePositive(name, value, seconds);
    if (s.ok()) o.duration = seconds;
    return s;
  }
  // A linger of 0 means closing without waiting for the reader.
  if (name == "--linger") return ParseNumber(name, value, /*zero_allowed=*/true, o.linger);
  return SimStatus::Error("unknown option " + std::string(name) + " (see --help)");
}

// These checks run in order, so the first match decides the error. For example, "--mode burst
// --count 5" fails the count check. The optional count tests has_value, so "--count 0" counts as
// given and also makes Finite() true for --exit-after and --dump.
SimStatus CheckCombination(const Options& o, const Seen& seen) {
  if (seen.line && o.mode != Mode::kScale) {
    return SimStatus::Error("--line belongs to --mode scale");
  }
  if (seen.size && o.mode != Mode::kBurst) {
    return SimStatus::Error("--mib and --bytes belong to --mode burst");
  }
  if (seen.chunk && o.mode != Mode::kRandom) {
    return SimStatus::Error("--chunk belongs to --mode random");
  }
  if (o.count && o.mode == Mode::kBurst) {
    return SimStatus::Error("--mode burst is sized with --mib or --bytes, not --count");
  }
  if (o.exit_after && !o.Finite()) {
    return SimStatus::Error("--exit-after needs an end: --count, or --mode burst");
  }
  if (o.dump && !o.Finite()) {
    return SimStatus::Error("--dump needs an end: --count, or --mode burst");
  }
  return SimStatus::Ok();
}

}  // namespace

// Clears any earlier pieces first, so parsing into a used template replaces it. Each character
// either starts an escape, starts a counter, or joins the last literal piece. The decoders leave
// `i` on the last character they consumed, and ++i steps past it. For example, "A%nB" gives the
// pieces "A", counter, "B", while empty text gives no pieces at all.
SimStatus LineTemplate::Parse(std::string_view text, bool allow_counter, LineTemplate& out) {
  out.pieces_.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    SimStatus s = SimStatus::Ok();
    if (text[i] == '\\') {
      s = DecodeEscape(text, i, out.Literal());
    } else if (text[i] == '%' && allow_counter) {
      s = DecodePercent(text, i, out);
    } else {
      out.Literal() += text[i];
    }
    if (!s.ok()) return s;
  }
  return SimStatus::Ok();
}

std::string& LineTemplate::Literal() {
  // A new piece is started after a counter piece so that text never lands in one. Consecutive
  // literal characters share a single piece.
  if (pieces_.empty() || pieces_.back().counter) pieces_.push_back({});
  return pieces_.back().literal;
}

// `i` is at the backslash; on success it is left at the escape's last character.
SimStatus LineTemplate::DecodeEscape(std::string_view text, std::size_t& i, std::string& out) {
  // '?' past the end matches neither an escape letter nor a hex digit, so a trailing backslash or
  // a short \x yields the error instead of an out-of-range read.
  const auto at = [text](std::size_t k) { return k < text.size() ? text[k] : '?'; };
  const char kind = at(i + 1);
  const std::string_view plain = "rnt0\\";
  // plain and decoded are paired by index ('r' to CR, '0' to NUL). The explicit length 5 is needed
  // because the embedded NUL would otherwise end the literal at three characters.
  const std::string_view decoded = std::string_view("\r\n\t\0\\", 5);
  if (const auto k = plain.find(kind); k != std::string_view::npos) {
    out += decoded[k];
    i += 1;
    return SimStatus::Ok();
  }
  if (kind == 'x') {
    const int hi = HexValue(at(i + 2));
    const int lo = HexValue(at(i + 3));
    if (hi >= 0 && lo >= 0) {
      // For example, "\x41" gives 4 * 16 + 1 = 65. Moving i by 3 leaves it on the second hex
      // digit.
      out += static_cast<char>(hi * 16 + lo);
      i += 3;
      return SimStatus::Ok();
    }
  }
  return SimStatus::Error("in \"" + std::string(text) +
                          "\": the escapes are \\r \\n \\t \\0 \\\\ \\xHH");
}

// `i` is at the percent sign; on success it is left at the next character.
SimStatus LineTemplate::DecodePercent(std::string_view text, std::size_t& i, LineTemplate& out) {
  // "%n" appends a counter piece directly, so "%n%n" gives two adjacent counters. A lone '%' at
  // the end reads as '?' and is refused.
  const char kind = i + 1 < text.size() ? text[i + 1] : '?';
  if (kind == 'n') {
    out.pieces_.push_back({"", true});
  } else if (kind == '%') {
    out.Literal() += '%';
  } else {
    return SimStatus::Error("in \"" + std::string(text) + "\": use %n or %%");
  }
  i += 1;
  return SimStatus::Ok();
}

// Each counter piece becomes the number in plain decimal with no padding. "A%nB" rendered with 12
// gives "A12B", and a template without counters ignores the number.
std::string LineTemplate::Render(std::uint64_t number) const {
  std::string line;
  for (const Piece& piece : pieces_) {
    line += piece.counter ? std::to_string(number) : piece.literal;
  }
  return line;
}

SimStatus ParseOptions(int argc, const char* const* argv, Options& out) {
  // Resetting first means a reused Options keeps nothing from an earlier parse. The default end of
  // line is decoded from its escaped form, giving CR LF.
  out = Options{};
  SimStatus s = LineTemplate::Parse("\\r\\n", false, out.eol);
  Seen seen;
  // argv[0] is skipped, and the loop stops at the first failed option.
  for (int i = 1; i < argc && s.ok(); ++i) {
    std::string_view arg = argv[i];
    // Help returns at once, skipping later arguments and CheckCombination. Because an error stops
    // the loop first, "--rate x --help" still fails, while "--help --rate x" shows help.
    if (arg == "--help" || arg == "-h") {
      out.help = true;
      return SimStatus::Ok();
    }
    if (arg == "--exit-after") {
      out.exit_after = true;
      continue;
    }
    if (arg == "--dump") {
      out.dump = true;
      continue;
    }
    if (!arg.starts_with("--"))
      return SimStatus::Error("unexpected argument \"" + std::string(arg) + "\"");
    std::string_view name = arg;
    std::string_view value;
    // The split is at the first '=', so "--line=a=b" gives the value "a=b".
    if (const auto eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    } else if (i + 1 < argc) {
      // Without '=', the next argument is taken as the value even when it starts with "--":
      // "--line --dump" sends the text "--dump".
      value = argv[++i];
    } else {
      return SimStatus::Error(std::string(name) + " wants a value");
    }
    s = ApplyOption(name, value, out, seen);
  }
  // Combinations are checked only after every argument has parsed.
  return s.ok() ? CheckCombination(out, seen) : s;
}

// A raw string literal, so the backslash escapes it shows are printed as typed. The pointer refers
// to static storage.
const char* HelpText() {
  return R"(Usage: portlark-sim [OPTIONS]

A simulated instrument for trying and testing Portlark without hardware. It
opens a pseudo-terminal, puts a symbolic link to its device at --link, and
sends to it what an instrument would send. Point Portlark at the link
(Device=/path/to/portlark-sim.tty in portlark.ini).

What to send:
  --mode scale      (default) lines like a weighing scale's:
                      ST,GS,+0012.34 kg\r\n
                    status ST (stable) or US (settling), sign, 4+2 digits,
                    unit; the value drifts and now and then moves to a new
                    load, settling over a few US lines.
  --mode random     random bytes (all 256 values), in pieces of 1 to --chunk
                    bytes.
  --mode burst      --mib (default 1) or --bytes of random bytes, as fast as
                    the pseudo-terminal takes them; then idle. The "done"
                    message gives the time from the first byte and the speed.
  --line TEXT       scale mode: send TEXT instead of the scale reading. %n is
                    the line number (from 1), %% a percent sign.
  --eol TEXT        what ends each line (default \r\n); may be empty.
                    TEXT in --line and --eol may hold \r \n \t \0 \\ \xHH.
  --seed N          seed of every random choice (default 1): the same seed
                    sends the same bytes. Random bytes are std::mt19937_64
                    seeded with N, each 64-bit draw sent low byte first; random
                    and burst modes with one seed send the same stream.

How fast and how much:
  --rate N          scale: lines per second (default 5); random: bytes per
                    second on average (default 1000). Fractions are allowed.
  --chunk N         random: longest piece in bytes (default 64, up to 65536).
  --count N         scale: stop sending after N lines; random: after N bytes.
  --mib N           burst: size in MiB (fractions allowed).
  --bytes N         burst: size in bytes.

When to stop:
  --duration S      exit after S seconds (fractions allowed).
  --exit-after      exit once --count or the burst is sent (and read; see
                    --linger) instead of idling.
  SIGINT, SIGTERM, SIGHUP exit cleanly: the link is removed, the
  pseudo-terminal closed, the exit code is 0. A second signal cuts the linger
  short.
  --linger S        before closing, wait for the reader to take what is still
                    queued; give up once it has taken nothing for S seconds
                    (default 0.5; 0 closes at once). Closing the pseudo-terminal
                    throws away whatever the reader has not read yet.

Where:
  --link PATH       the symbolic link to the device (default portlark-sim.tty
                    in the current folder). An existing link there is replaced
                    when it is stale or points to a pseudo-terminal; any other
                    file there is left alone and the simulator refuses to
                    start. On exit the link is removed if it still points to
                    this simulator's device.
  --dump            write the bytes the run would send to standard output
                    instead, at once and without a pseudo-terminal (needs
                    --count or --mode burst): the reference for a capture log.
  -h, --help        this text.

Output: when ready, one line "LINK -> DEVICE" on standard output (absolute
paths); messages and the closing count "portlark-sim: wrote N bytes" on
standard error. When the run's sending is complete it says
"portlark-sim: done, wrote N bytes".

Flow: the simulator keeps its device open itself, so Portlark may open and
close the link as often as it likes. Nothing is dropped: while nobody reads,
bytes wait in the pseudo-terminal (some 20 KiB) and are read at the next
open; once that is full the simulator waits, sending later rather than losing
a byte. After such a wait the schedule moves on: no rush of catch-up lines
follows. Only an end cuts a piece short: a line half written when the
linger gives up stays half written, and is not counted beyond what went out.

Exit codes: 0 after a clean end or a signal, 1 when the pseudo-terminal or the
link cannot be set up or fails, 2 for a wrong command line.
)";
}

}  // namespace portlark::sim
