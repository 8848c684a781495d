#include "core/ini_file.h"

#include <algorithm>
#include <cstring>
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

std::string_view CleanValue(std::string_view raw) {
  std::string_view v = TrimBlanks(raw);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  if (v.size() > IniFile::kMaxValueBytes) v = v.substr(0, IniFile::kMaxValueBytes);
  return v;
}

}  // namespace

IniFile IniFile::Parse(std::string_view bytes, const Scope& scope) {
  Builder builder(scope);
  builder.Feed(bytes);
  return builder.Finish();
}

IniFile::Builder::Builder(const Scope& scope) : scope_(scope) {
  for (std::string_view k : scope_.keys) {
    if (k.size() < 64) wanted_lengths_ |= uint64_t{1} << k.size();
    longest_wanted_ = std::max(longest_wanted_, k.size());
  }
}

bool IniFile::Builder::WantedKey(std::string_view key) const {
  if (scope_.keys.empty()) return true;
  // Most lines of a wrong file fail on the length alone.
  if (key.size() < 64 && (wanted_lengths_ & (uint64_t{1} << key.size())) == 0) return false;
  for (std::string_view k : scope_.keys) {
    if (EqualsIgnoringCase(k, key)) return true;
  }
  return false;
}

void IniFile::Builder::Feed(std::string_view bytes) {
  if (!bom_checked_) {
    // The mark may arrive split over pieces: hold the first bytes until
    // there are enough to tell.
    const size_t take = std::min(kUtf8Bom.size() - bom_probe_.size(), bytes.size());
    bom_probe_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (bom_probe_.size() < kUtf8Bom.size()) return;
    bom_checked_ = true;
    if (bom_probe_ != kUtf8Bom) FeedAfterBom(bom_probe_);
  }
  FeedAfterBom(bytes);
}

void IniFile::Builder::FeedAfterBom(std::string_view bytes) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();

  if (carry_mode_ != Carry::kNone) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', bytes.size()));
    ContinueLine(std::string_view(p, static_cast<size_t>((nl != nullptr ? nl : end) - p)));
    if (nl == nullptr) return;
    EndLine();
    p = nl + 1;
  }

  while (p < end) {
    // Blank lines and leading blanks are passed a byte at a time: a file of
    // millions of empty lines must not cost a search per line. A line's
    // leading blanks never matter, so passing them across pieces is safe.
    const char c = *p;
    if (c == '\n' || IsBlank(c)) {
      ++p;
      continue;
    }
    if (c == '\r' && p + 1 < end && p[1] == '\n') {
      p += 2;
      continue;
    }
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (nl == nullptr) {
      StartLine(std::string_view(p, static_cast<size_t>(end - p)));
      return;
    }
    ParseLine(std::string_view(p, static_cast<size_t>(nl - p)));
    p = nl + 1;
  }
}

// `part` starts with the line's first non-blank byte.
void IniFile::Builder::StartLine(std::string_view part) {
  const char c = part.front();
  carry_.clear();
  if (c == ';' || c == '#' || (c != '[' && current_ == nullptr)) {
    carry_mode_ = Carry::kSkip;
    return;
  }
  carry_mode_ = Carry::kLine;
  next_shrink_ = 16384;
  ContinueLine(part);
}

void IniFile::Builder::ContinueLine(std::string_view part) {
  if (carry_mode_ == Carry::kSkip || part.empty()) return;
  if (std::memchr(part.data(), '\0', part.size()) != nullptr) {
    carry_mode_ = Carry::kSkip;  // the whole line is ignored
    carry_.clear();
    return;
  }
  switch (carry_mode_) {
    case Carry::kLine:
      carry_.append(part);
      if (carry_.size() >= next_shrink_) ShrinkCarry();
      break;
    case Carry::kValueTail:
      TrackTail(part);
      break;
    case Carry::kLongKey: {
      // Only an "=" makes the line a key's; blanks before it end the key
      // unless more of the name follows them.
      const size_t eq = part.find('=');
      if (!TrimBlanks(part.substr(0, eq)).empty()) long_key_goes_on_ = true;
      if (eq == std::string_view::npos) break;
      if (!long_key_goes_on_) carry_.assign(TrimBlanks(carry_));
      carry_mode_ = Carry::kUnknownKey;
      break;
    }
    default:
      break;
  }
}

// Looks at a long carried line and keeps only what can still matter. Called
// each time the carry has doubled, so a line that must be kept whole (a
// section name or a key name of megabytes) still costs linear time.
void IniFile::Builder::ShrinkCarry() {
  next_shrink_ = carry_.size() * 2;
  const std::string_view line = carry_;
  if (line.front() == '[') {
    const size_t close = line.find(']');
    if (close == std::string_view::npos) return;
    carry_.resize(close + 1);
    carry_mode_ = Carry::kNulOnly;
    return;
  }
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) {
    // A key name already longer than any wanted one cannot be wanted; it is
    // an unknown key if an "=" follows, and only its start is ever shown.
    const size_t key_so_far = line.find_last_not_of(" \t") + 1;
    if (!scope_.keys.empty() && key_so_far > longest_wanted_) {
      carry_.resize(std::min(carry_.size(), IniFile::kUnknownKeyBytes));
      long_key_goes_on_ = key_so_far > carry_.size();
      carry_mode_ = Carry::kLongKey;
    }
    return;
  }
  const std::string_view key = TrimBlanks(line.substr(0, eq));
  if (key.empty()) {
    carry_mode_ = Carry::kSkip;
    carry_.clear();
    return;
  }
  if (!WantedKey(key)) {
    // Noted at the line's end: a NUL byte still to come voids the line.
    carry_.assign(key.substr(0, IniFile::kUnknownKeyBytes));
    carry_mode_ = Carry::kUnknownKey;
    return;
  }
  const size_t value = line.find_first_not_of(" \t", eq + 1);
  if (value == std::string_view::npos) {
    carry_.resize(eq + 1);  // a value's leading blanks never matter
    return;
  }
  // An opening quote and the bytes that survive the cut.
  const size_t head = value + 1 + kMaxValueBytes;
  if (carry_.size() <= head) return;
  key_end_ = eq;
  value_start_ = value;
  tail_has_last_ = tail_has_prev_ = false;
  carry_mode_ = Carry::kValueTail;
  TrackTail(line.substr(head));
  carry_.resize(head);
}

