#include "core/settings.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/int_rule.h"

namespace portlark {

// A key's value as its row's reader sees it: the text, and the rules every
// key shares for reading it and for saying what was not understood.
class SettingValue {
 public:
  SettingValue(const SettingRow& row, const IniFile& ini, std::vector<std::string>* warnings)
      : row_(row),
        ini_(ini),
        text_(ini.Find(kSettingsSection, row.key).value_or(row.default_text)),
        warnings_(warnings) {}

  // The text written (present but empty: the empty text), or the default.
  std::string_view text() const { return text_; }
  std::string Text() const { return std::string(text_); }

  // By the integer rule. A text it rejects gives the default, and a warning
  // unless it is empty: an empty value is the usual way of saying "the
  // default".
  int32_t Integer() const {
    if (const std::optional<int32_t> n = ParseInteger(text_)) return *n;
    // Every number row's default reads by the rule (SettingsTest checks it).
    const int32_t fallback = ParseInteger(row_.default_text).value_or(0);
    if (!text_.empty()) Warn(text_, "is not a number: " + std::to_string(fallback) + " is used");
    return fallback;
  }

  // By the integer rule, and never below 0: a negative number gives the
  // default, with a warning that says what the default means.
  int32_t NotBelowZero(std::string_view default_means) const {
    const int32_t n = Integer();
    if (n >= 0) return n;
    const int32_t fallback = ParseInteger(row_.default_text).value_or(0);
    Warn(text_, "is below 0: " + std::to_string(fallback) + " is used (" +
                    std::string(default_means) + ")");
    return fallback;
  }

  // The text of another key, as written; nullopt when it is absent. For a
  // row whose warning depends on a key read after it.
  std::optional<std::string_view> Written(std::string_view key) const {
    return ini_.Find(kSettingsSection, key);
  }

  // 0 is off, any other number on.
  bool Switch() const { return Integer() != 0; }

  // Notes a line about the settings that does not fit Warn's form.
  void Note(const std::string& what) const {
    if (warnings_) warnings_->push_back("settings: " + what);
  }

  // Notes, for the user, that the key's `value` (as written, or as read) is
  // not understood, and `what` is done instead.
  void Warn(std::string_view value, const std::string& what) const {
    if (!warnings_) return;
    std::string line = "settings: ";
    line += row_.key;
    line += '=';
    line += value.substr(0, 80);
    line += ' ';
    line += what;
    warnings_->push_back(std::move(line));
  }

 private:
  const SettingRow& row_;
  const IniFile& ini_;
  std::string_view text_;
  std::vector<std::string>* warnings_;
};

namespace {

// ---- The readers of the keys whose text means more than a number ----------

// 4 is passed on so that the port refuses it, and the user sees the port's
// own refusal rather than a quiet 8.
int DataBits(const SettingValue& v) {
  const int32_t n = v.Integer();
  if (n < 4 || n > 8) v.Warn(std::to_string(n), "is not a word size: 8 is used");
  return n >= 4 && n <= 7 ? n : 8;
}

StopBits StopBitsOf(const SettingValue& v) {
  const int32_t n = v.Integer();
  if (n != 1 && n != 2 && n != 15) v.Warn(std::to_string(n), "is not 1, 2 or 15: 1 is used");
  return n == 2 ? StopBits::kTwo : n == 15 ? StopBits::kOneAndHalf : StopBits::kOne;
}

// Only the first character counts, and only in capitals.
Parity ParityOf(const SettingValue& v) {
  const std::string_view text = v.text();
  const char first = text.empty() ? '\0' : text[0];
  if (!text.empty() && first != 'E' && first != 'M' && first != 'O' && first != 'S' &&
      first != 'N') {
    v.Warn(text, "is not understood (only a capital E, O, M, S or N counts): None is used");
  }
  return first == 'E'   ? Parity::kEven
         : first == 'M' ? Parity::kMark
         : first == 'O' ? Parity::kOdd
         : first == 'S' ? Parity::kSpace
                        : Parity::kNone;
}

std::string HexText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string t;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    t += kDigits[b >> 4];
    t += kDigits[b & 0x0F];
  }
  return t;
}

