// Fuzz target: the settings file, from bytes to Settings.
//
// Every input is read two ways and the results must agree:
//   - IniFile::Parse, with and without the settings scope;
//   - a deliberately naive reader below, which splits the text into lines
//     first and applies the rules to each whole line.
// ReadSettings on the parsed file is then checked field by field against the
// naive reader and a second, independent reading of the integer rule; its
// warnings must be exactly one per value not understood and one per unknown
// key kept, each of bounded length. The integer rule and the delimiter
// decoding are also run on the raw text.
//
// Input: bit 3 of byte 0 turns run-length expansion on (its other bits are
// unused; saved inputs from before keep their meaning); with expansion,
// 0xFE n c stands for (n + 1) * 97 copies of c, so that a short input can
// still hold a line of tens of kilobytes.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/ini_file.h"
#include "core/int_rule.h"
#include "core/settings.h"

namespace {

using portlark::IniFile;

[[noreturn]] void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "settings_fuzz: %s [%.*s]\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

void Expect(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) Fail(what, detail);
}

// ---- the integer rule, read a second way ------------------------------------

int RefHexDigit(char c) {
  static constexpr std::string_view kLower = "0123456789abcdef";
  static constexpr std::string_view kUpper = "0123456789ABCDEF";
  size_t at = kLower.find(c);
  if (at == std::string_view::npos) at = kUpper.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Whole-number arithmetic in 64 bits with the range checked at the end, where
// the library version stops early and works in 32 bits.
std::optional<int32_t> RefInteger(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;

  size_t prefix = 0;
  if (text[0] == '$' || text[0] == 'x' || text[0] == 'X') {
    prefix = 1;
  } else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    prefix = 2;
  }
  if (prefix > 0) {
    std::string_view digits = text.substr(prefix);
    if (digits.empty()) return std::nullopt;
    for (const char c : digits) {
      if (RefHexDigit(c) < 0) return std::nullopt;
    }
    while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
    if (digits.size() > 8) return std::nullopt;
    int64_t v = 0;
    for (const char c : digits) v = v * 16 + RefHexDigit(c);
    if (v > std::numeric_limits<int32_t>::max()) v -= int64_t{1} << 32;
    return static_cast<int32_t>(v);
  }

  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  if (text.size() > 10) return std::nullopt;
  int64_t v = 0;
  for (const char c : text) v = v * 10 + (c - '0');
  if (negative) v = -v;
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(v);
}

// ---- the delimiter, read a second way ---------------------------------------

std::string RefDelimiter(std::string_view text) {
  std::string out;
  for (size_t i = 0; i + 2 <= text.size(); i += 2) {
    unsigned v = 0;
    const char* first = text.data() + i;
    const auto [end, ec] = std::from_chars(first, first + 2, v, 16);
    if (ec == std::errc() && end == first + 2) out.push_back(static_cast<char>(v));
  }
  return out;
}

// ---- a naive INI reader -----------------------------------------------------

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// section -> key -> value, names lower-cased; plus the keys kept in all.
// Lines of section General whose key is not one of `known`: how many, and
// the first few distinct names, cut.
struct RefIni {
  std::map<std::string, std::map<std::string, std::string>> sections;
  size_t keys = 0;
  std::vector<std::string> unknown_keys;
  size_t unknown_lines = 0;
  std::set<std::string> cut;  // "section\nkey" of values longer than the reader keeps
};

