// A JSON text written front to back (RFC 8259), for the few small documents
// Portlark publishes. Commas and colons are placed by the writer; the caller
// says what comes next in document order and never spells punctuation.
#pragma once

#include <string>
#include <string_view>

namespace portlark {

class JsonWriter final {
 public:
  JsonWriter& BeginObject() { return Open('{'); }
  JsonWriter& EndObject() { return Close('}'); }
  JsonWriter& BeginArray() { return Open('['); }
  JsonWriter& EndArray() { return Close(']'); }
  // An object member's name; its value is whatever is written next.
  JsonWriter& Key(std::string_view name);
  // A string value, escaped as Quoted does.
  JsonWriter& String(std::string_view text);

  const std::string& text() const { return text_; }

  // `text` as a JSON string, quotes included. Text that is valid UTF-8 is
  // kept as it is; text that is not (a unit typed in a Latin-1 editor) is
  // read as Latin-1, each byte from 0x80 up becoming \u0080..\u00ff, so that
  // the result is always valid JSON and a mistyped setting never garbles the
  // document around it. Only what RFC 8259 requires is escaped: the quote,
  // the backslash and the controls below 0x20 (as \u00XX, lower-case hex).
  static std::string Quoted(std::string_view text);

 private:
  // Before a value or a member name: the comma that separates it from the
  // one before, when there is one.
  void Separate();
  JsonWriter& Open(char bracket);
  JsonWriter& Close(char bracket);

  std::string text_;
  bool after_value_ = false;  // a value or member ended last: a comma goes before the next
};

}  // namespace portlark
