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
// Parsing is one pass over the bytes, which may arrive in pieces of any size:
// a huge, binary or hostile file costs time in proportion to its size and is
// never an error. A scope keeps only the section and keys a caller asks for,
// so that such a file also costs no more memory than the values kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/status.h"

namespace portlark {

class IniFile final {
  using Section = std::unordered_map<std::string, std::string>;  // lower-case key -> value

 public:
  // The longest value kept; longer ones are cut.
  static constexpr size_t kMaxValueBytes = 2047;
  // Load reads at most this much of a file: a settings file is a few
  // kilobytes, and start-up must not spend long on a wrong one.
  static constexpr size_t kMaxFileBytes = size_t{128} << 20;

  // What to keep of a file. The default keeps everything.
  struct Scope {
    std::optional<std::string_view> section;  // nullopt: every section
    std::vector<std::string_view> keys;       // empty: every key of the kept sections
  };

  // Builds an IniFile from pieces of bytes; see below.
  class Builder;

  IniFile() = default;  // no sections at all

  static IniFile Parse(std::string_view bytes, const Scope& scope = {});

  // Reads and parses the file `path`. Whatever goes wrong (no such file, no
  // permission, a folder, a FIFO or device, a read error half-way) gives the
  // keys of what could be read, possibly none; it never blocks on a FIFO and
  // never throws. `status`, when given, receives the reason of a failure.
  static IniFile Load(const std::string& path, const Scope& scope = {}, Status* status = nullptr);

  // The value of `key` in `section`, or nullopt when the section or the key
  // is absent (or was outside the scope). The view lives as long as this
  // object is not changed.
  std::optional<std::string_view> Find(std::string_view section, std::string_view key) const;

  // Distinct keys kept, over all sections.
  size_t size() const { return size_; }

  // Keys of the kept section that the scope did not ask for, as written: the
  // first few distinct ones (a misspelt "COMSpeeed"), each cut to its first
  // kUnknownKeyBytes, and how many lines held such keys in all.
  static constexpr size_t kMaxUnknownKeysKept = 16;
  static constexpr size_t kUnknownKeyBytes = 64;
  const std::vector<std::string>& unknown_keys() const { return unknown_keys_; }
  size_t unknown_key_count() const { return unknown_key_count_; }

  // Same sections, keys and values.
  friend bool operator==(const IniFile&, const IniFile&) = default;

 private:
  std::unordered_map<std::string, Section> sections_;  // lower-case name -> keys
  size_t size_ = 0;
  std::vector<std::string> unknown_keys_;
  size_t unknown_key_count_ = 0;
};

// Builds an IniFile from bytes that arrive in pieces of any size (a file read
// a buffer at a time); the result is that of Parse on all the pieces joined.
// The scope's texts must outlive the builder.
//
// A line that continues into the next piece is carried over, but only as far
// as it can still matter: a comment, a key outside the kept section or scope
// and a line holding a NUL byte are passed over unread; of a long value only
// the bytes that can survive the cut are kept, plus the last non-blank byte
// of the line (the closing quote, if any). A 100 MB line thus costs no more
// memory than a short one.
class IniFile::Builder final {
 public:
  explicit Builder(const Scope& scope = {});
  void Feed(std::string_view bytes);
  IniFile Finish();  // once; the builder is spent afterwards

 private:
  enum class Carry {
    kNone,        // between lines
    kLine,        // carry_ holds the line so far
    kSkip,        // the line cannot matter: wait for its end
    kNulOnly,     // carry_ holds a whole "[name]"; the rest matters only for NUL
    kValueTail,   // carry_ holds the line up to its value's kept bytes
    kUnknownKey,  // carry_ holds what is kept of a key not asked for; the rest
                  // matters only for NUL
    kLongKey,     // no "=" yet, and the key is longer than any asked for:
                  // carry_ holds its first kUnknownKeyBytes
  };

  void FeedAfterBom(std::string_view bytes);
  void StartLine(std::string_view part);
  void ContinueLine(std::string_view part);
  void EndLine();
  void ShrinkCarry();
  void TrackTail(std::string_view part);
  void EndValueTail();
  void ParseLine(std::string_view line);
  void Store(std::string_view key, std::string_view value);
  void NoteUnknown(std::string_view key);
  bool WantedKey(std::string_view key) const;

  Scope scope_;
  uint64_t wanted_lengths_ = 0;  // bit n: some wanted key has n bytes (n < 64)
  size_t longest_wanted_ = 0;
  IniFile result_;
  Section* current_ = nullptr;  // the kept section the lines belong to, if any
  std::string bom_probe_;       // the first bytes, until a BOM is ruled in or out
  bool bom_checked_ = false;

  Carry carry_mode_ = Carry::kNone;
  std::string carry_;             // the start of a line that continues in the next piece
  size_t next_shrink_ = 0;        // carry_ size at which ShrinkCarry looks again
  size_t value_start_ = 0;        // kValueTail: where the value starts in carry_
  size_t key_end_ = 0;            // kValueTail: where the "=" is in carry_
  bool tail_has_last_ = false;    // kValueTail: the bytes after carry_ ...
  char tail_last_ = 0;            // ... their last non-blank byte
  bool tail_last_final_ = false;  // ... and nothing after it so far
  bool tail_has_prev_ = false;
  char tail_prev_ = 0;             // ... and the non-blank byte before that one
  bool long_key_goes_on_ = false;  // kLongKey: the key has bytes beyond carry_
};

}  // namespace portlark
