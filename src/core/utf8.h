// UTF-8 as the bytes an instrument or a settings file brings: valid sequences
// are told from everything else (overlong forms, surrogates, values past
// U+10FFFF, cut sequences), so that each caller can decide what a byte that
// is not UTF-8 means (Latin-1, for the window and the discovery config).
#pragma once

#include <cstddef>
#include <string_view>

namespace portlark {

// The length of the valid UTF-8 sequence at the start of `bytes` (not
// empty), with its code point in *code when `code` is given; 0 when the
// first byte does not start one.
size_t Utf8Sequence(std::string_view bytes, char32_t* code = nullptr);

}  // namespace portlark
