/*
 * Parse drops a leading UTF-8 byte-order mark, splits the bytes into lines, strips a CR and
 * blanks, skips lines holding a NUL, and passes each non-empty line to ParseLine. ParseLine
 * carries a pointer to the current kept section from line to line. A header sets that pointer, or
 * clears it when the scope names another section, and key lines are stored only while it is set.
 * Keys the scope did not ask for go to NoteUnknown instead. A value cut to the limit has its
 * stored string's address recorded, which WasCut later looks up.
 */
#include "core/ini_file.h"

#include <algorithm>
#include <utility>

namespace portlark {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view CleanValue(std::string_view raw, bool* cut) {
  std::string_view v = TrimBlanks(raw);
  // Quotes go only when both ends hold the same kind, so "a' stays as written; the cut comes after
  // unquoting, so the limit counts only the inner bytes.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  *cut = v.size() > IniFile::kMaxValueBytes;
  if (*cut) v = v.substr(0, IniFile::kMaxValueBytes);
  return v;
}

}  // namespace

IniFile IniFile::Parse(std::string_view bytes, const Scope& scope) {
  IniFile ini;
  if (bytes.starts_with(kUtf8Bom)) bytes.remove_prefix(kUtf8Bom.size());
  Section* current = nullptr;  // the kept section the lines belong to, if any
  while (!bytes.empty()) {
    const size_t nl = bytes.find('\n');
    std::string_view line = bytes.substr(0, nl);
    // With no LF left the rest is consumed whole, ending the loop; otherwise nl + 1 also drops the
    // LF.
    bytes.remove_prefix(nl == std::string_view::npos ? bytes.size() : nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // A NUL byte voids the whole line, whatever it would have been.
    if (line.find('\0') != std::string_view::npos) continue;
    line = TrimBlanks(line);
    if (!line.empty()) ini.ParseLine(line, scope, &current);
  }
  return ini;
}

// `line` is trimmed, not empty, and holds no line end and no NUL byte.
void IniFile::ParseLine(std::string_view line, const Scope& scope, Section** current) {
  const char c = line.front();
  if (c == ';' || c == '#') return;
  if (c == '[') {
    const size_t close = line.find(']');
    if (close == std::string_view::npos) return;
    // Text after the first "]" is ignored; "[]" gives the empty section name.
    const std::string_view name = TrimBlanks(line.substr(1, close - 1));
    if (scope.section && !EqualsIgnoringCase(name, *scope.section)) {
      *current = nullptr;
    } else {
      *current = &sections_[AsciiLower(name)];
    }
    return;
  }
  if (*current == nullptr) return;  // before any section, or in one nobody keeps
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  const std::string_view key = TrimBlanks(line.substr(0, eq));
  if (key.empty()) return;
  if (!scope.keys.empty() &&
      std::none_of(scope.keys.begin(), scope.keys.end(),
                   [key](std::string_view wanted) { return EqualsIgnoringCase(wanted, key); })) {
    NoteUnknown(key);
    return;
  }
  // try_emplace keeps the first value of a key given twice.
  bool cut = false;
  const std::string_view value = CleanValue(line.substr(eq + 1), &cut);
  // The key is stored lower-cased, so "Port" after "PORT" in one section is a duplicate and the
  // first value stays.
  const auto [kept, added] = (*current)->try_emplace(AsciiLower(key), value);
  if (!added) return;
  ++size_;
  // The address stays valid because an unordered_map never moves its elements.
  if (cut) cut_values_.insert(&kept->second);
}

bool IniFile::WasCut(std::string_view section, std::string_view key) const {
  const auto s = sections_.find(AsciiLower(section));
  if (s == sections_.end()) return false;
  const auto k = s->second.find(AsciiLower(key));
  return k != s->second.end() && cut_values_.count(&k->second) > 0;
}

void IniFile::NoteUnknown(std::string_view key) {
  ++unknown_key_count_;
  // The count still grows past the cap; only the list stops.
  if (unknown_keys_.size() >= kMaxUnknownKeysKept) return;
  // Compared as kept, so that a long key given twice is listed once.
  key = key.substr(0, kUnknownKeyBytes);
  for (const std::string& k : unknown_keys_) {
    if (EqualsIgnoringCase(k, key)) return;
  }
  unknown_keys_.emplace_back(key);
}

std::optional<std::string_view> IniFile::Find(std::string_view section,
                                              std::string_view key) const {
  const auto s = sections_.find(AsciiLower(section));
  if (s == sections_.end()) return std::nullopt;
  const auto v = s->second.find(AsciiLower(key));
  if (v == s->second.end()) return std::nullopt;
  return std::string_view(v->second);
}

}  // namespace portlark
