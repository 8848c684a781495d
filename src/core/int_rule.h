// The one rule by which every numeric and boolean setting is read. It is
// strict on purpose: a value it rejects silently takes the key's default, so
// "9600 baud" or "7.0" must not be half-read as a number.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace portlark {

// Reads `text` as a 32-bit signed integer, or rejects it (nullopt).
//
// Accepted, after any number of leading space characters (tabs are not
// skipped):
//   - decimal: an optional "+" or "-", then one or more digits 0-9 and
//     nothing after them; leading zeros keep it decimal ("007" is 7). The
//     value must lie in the 32-bit signed range: a larger one is rejected,
//     never clipped.
//   - hexadecimal: "$", "x", "X", "0x" or "0X", then one or more hex digits
//     in either case and nothing after them. No sign anywhere. At most eight
//     significant digits (leading zeros don't count); the 32 bits are read
//     as signed, so "$FFFFFFFF" is -1.
// Everything else is rejected: the empty text, blanks only, a sign or a
// prefix alone, a decimal point, a sign before a prefix, trailing characters
// (trailing blanks included).
std::optional<int32_t> ParseInteger(std::string_view text);

}  // namespace portlark