RefIni RefParse(std::string_view text, const std::vector<std::string_view>& known = {}) {
  RefIni ini;
  std::string current_name;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::map<std::string, std::string>* current = nullptr;
  std::vector<std::string_view> lines;
  for (size_t start = 0; start <= text.size();) {
    const size_t nl = text.find('\n', start);
    const size_t end = nl == std::string_view::npos ? text.size() : nl;
    lines.push_back(text.substr(start, end - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  for (std::string_view line : lines) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\0') != std::string_view::npos) continue;
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      if (close == std::string_view::npos) continue;
      current_name = Lower(Trim(line.substr(1, close - 1)));
      current = &ini.sections[current_name];
      continue;
    }
    if (current == nullptr) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = Lower(Trim(line.substr(0, eq)));
    if (key.empty()) continue;
    if (!known.empty() && current_name == "general") {
      bool is_known = false;
      for (const std::string_view k : known) is_known = is_known || Lower(k) == key;
      if (!is_known) {
        ++ini.unknown_lines;
        const std::string shown(Trim(line.substr(0, eq)).substr(0, 64));
        bool seen = false;
        for (const std::string& k : ini.unknown_keys) seen = seen || Lower(k) == Lower(shown);
        if (!seen && ini.unknown_keys.size() < IniFile::kMaxUnknownKeysKept) {
          ini.unknown_keys.push_back(shown);
        }
      }
    }
    std::string_view value = Trim(line.substr(eq + 1));
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
      value = value.substr(1, value.size() - 2);
    }
    const bool cut = value.size() > IniFile::kMaxValueBytes;
    value = value.substr(0, IniFile::kMaxValueBytes);
    if (current->emplace(key, std::string(value)).second) {
      ++ini.keys;
      if (cut) ini.cut.insert(current_name + "\n" + key);
    }
  }
  return ini;
}

std::optional<std::string_view> RefFind(const RefIni& ini, std::string_view section,
                                        std::string_view key) {
  const auto s = ini.sections.find(Lower(section));
  if (s == ini.sections.end()) return std::nullopt;
  const auto k = s->second.find(Lower(key));
  if (k == s->second.end()) return std::nullopt;
  return std::string_view(k->second);
}

// ---- the input --------------------------------------------------------------

constexpr size_t kMaxExpanded = 256 << 10;