// Without a delimiter only the line timeout can end a line, and LineTimeout
// is read after this key: its text is looked at here, by the same rule.
std::string Delimiter(const SettingValue& v, const Settings& s) {
  std::string bytes = DecodeDelimiter(v.text());
  if (!bytes.empty()) {
    if (2 * bytes.size() != v.text().size())
      v.Warn(v.text(), "decodes to " + HexText(bytes) + " only");
    return bytes;
  }
  const bool timeout = ParseInteger(v.Written("LineTimeout").value_or("")).value_or(0) > 0;
  if (timeout) {
    if (!v.text().empty()) v.Warn(v.text(), "decodes to no byte: only the timeout ends a line");
  } else if (s.line_extractor || !v.text().empty()) {
    v.Warn(v.text(), std::string(v.text().empty() ? "is empty" : "decodes to no byte") +
                         " and LineTimeout is 0: no line will ever end");
  }
  return bytes;
}

int32_t TcpPort(const SettingValue& v) {
  const int32_t n = v.Integer();
  if (n >= 0 && n <= 65535) return n;
  v.Warn(std::to_string(n), "is not a TCP port: the default is used");
  return 0;
}

// COM1 is the first serial port, /dev/ttyS0; a number below 1 names no
// device, and nothing is opened (Device, read next, may still name one).
void NameByNumber(int32_t n, Settings& s) {
  s.port.device = n >= 1 ? "/dev/ttyS" + std::to_string(int64_t{n} - 1) : std::string();
  s.port_name = "COM" + std::to_string(n);
}

void NameByPath(const SettingValue& v, Settings& s) {
  if (v.text().empty()) {
    // COMPort stays in charge.
    if (s.port.device.empty()) {
      v.Note(std::string("COMPort=") +
             std::string(v.Written("COMPort").value_or("")).substr(0, 80) +
             " is not a port number (1 or more) and Device is empty: no port is opened, nothing "
             "is recorded");
    }
    return;
  }
  s.port.device = v.Text();
  s.port_name = v.Text();
}

// ---- The table --------------------------------------------------------------

using V = const SettingValue&;
using S = Settings;
using std::chrono::milliseconds;