// Follows the bytes of a long value beyond those kept: only its last
// non-blank byte can still change the value (a closing quote). The byte
// before it is kept too, for when the last turns out to be the CR of a
// CR LF.
void IniFile::Builder::TrackTail(std::string_view part) {
  size_t i = part.size();
  while (i > 0 && IsBlank(part[i - 1])) --i;
  if (i == 0) {
    tail_last_final_ = false;
    return;
  }
  size_t j = i - 1;
  while (j > 0 && IsBlank(part[j - 1])) --j;
  if (j > 0) {
    tail_prev_ = part[j - 1];
    tail_has_prev_ = true;
  } else if (tail_has_last_) {
    tail_prev_ = tail_last_;
    tail_has_prev_ = true;
  }
  tail_last_ = part[i - 1];
  tail_has_last_ = true;
  tail_last_final_ = i == part.size();
}

void IniFile::Builder::EndValueTail() {
  std::optional<char> last;  // the value's last byte, when it lies beyond the kept ones
  if (tail_has_last_) {
    if (tail_last_ != '\r' || !tail_last_final_) {
      last = tail_last_;
    } else if (tail_has_prev_) {
      last = tail_prev_;
    }
  }
  const std::string_view key = TrimBlanks(std::string_view(carry_).substr(0, key_end_));
  std::string_view value = std::string_view(carry_).substr(value_start_);
  if (!last) {
    Store(key, CleanValue(value));  // the value ends among the kept bytes
    return;
  }
  if ((value.front() == '"' || value.front() == '\'') && *last == value.front()) {
    value.remove_prefix(1);
  }
  Store(key, value.substr(0, kMaxValueBytes));
}

void IniFile::Builder::EndLine() {
  switch (carry_mode_) {
    case Carry::kLine:
    case Carry::kNulOnly:
      ParseLine(carry_);
      break;
    case Carry::kValueTail:
      EndValueTail();
      break;
    case Carry::kUnknownKey:
      NoteUnknown(carry_);
      break;
    default:
      break;
  }
  carry_mode_ = Carry::kNone;
  carry_.clear();
}

// `line` starts with its first non-blank byte and holds no LF.
void IniFile::Builder::ParseLine(std::string_view line) {
  const char c = line.front();
  if (c == ';' || c == '#') return;
  if (c != '[' && current_ == nullptr) return;  // a key nobody keeps
  if (line.ends_with('\r')) line.remove_suffix(1);
  auto has_nul = [&line] { return std::memchr(line.data(), '\0', line.size()) != nullptr; };

  if (c == '[') {
    const size_t close = line.find(']');
    if (close == std::string_view::npos) return;
    const std::string_view name = TrimBlanks(line.substr(1, close - 1));
    if (scope_.section && !EqualsIgnoringCase(name, *scope_.section)) {
      // Leaving no kept section for none: the whole line needs no look.
      if (current_ != nullptr && !has_nul()) current_ = nullptr;
      return;
    }
    if (has_nul()) return;
    current_ = &result_.sections_[AsciiLower(name)];
    return;
  }

  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  const std::string_view key = TrimBlanks(line.substr(0, eq));
  if (key.empty() || has_nul()) return;
  if (!WantedKey(key)) {
    NoteUnknown(key);
    return;
  }
  Store(key, CleanValue(line.substr(eq + 1)));
}

void IniFile::Builder::NoteUnknown(std::string_view key) {
  if (current_ == nullptr || scope_.keys.empty()) return;
  ++result_.unknown_key_count_;
  std::vector<std::string>& kept = result_.unknown_keys_;
  if (kept.size() >= kMaxUnknownKeysKept) return;
  // Compared as kept, so that a long key given twice is listed once.
  key = key.substr(0, kUnknownKeyBytes);
  for (const std::string& k : kept) {
    if (EqualsIgnoringCase(k, key)) return;
  }
  kept.emplace_back(key);
}

void IniFile::Builder::Store(std::string_view key, std::string_view value) {
  // try_emplace keeps the first value of a key given twice.
  if (current_->try_emplace(AsciiLower(key), value).second) ++result_.size_;
}

IniFile IniFile::Builder::Finish() {
  if (!bom_checked_) {
    bom_checked_ = true;
    FeedAfterBom(bom_probe_);  // fewer bytes than a mark: they are data
  }
  if (carry_mode_ != Carry::kNone) EndLine();
  current_ = nullptr;
  return std::move(result_);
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
