// Values from lines: what a line says in numbers, and how it is read.
//
// A line's reading is taken once, on the logic's thread, by the ValueReader
// the program was built with: the first number of the line (FirstNumber,
// below), or what a pattern captures (values/pattern_reader.h, outside the
// core because it needs RE2). The line log, the MQTT publisher and the
// readings window then take the reading as it stands, so that each of them
// sees the same number and none reads the line again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace portlark {

// What one line says in numbers: at most one value, the unnamed one. It is
// a struct of its own so that named values (a sensor's temperature and
// humidity from one line) can join it without changing what passes a
// Reading along (the line log, the publisher, the window).
struct Reading {
  std::optional<double> value;

  bool empty() const { return !value.has_value(); }
  bool operator==(const Reading&) const = default;
};

// Takes a line's reading. Called for every line on the logic's thread: an
// implementation must take time linear in the line's length and must not
// throw.
class ValueReader {
 public:
  virtual ~ValueReader() = default;
  virtual Reading Read(std::string_view line) const = 0;
};

// The first number in `text`: an optional sign directly before it, digits,
// optionally a decimal point and digits (or a point and digits alone,
// ".5"), optionally an exponent ("e-3"), wherever it stands in the text
// ("+0116.27", "-12.5", "1.2e-3", "  7", "ST,GS,+0012.34 kg"). nullopt when
// the text holds no digit, or the number lies beyond the range of a double.
//
// The decimal comma. Many European instruments write "12,5 kg", and just as
// many lines are comma-separated fields ("12,5,7", "ST,GS,12"). A comma is
// the number's decimal comma only where the line cannot be read as fields:
//   - it follows the number's digits, which have no decimal point, and a
//     digit follows it;
//   - the digits after it are not followed by another "," or "." and a
//     digit ("12,5,7" and "1,234.5" are not decimal numbers);
//   - every comma in the line stands between two digits (one next to
//     anything else, as in "ST,GS,12,5" or "a, b", shows comma-separated
//     fields).
// So "12,5 kg" and "T 21,4 H 45,2" give 12.5 and 21.4; "12,5,7",
// "ST,GS,12,5" and "1,234.5" give 12, 12 and 1. A line of two whole numbers
// joined by one comma ("3,14") reads as a decimal comma: where that is wrong,
// ValuePattern says what the value is.
std::optional<double> FirstNumber(std::string_view text);

// The value as the line log and the broker carry it: a plain number with a
// point as decimal separator, never a comma or a thousands separator, in as
// few digits as read back to the same double ("12.5", "-0.0012", "7"). Below
// 1e-6 and from 1e15 on (in size) it takes an exponent ("1e-09", "2.5e+20"),
// which every spreadsheet and CSV reader also reads as a number.
std::string ValueText(double value);

// The reader of Values=1: each line's value is its first number.
class FirstNumberReader final : public ValueReader {
 public:
  Reading Read(std::string_view line) const override { return {FirstNumber(line)}; }
};

}  // namespace portlark