// One row per key: {key, default, hint, meaning, reader}. The hint is the
// template's one line; the meaning, the documents' table cell, may say more.
// A reader sets its member from the value, by the integer rule (Integer,
// Switch), as text (Text) or by a reader of its own above. Rows are read in
// this order: Device's after COMPort's, whose device it replaces.
constexpr SettingRow kRows[] = {
    {"Visible", "3",
     "Seconds the window stays shown after start; 0: hidden, negative: never hidden.",
     "seconds the window stays shown after start; `0`: start hidden; negative: shown and never "
     "hidden by itself",
     [](V v, S& s) { s.window_shown_for = WindowShownFor(v.Integer()); }},
    {"COMPort", "1", "Serial port number n: /dev/ttyS<n-1>.",
     "serial port number n: COMn is `/dev/ttyS<n-1>` (`1` is `/dev/ttyS0`)",
     [](V v, S& s) { NameByNumber(v.Integer(), s); }},
    {"Device", "",
     "Serial device path (/dev/ttyUSB0, /dev/serial/by-id/...); overrides COMPort when set.",
     "the device itself, e.g. `/dev/ttyUSB0` or a stable name under `/dev/serial/by-id/`; when "
     "set, it is used instead of `COMPort`",
     [](V v, S& s) { NameByPath(v, s); }},
    {"COMSpeed", "19200", "Line speed in bits per second.",
     "line rate in bits per second, standard or not",
     [](V v, S& s) { s.port.baud_rate = v.Integer(); }},
    {"Databits", "8", "Data bits: 5, 6, 7 or 8.",
     "5, 6, 7 or 8 data bits (`4` is refused when the port opens); anything else means 8",
     [](V v, S& s) { s.port.data_bits = DataBits(v); }},
    {"Stopbits", "1", "Stop bits: 1, 2, or 15 for one and a half (with 5 data bits).",
     "`2`: two stop bits; `15`: one and a half (with 5 data bits only); anything else: one",
     [](V v, S& s) { s.port.stop_bits = StopBitsOf(v); }},
    {"Parity", "None",
     "Parity: None, Even, Odd, Mark or Space (only a capital first letter counts).",
     "first letter, capitals only: `E`ven, `O`dd, `M`ark, `S`pace; anything else: none",
     [](V v, S& s) { s.port.parity = ParityOf(v); }},
    {"XonXoff", "0", "1: obey XON/XOFF from the instrument.",
     "obey XON/XOFF flow control from the instrument (Portlark itself never sends either); the "
     "system then takes the bytes `11` and `13` (hex) out of the data, so they never reach the "
     "logs or the lines",
     [](V v, S& s) { s.port.xon_xoff = v.Switch(); }},
    {"SilenceTimeout", "0",
     "Seconds without a byte after which a connected port is reported silent; 0: never.",
     "seconds without a byte after which a connected port is reported silent (standard error, "
     "the status line, the tray tip, `<topic>/port`), for an instrument that stops sending while "
     "its adapter stays plugged in; the next byte ends it; `0`: never",
     [](V v, S& s) {
       // A negative time cannot pass; rather than a port silent from its
       // first moment, no alarm, said.
       s.silence_timeout = std::chrono::seconds(v.NotBelowZero("no silence alarm"));
     }},
    {"LogData", "1", "1: append received data to the capture log.",
     "append received data to the capture log; `0`: no capture log",
     [](V v, S& s) { s.log_data = v.Switch(); }},
    {"LogHexFormat", "0", "1: log each byte as two hex digits; 0: log the bytes as received.",
     "`1`: log each byte as two capital hex digits; anything else: the bytes as received",
     [](V v, S& s) { s.log_format = v.Integer() == 1 ? LogFormat::kHex : LogFormat::kRaw; }},
    {"LogFile", "portlark.log",
     "Capture log path; relative to this folder; %date becomes yyyy-mm-dd.",
     "the capture log; `%date` (any case) becomes the local date `yyyy-mm-dd`, and a new file "
     "begins at midnight; present but empty: no capture log",
     [](V v, S& s) { s.log_file = v.Text(); }},
    {"LogTimeStamps", "0", "Least milliseconds between timestamp headers in the log; 0: none.",
     "least milliseconds between two timestamp header lines; `0`: no headers",
     [](V v, S& s) { s.stamp_interval = milliseconds(v.Integer()); }},
    {"LineExtractor", "0", "1: cut the data into lines and write the newest one to OutputFile.",
     "cut the data into lines and write the newest to the last-line file (`OutputFile`)",
     [](V v, S& s) { s.line_extractor = v.Switch(); }},
    {"LineDelimiter", "0D", "Bytes that end a line, two hex digits each: 0D0A.",
     "bytes that end a line, two hex digits each (`0D0A` for CR LF); empty: only `LineTimeout` "
     "ends a line",
     [](V v, S& s) { s.line_delimiter = Delimiter(v, s); }},
    {"LineTimeout", "0", "Milliseconds of silence after which a partial line counts; 0: never.",
     "milliseconds of silence after which a partial line counts as a line, to a few "
     "milliseconds; `0`: never. Below about five character times on a built-in port, or the "
     "latency timer of a USB adapter (16 ms on FTDI adapters), it cuts lines apart",
     [](V v, S& s) { s.line_timeout = milliseconds(v.Integer()); }},
    {"OutputFile", "lastline.txt", "Last-line file path; relative to this folder.",
     "the last-line file; present but empty: none", [](V v, S& s) { s.output_file = v.Text(); }},
    {"LineLog", "",
     "Line log path (CSV: time,line); relative to this folder; %date becomes yyyy-mm-dd.",
     "the line log: every line with the time its first byte arrived, as CSV (`time,line`, ISO "
     "8601 times with the UTC offset); `%date` as in `LogFile`; empty: none",
     [](V v, S& s) { s.line_log = v.Text(); }},
    {"KeepDays", "0",
     "Days the dated logs' files are kept, today's included; older ones are removed. 0: all.",
     "days the files of a dated `LogFile` and `LineLog` are kept, today's included: the older "
     "ones of the logs' own names are removed at start and after midnight (`7` on 2026-12-13 "
     "keeps the files of 2026-12-07 to 2026-12-13); `0`: all are kept. Names without `%date` "
     "are never removed",
     [](V v, S& s) {
       // A negative count has no sensible meaning; taking it as 0 keeps
       // every file, the one reading that can lose nothing.
       s.keep_days = v.NotBelowZero("all files are kept");
     }},
    {"SyncInterval", "1000",
     "Least milliseconds between syncs of the logs to the disk while data comes; 0: never.",
     "least milliseconds between two syncs (`fdatasync`) of the capture log and the line log to "
     "the disk while data comes (and one when they close), so that a power cut loses at most "
     "about this much; `0`: never (the system writes them out in its own time, within about "
     "30 s)",
     [](V v, S& s) {
       // A negative interval would quietly mean "never synced": the
       // opposite of what anyone setting it wants to be safe from.
       s.sync_interval = milliseconds(v.NotBelowZero("0 turns syncing off"));
     }},
    {"Values", "0", "1: each line's value is its first number (line log, MQTT, Readings window).",
     "each line's value is its first number (`+0116.27`, `-12.5`, `1.2e-3`; a decimal comma "
     "only where the line cannot be comma-separated fields): a `value` column in the line log, "
     "`<topic>/value` at the broker, the readings window",
     [](V v, S& s) { s.values = v.Switch(); }},
    {"ValuePattern", "",
     "RE2 pattern: the value is the number in its first group (or the whole match); sets "
     "Values=1.",
     "a regular expression (RE2 syntax, matched against the line's bytes): the value is the "
     "first number in what its first group (or, without a group, the whole match) captured; "
     "turns values on; a pattern RE2 refuses turns them off with a warning",
     [](V v, S& s) {
       s.value_pattern = v.Text();
       if (!s.value_pattern.empty()) s.values = true;
     }},
    {"ValueUnit", "", "Unit shown beside the value and published with it (kg, mbar).",
     "the values' unit, shown beside them and published in the discovery config",
     [](V v, S& s) { s.value_unit = v.Text(); }},
    {"MqttHost", "", "MQTT broker's host name or address; empty: lines are not published.",
     "the MQTT broker (host name or address) to publish every line to; empty: nothing is "
     "published",
     [](V v, S& s) { s.mqtt.host = v.Text(); }},
    {"MqttPort", "0", "MQTT broker's port; 0: 1883, or 8883 with MqttTls=1.",
     "the broker's port; `0`: 1883, or 8883 with `MqttTls=1`; outside 0..65535: the default",
     [](V v, S& s) { s.mqtt.port = TcpPort(v); }},
    {"MqttTopic", "",
     "Topic prefix (<prefix>/line, /status, /port); empty: portlark/<host>/<folder>-<hash>.",
     "topic prefix; empty: `portlark/<host name>/<folder name>-<hash>`, the hash of the "
     "folder's whole path keeping folders of one name apart",
     [](V v, S& s) { s.mqtt.topic = v.Text(); }},
    {"MqttUser", "", "User name at the broker; empty: none.",
     "user name at the broker; empty: no credentials", [](V v, S& s) { s.mqtt.user = v.Text(); }},
    {"MqttPassword", "", "Password at the broker (keep this file private).",
     "password at the broker; never shown (give `portlark.ini` mode 0600)",
     [](V v, S& s) { s.mqtt.password = v.Text(); }},
    {"MqttTls", "0", "1: TLS, the broker's certificate and host name always verified.",
     "TLS, with the broker's certificate and host name always verified",
     [](V v, S& s) { s.mqtt.tls = v.Switch(); }},
    {"MqttCaFile", "", "Certificate authority file for TLS; empty: the system's store.",
     "PEM file of the authority that signed the broker's certificate (relative: in Portlark's "
     "folder); empty: `/etc/ssl/certs`",
     [](V v, S& s) { s.mqtt.ca_file = v.Text(); }},
    {"MqttClientId", "", "MQTT client id; empty: derived from the host and the folder.",
     "client id at the broker; empty: `portlark-<host name>-<folder name>-<hash>`, as for "
     "`MqttTopic`",
     [](V v, S& s) { s.mqtt.client_id = v.Text(); }},
    {"MqttDiscovery", "0",
     "1: publish a Home Assistant discovery config for the value (removed when set back to 0).",
     "publish a retained Home Assistant discovery config for the value "
     "(`homeassistant/sensor/<id>/config`); setting it back to `0` removes the config at the "
     "next start",
     [](V v, S& s) { s.mqtt.discovery = v.Switch(); }},
};

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) {
  if (c <= '9') return c - '0';
  if (c <= 'F') return c - 'A' + 10;
  return c - 'a' + 10;
}

}  // namespace

