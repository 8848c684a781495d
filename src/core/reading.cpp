/*
 * Finds the first number in a line of text and turns a double back into text. FirstNumber scans to
 * the first digit, or a point before a digit, and copies the sign, digits, fraction and exponent
 * into a plain string for std::from_chars. IsDecimalComma decides whether a comma stands for the
 * point. ValueText picks fixed or scientific notation by the value's size.
 */
#include "core/reading.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace portlark {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Past the digits that start at `at`.
size_t DigitsEnd(std::string_view text, size_t at) {
  while (at < text.size() && IsDigit(text[at])) ++at;
  return at;
}

bool DigitAt(std::string_view text, size_t at) {
  return at < text.size() && IsDigit(text[at]);
}

// Whether the comma at `comma` (between the number's digits and a digit) is
// the number's decimal comma; the header says when it is.
bool IsDecimalComma(std::string_view text, size_t comma) {
  // Another ',' or '.' and a digit after the comma's digits means a list or a thousands separator.
  // For "1,234.5" the comma is at 1, its digits end at 5 and "." with "5" follows, so the number
  // stays 1.
  const size_t end = DigitsEnd(text, comma + 1);
  if (end < text.size() && (text[end] == ',' || text[end] == '.') && DigitAt(text, end + 1)) {
    return false;
  }
  for (size_t at = text.find(','); at != std::string_view::npos; at = text.find(',', at + 1)) {
    if (at == 0 || !IsDigit(text[at - 1]) || !DigitAt(text, at + 1)) return false;
  }
  return true;
}

}  // namespace

std::optional<double> FirstNumber(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && !IsDigit(text[start]) &&
         !(text[start] == '.' && DigitAt(text, start + 1))) {
    ++start;
  }
  if (start == text.size()) return std::nullopt;

  // The number as from_chars reads it: no "+", a point for the comma.
  std::string number;
  // Only a '-' directly before the first digit is copied, since from_chars takes no '+'.
  // "+0116.27" becomes "0116.27" and reads 116.27.
  if (start > 0 && text[start - 1] == '-') number += '-';
  const size_t int_end = DigitsEnd(text, start);
  number.append(text.substr(start, int_end - start));
  size_t end = int_end;
  // A point counts only with a digit after it, so "7." reads 7. The comma branch also needs digits
  // before the comma (end > start), so ",5" is never a decimal comma.
  if (end < text.size() && text[end] == '.' && DigitAt(text, end + 1)) {
    end = DigitsEnd(text, end + 1);
    number += '.';
    number.append(text.substr(int_end + 1, end - int_end - 1));
  } else if (end > start && end < text.size() && text[end] == ',' && DigitAt(text, end + 1) &&
             IsDecimalComma(text, end)) {
    end = DigitsEnd(text, end + 1);
    number += '.';
    number.append(text.substr(int_end + 1, end - int_end - 1));
  }
  // The exponent is taken only when digits follow the 'e' and its sign. "1.2e-3" becomes "1.2e-3",
  // while "3e" or "5 eggs" keep no exponent.
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    size_t digits = end + 1;
    if (digits < text.size() && (text[digits] == '+' || text[digits] == '-')) ++digits;
    if (DigitAt(text, digits)) {
      number += 'e';
      number.append(text.substr(end + 1, DigitsEnd(text, digits) - end - 1));
    }
  }
  double value = 0;
  const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string ValueText(double value) {
  if (value == 0) value = 0;  // no "-0"
  char buf[64];
  const double size = std::fabs(value);
  // Without a precision, to_chars gives the shortest text that reads back to the same double.
  // 0.0000005 is below 1e-6 and prints "5e-07"; 12.5 prints "12.5".
  const auto format = size == 0 || (size >= 1e-6 && size < 1e15) ? std::chars_format::fixed
                                                                 : std::chars_format::scientific;
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, format);
  if (ec != std::errc()) return std::string();
  return std::string(buf, end);
}

}  // namespace portlark
