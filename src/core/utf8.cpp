/*
 * Decodes one UTF-8 sequence. The lead byte's bit pattern gives the length, the value's first bits
 * and the smallest value that length may carry, and each continuation byte adds six bits. A cut
 * sequence, a bad continuation, an overlong form, a surrogate or a value above U+10FFFF gives 0.
 */
#include "core/utf8.h"

namespace portlark {

size_t Utf8Sequence(std::string_view bytes, char32_t* code) {
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  size_t length;
  char32_t value;
  char32_t least;  // smaller values are overlong forms
  if (b0 < 0x80) {
    length = 1, value = b0, least = 0;
  } else if ((b0 & 0xE0) == 0xC0) {
    length = 2, value = b0 & 0x1F, least = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, value = b0 & 0x0F, least = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, value = b0 & 0x07, least = 0x10000;
  } else {
    return 0;  // a continuation byte, or 0xF8 and above
  }
  if (bytes.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if ((b & 0xC0) != 0x80) return 0;
    value = (value << 6) | (b & 0x3F);
  }
  // For example, C0 80 decodes to 0, below least 0x80.
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  if (code != nullptr) *code = value;
  return length;
}

}  // namespace portlark