std::span<const SettingRow> SettingRows() {
  return kRows;
}

IniFile::Scope SettingsScope() {
  IniFile::Scope scope{kSettingsSection, {}};
  for (const SettingRow& row : kRows) scope.keys.push_back(row.key);
  return scope;
}

Settings ReadSettings(const IniFile& ini, std::vector<std::string>* warnings) {
  Settings s;
  for (const SettingRow& row : kRows) {
    row.read(SettingValue(row, ini, warnings), s);
    if (warnings && ini.WasCut(kSettingsSection, row.key)) {
      warnings->push_back("settings: " + std::string(row.key) + " is longer than " +
                          std::to_string(IniFile::kMaxValueBytes) + " bytes: only its first " +
                          std::to_string(IniFile::kMaxValueBytes) + " are used");
    }
  }
  if (warnings) {
    for (const std::string& key : ini.unknown_keys()) {
      warnings->push_back("settings: unknown key " + key + " in section General is ignored");
    }
    if (ini.unknown_key_count() > ini.unknown_keys().size()) {
      warnings->push_back(
          "settings: " + std::to_string(ini.unknown_key_count() - ini.unknown_keys().size()) +
          " more lines with unknown keys in section General are ignored");
    }
  }
  return s;
}

std::chrono::milliseconds WindowShownFor(int32_t visible) {
  // Unsigned arithmetic wraps without undefined behaviour; converting back to
  // int32_t is modular since C++20.
  const uint32_t steps = static_cast<uint32_t>(visible) * 10u;
  return static_cast<int32_t>(steps) * std::chrono::milliseconds(100);
}

std::string DecodeDelimiter(std::string_view hex_pairs) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex_pairs.size(); i += 2) {
    const char hi = hex_pairs[i];
    const char lo = hex_pairs[i + 1];
    if (IsHexDigit(hi) && IsHexDigit(lo)) {
      bytes.push_back(static_cast<char>(HexValue(hi) * 16 + HexValue(lo)));
    }
  }
  return bytes;
}

std::string SettingsTemplate() {
  // Every key line is commented out so that the file changes nothing until
  // the user removes the ";" in front of a key.
  std::string t;
  t += "; Portlark settings. Remove the \";\" in front of a key to change it;\n";
  t += "; changes take effect at the next start. Numbers are decimal (19200)\n";
  t += "; or hexadecimal ($4B00, 0x4B00); for yes/no keys 0 is no, any other\n";
  t += "; number yes. A key that is missing or unreadable keeps its default.\n";
  t += "\n[General]\n";
  for (const SettingRow& row : kRows) {
    t += "\n; ";
    t += row.hint;
    t += "\n;";
    t += row.key;
    t += '=';
    t += row.default_text;
    t += '\n';
  }
  return t;
}

}  // namespace portlark
