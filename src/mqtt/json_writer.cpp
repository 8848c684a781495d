/*
 * Builds JSON text by appending to one string. Open, Key and String first call Separate, which
 * adds a comma only when after_value_ says a value or closed bracket came last; Close and String
 * set it, and Open and Key clear it. Quoted decides once whether the whole text is UTF-8, then
 * escapes byte by byte.
 */
#include "mqtt/json_writer.h"

#include <cstdio>

#include "core/utf8.h"

namespace portlark {

namespace {

bool IsUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    // A zero length marks an invalid sequence; empty text counts as valid.
    const size_t n = Utf8Sequence(text.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace

JsonWriter& JsonWriter::Open(char bracket) {
  Separate();
  text_ += bracket;
  after_value_ = false;
  return *this;
}

JsonWriter& JsonWriter::Close(char bracket) {
  text_ += bracket;
  after_value_ = true;
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view name) {
  Separate();
  text_ += Quoted(name);
  text_ += ':';
  after_value_ = false;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view text) {
  Separate();
  text_ += Quoted(text);
  after_value_ = true;
  return *this;
}

void JsonWriter::Separate() {
  if (after_value_) text_ += ',';
}

std::string JsonWriter::Quoted(std::string_view text) {
  const bool utf8 = IsUtf8(text);
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20 || (b >= 0x80 && !utf8)) {
      char escape[8];
      // Eight bytes hold the six characters and the terminating NUL.
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned int>(b));
      out += escape;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace portlark
