#include "core/int_rule.h"

#include <cstddef>

namespace portlark {
namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<int32_t> ParseHexDigits(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint32_t value = 0;
  int significant = 0;
  for (char c : digits) {
    const int d = HexDigitValue(c);
    if (d < 0) return std::nullopt;
    if (significant > 0 || d != 0) ++significant;
    if (significant > 8) return std::nullopt;
    value = (value << 4) | static_cast<uint32_t>(d);
  }
  // Reading the 32 bits as signed: the conversion is modular since C++20.
  return static_cast<int32_t>(value);
}

std::optional<int32_t> ParseDecimalDigits(std::string_view digits, bool negative) {
  if (digits.empty()) return std::nullopt;
  // The limit is one larger on the negative side. Accumulation stops growing
  // past it, so a text of any length cannot overflow the accumulator.
  const int64_t limit = negative ? 2147483648LL : 2147483647LL;
  int64_t value = 0;
  bool too_large = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    if (!too_large) {
      value = value * 10 + (c - '0');
      too_large = value > limit;
    }
  }
  if (too_large) return std::nullopt;
  return static_cast<int32_t>(negative ? -value : value);
}

}  // namespace

std::optional<int32_t> ParseInteger(std::string_view text) {
  size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(start);

  if (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X') return ParseHexDigits(rest.substr(1));
  if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    return ParseHexDigits(rest.substr(2));
  }
  if (rest[0] == '+' || rest[0] == '-') return ParseDecimalDigits(rest.substr(1), rest[0] == '-');
  return ParseDecimalDigits(rest, false);
}

}  // namespace portlark
