// A small reader of INI settings files, with the rules the settings have
// always been read by:
//   - "[name]" opens a section; "key=value" below it sets a key. Section and
//     key names match regardless of ASCII letter case.
//   - Spaces and tabs around a section name, a key name and a value are
//     dropped. Then one matching pair of double or single quotes around the
//     whole value is removed; what is inside is kept as it stands. A value is
//     cut to its first 2047 bytes.
//   - Lines end in LF or CR LF. A UTF-8 byte-order mark at the very start is
//     skipped. Bytes are never decoded: names and values are byte strings.
//   - A line whose first non-blank character is ";" or "#" is a comment.
//   - The first occurrence of a key in a section wins. A section that appears
//     again continues the same section.
//   - Ignored: lines before the first section, lines without "=", lines with
//     an empty key name, a "[" line without "]", and any line holding a NUL
//     byte (a binary file must not yield keys from fragments of its data).
//
// Parsing is one pass over bytes held whole in memory; reading them is the OS
// layer's business (posix/settings_file.h), which also bounds their size. Any
// bytes at all parse: a binary or hostile text costs time in proportion to
// its size and is never an error. A scope keeps only the section and keys a
// caller asks for.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace portlark {

class IniFile final {
  using Section = std::unordered_map<std::string, std::string>;  // lower-case key -> value

 public:
  // The longest value kept; longer ones are cut.
  static constexpr size_t kMaxValueBytes = 2047;

  // What to keep of a file. The default keeps everything.
  struct Scope {
    std::optional<std::string_view> section;  // nullopt: every section
    std::vector<std::string_view> keys;       // empty: every key of the kept sections
  };

  IniFile() = default;  // no sections at all

  static IniFile Parse(std::string_view bytes, const Scope& scope = {});

  // The value of `key` in `section`, or nullopt when the section or the key
  // is absent (or was outside the scope). The view lives as long as this
  // object is not changed.
  std::optional<std::string_view> Find(std::string_view section, std::string_view key) const;

  // Whether the value of `key` in `section` was longer than kMaxValueBytes
  // and has been cut: the caller says so, since a cut value (a topic, a
  // path) is not what the user wrote.
  bool WasCut(std::string_view section, std::string_view key) const;

  // Distinct keys kept, over all sections.
  size_t size() const { return size_; }

  // Keys of the kept section that the scope did not ask for, as written: the
  // first few distinct ones (a misspelt "COMSpeeed"), each cut to its first
  // kUnknownKeyBytes, and how many lines held such keys in all.
  static constexpr size_t kMaxUnknownKeysKept = 16;
  static constexpr size_t kUnknownKeyBytes = 64;
  const std::vector<std::string>& unknown_keys() const { return unknown_keys_; }
  size_t unknown_key_count() const { return unknown_key_count_; }

 private:
  void ParseLine(std::string_view line, const Scope& scope, Section** current);
  void NoteUnknown(std::string_view key);

  std::unordered_map<std::string, Section> sections_;  // lower-case name -> keys
  size_t size_ = 0;
  std::vector<std::string> unknown_keys_;
  size_t unknown_key_count_ = 0;
  // The values that were cut, by their address in sections_ (an
  // unordered_map's elements stay where they are while it grows).
  std::unordered_set<const std::string*> cut_values_;
};

}  // namespace portlark