std::string Expand(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (static_cast<unsigned char>(in[i]) == 0xFE && i + 2 < in.size()) {
      const size_t n = (static_cast<unsigned char>(in[i + 1]) + size_t{1}) * 97;
      if (out.size() + n > kMaxExpanded) break;
      out.append(n, in[i + 2]);
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

void CheckIntegerAndDelimiter(std::string_view text) {
  const std::optional<int32_t> got = portlark::ParseInteger(text);
  const std::optional<int32_t> want = RefInteger(text);
  Expect(got == want, "integer rule disagrees", text.substr(0, 200));
  const std::string bytes = portlark::DecodeDelimiter(text);
  Expect(bytes.size() <= text.size() / 2, "delimiter longer than half its text");
  Expect(bytes == RefDelimiter(text), "delimiter decoding disagrees", text.substr(0, 200));
}

// Visible in steps of 100 ms, the count wrapped in 32 bits; in milliseconds.
int64_t RefWindowShownMs(int64_t visible) {
  int64_t steps = (visible * 10) % (int64_t{1} << 32);
  if (steps > std::numeric_limits<int32_t>::max()) steps -= int64_t{1} << 32;
  if (steps < std::numeric_limits<int32_t>::min()) steps += int64_t{1} << 32;
  return steps * 100;
}

void CheckSettings(const IniFile& scoped, const RefIni& ref) {
  using portlark::LogFormat;
  using portlark::Parity;
  using portlark::StopBits;
  // What the naive reader finds, and how many values it does not understand.
  size_t not_understood = 0;
  // Every key the oracle looks at, so that a row added to SettingRows()
  // without a check here is found at once.
  std::set<std::string> checked;
  auto integer = [&](std::string_view key, int32_t fallback) {
    checked.insert(Lower(key));
    const std::optional<std::string_view> v = RefFind(ref, "General", key);
    if (!v) return fallback;
    const std::optional<int32_t> n = RefInteger(*v);
    if (!n && !v->empty()) ++not_understood;
    return n.value_or(fallback);
  };
  auto text = [&](std::string_view key, std::string_view fallback) {
    checked.insert(Lower(key));
    return std::string(RefFind(ref, "General", key).value_or(fallback));
  };

  std::vector<std::string> warnings;
  const portlark::Settings s = portlark::ReadSettings(scoped, &warnings);

  Expect(s.window_shown_for.count() == RefWindowShownMs(integer("Visible", 3)), "Visible");
  // COM n is /dev/ttyS<n-1>, below 1 none; a Device that is set replaces it.
  const int32_t com = integer("COMPort", 1);
  const std::string device = text("Device", "");
  Expect(s.port_name == (device.empty() ? "COM" + std::to_string(com) : device), "the port's name");
  Expect(s.port.device == (!device.empty() ? device
                           : com >= 1      ? "/dev/ttyS" + std::to_string(int64_t{com} - 1)
                                           : ""),
         "the device opened");
  // Nothing named at all: said, since nothing would ever be recorded.
  if (device.empty() && com < 1) ++not_understood;
  Expect(s.port.baud_rate == integer("COMSpeed", 19200), "COMSpeed");
  const int32_t data_bits = integer("Databits", 8);
  Expect(s.port.data_bits == (data_bits >= 4 && data_bits <= 7 ? data_bits : 8), "Databits");
  if (data_bits < 4 || data_bits > 8) ++not_understood;
  const int32_t stop_bits = integer("Stopbits", 1);
  Expect(s.port.stop_bits == (stop_bits == 2    ? StopBits::kTwo
                              : stop_bits == 15 ? StopBits::kOneAndHalf
                                                : StopBits::kOne),
         "Stopbits");
  if (stop_bits != 1 && stop_bits != 2 && stop_bits != 15) ++not_understood;
  const std::string parity = text("Parity", "None");
  static constexpr std::string_view kParityLetters = "NOEMS";
  static constexpr Parity kParities[] = {Parity::kNone, Parity::kOdd, Parity::kEven, Parity::kMark,
                                         Parity::kSpace};
  const size_t letter = parity.empty() ? 0 : kParityLetters.find(parity[0]);
  Expect(s.port.parity == (letter == std::string_view::npos ? Parity::kNone : kParities[letter]),
         "Parity");
  if (letter == std::string_view::npos) ++not_understood;
  Expect(s.port.xon_xoff == (integer("XonXoff", 0) != 0), "XonXoff");
  // Below 0 could never pass: no alarm, said.
  const int32_t silence = integer("SilenceTimeout", 0);
  Expect(s.silence_timeout.count() == (silence < 0 ? 0 : silence), "SilenceTimeout");
  if (silence < 0) ++not_understood;
  Expect(s.log_data == (integer("LogData", 1) != 0), "LogData");
  Expect(s.log_format == (integer("LogHexFormat", 0) == 1 ? LogFormat::kHex : LogFormat::kRaw),
         "LogHexFormat");
  Expect(s.log_file == text("LogFile", "portlark.log"), "LogFile");
  Expect(s.stamp_interval.count() == integer("LogTimeStamps", 0), "LogTimeStamps");
  Expect(s.line_extractor == (integer("LineExtractor", 0) != 0), "LineExtractor");
  const std::string delimiter = text("LineDelimiter", "0D");
  Expect(s.line_delimiter == RefDelimiter(delimiter), "LineDelimiter");
  const int32_t timeout = integer("LineTimeout", 0);
  if (!s.line_delimiter.empty()) {
    if (2 * s.line_delimiter.size() != delimiter.size()) ++not_understood;
  } else if (timeout > 0 ? !delimiter.empty() : s.line_extractor || !delimiter.empty()) {
    // No delimiter: only the timeout ends a line, and without one none ever.
    ++not_understood;
  }
  Expect(s.line_timeout.count() == timeout, "LineTimeout");
  Expect(s.output_file == text("OutputFile", "lastline.txt"), "OutputFile");
  Expect(s.line_log == text("LineLog", ""), "LineLog");
  // Below 0: every file kept, said.
  const int32_t keep_days = integer("KeepDays", 0);
  Expect(s.keep_days == (keep_days < 0 ? 0 : keep_days), "KeepDays");
  if (keep_days < 0) ++not_understood;
  // Below 0 would mean "never synced" without a word: the default, said.
  const int32_t sync = integer("SyncInterval", 1000);
  Expect(s.sync_interval.count() == (sync < 0 ? 1000 : sync), "SyncInterval");
  if (sync < 0) ++not_understood;
  const std::string pattern = text("ValuePattern", "");
  Expect(s.value_pattern == pattern, "ValuePattern");
  Expect(s.values == (integer("Values", 0) != 0 || !pattern.empty()), "Values");
  Expect(s.value_unit == text("ValueUnit", ""), "ValueUnit");
  Expect(s.mqtt.host == text("MqttHost", ""), "MqttHost");
  const int32_t mqtt_port = integer("MqttPort", 0);
  const bool port_out_of_range = mqtt_port < 0 || mqtt_port > 65535;
  Expect(s.mqtt.port == (port_out_of_range ? 0 : mqtt_port), "MqttPort");
  if (port_out_of_range) ++not_understood;
  Expect(s.mqtt.topic == text("MqttTopic", ""), "MqttTopic");
  Expect(s.mqtt.user == text("MqttUser", ""), "MqttUser");
  Expect(s.mqtt.password == text("MqttPassword", ""), "MqttPassword");
  Expect(s.mqtt.tls == (integer("MqttTls", 0) != 0), "MqttTls");
  Expect(s.mqtt.ca_file == text("MqttCaFile", ""), "MqttCaFile");
  Expect(s.mqtt.client_id == text("MqttClientId", ""), "MqttClientId");
  Expect(s.mqtt.discovery == (integer("MqttDiscovery", 0) != 0), "MqttDiscovery");

  for (const portlark::SettingRow& row : portlark::SettingRows()) {
    Expect(checked.count(Lower(row.key)) == 1, "a key the oracle does not check", row.key);
    // A value cut at the reader's bound is said: it is not what was written.
    const bool cut = ref.cut.count("general\n" + Lower(row.key)) == 1;
    Expect(scoped.WasCut("General", row.key) == cut, "a cut value not told", row.key);
    if (cut) ++not_understood;
  }

  // One warning per value not understood, one per unknown key kept, one for
  // the unknown lines beyond those; none long.
  const size_t unknown = ref.unknown_keys.size() + (ref.unknown_lines > ref.unknown_keys.size());
  Expect(warnings.size() == not_understood + unknown, "number of warnings",
         warnings.empty() ? std::string_view() : warnings.back());
  for (const std::string& w : warnings) {
    Expect(w.size() <= 128 + 2 * IniFile::kMaxValueBytes, "a warning without bound", w);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string_view raw(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string text = (mode & 8) != 0 ? Expand(raw) : std::string(raw);

  CheckIntegerAndDelimiter(raw);

  const IniFile whole = IniFile::Parse(text);
  const IniFile::Scope scope = portlark::SettingsScope();
  const IniFile scoped = IniFile::Parse(text, scope);

  const RefIni ref = RefParse(text, scope.keys);
  Expect(whole.size() == ref.keys, "number of keys");
  for (const auto& [section, keys] : ref.sections) {
    for (const auto& [key, value] : keys) {
      const std::optional<std::string_view> got = whole.Find(section, key);
      Expect(got.has_value() && *got == value, "value differs from the naive reader", key);
      CheckIntegerAndDelimiter(value);
    }
  }
  for (const std::string_view key : scope.keys) {
    Expect(scoped.Find("General", key) == RefFind(ref, "General", key), "scoped value", key);
  }
  Expect(scoped.unknown_keys() == ref.unknown_keys, "unknown keys kept");
  Expect(scoped.unknown_key_count() == ref.unknown_lines, "lines with unknown keys");
  CheckSettings(scoped, ref);
  return 0;
}
