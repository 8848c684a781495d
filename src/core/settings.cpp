#include "core/settings.h"

#include <optional>
#include <utility>

#include "core/int_rule.h"

namespace portlark {
namespace {

// The defaults, in one place for the reader and the template.
constexpr int32_t kDefaultVisible = 3;
constexpr int32_t kDefaultComPort = 1;
constexpr std::string_view kDefaultDevice = "";
constexpr int32_t kDefaultComSpeed = 19200;
constexpr int32_t kDefaultDataBits = 8;
constexpr int32_t kDefaultStopBits = 1;
constexpr std::string_view kDefaultParity = "None";
constexpr bool kDefaultXonXoff = false;
constexpr bool kDefaultLogData = true;
constexpr int32_t kDefaultLogHexFormat = 0;
constexpr std::string_view kDefaultLogFile = "portlark.log";
constexpr int32_t kDefaultLogTimeStamps = 0;
constexpr bool kDefaultLineExtractor = false;
constexpr std::string_view kDefaultLineDelimiter = "0D";
constexpr int32_t kDefaultLineTimeout = 0;
constexpr std::string_view kDefaultOutputFile = "lastline.txt";

// The keys, in the order they are read.
constexpr std::string_view kVisible = "Visible";
constexpr std::string_view kComPort = "COMPort";
constexpr std::string_view kDevice = "Device";
constexpr std::string_view kComSpeed = "COMSpeed";
constexpr std::string_view kDatabits = "Databits";
constexpr std::string_view kStopbits = "Stopbits";
constexpr std::string_view kParity = "Parity";
constexpr std::string_view kXonXoff = "XonXoff";
constexpr std::string_view kLogData = "LogData";
constexpr std::string_view kLogHexFormat = "LogHexFormat";
constexpr std::string_view kLogFile = "LogFile";
constexpr std::string_view kLogTimeStamps = "LogTimeStamps";
constexpr std::string_view kLineExtractor = "LineExtractor";
constexpr std::string_view kLineDelimiter = "LineDelimiter";
constexpr std::string_view kLineTimeout = "LineTimeout";
constexpr std::string_view kOutputFile = "OutputFile";

constexpr std::string_view kLineLog = "LineLog";
constexpr std::string_view kDefaultLineLog = "";
constexpr std::string_view kMqttHost = "MqttHost";
constexpr std::string_view kMqttPort = "MqttPort";
constexpr std::string_view kMqttTopic = "MqttTopic";
constexpr std::string_view kMqttUser = "MqttUser";
constexpr std::string_view kMqttPassword = "MqttPassword";
constexpr std::string_view kMqttTls = "MqttTls";
constexpr std::string_view kMqttCaFile = "MqttCaFile";
constexpr std::string_view kMqttClientId = "MqttClientId";

// Reads keys and notes, for the user, each one whose text is not understood.
class SectionReader {
 public:
  SectionReader(const IniFile& ini, std::vector<std::string>* warnings)
      : ini_(ini), warnings_(warnings) {}

  std::optional<std::string_view> Raw(std::string_view key) const {
    return ini_.Find(kSettingsSection, key);
  }
  // Absent: the default. Present but empty: the empty text.
  std::string Text(std::string_view key, std::string_view def) const {
    const std::optional<std::string_view> v = Raw(key);
    return std::string(v ? *v : def);
  }
  int32_t Integer(std::string_view key, int32_t def) const {
    const std::optional<std::string_view> v = Raw(key);
    if (!v) return def;
    const std::optional<int32_t> n = ParseInteger(*v);
    if (!n) {
      // An empty value is the usual way of saying "the default".
      if (!v->empty()) Warn(key, *v, "is not a number: " + std::to_string(def) + " is used");
      return def;
    }
    return *n;
  }
  bool Boolean(std::string_view key, bool def) const { return Integer(key, def ? 1 : 0) != 0; }

  void Warn(std::string_view key, std::string_view value, const std::string& what) const {
    if (!warnings_) return;
    std::string line = "settings: ";
    line += key;
    line += '=';
    line += value.substr(0, 80);
    line += ' ';
    line += what;
    warnings_->push_back(std::move(line));
  }

 private:
  const IniFile& ini_;
  std::vector<std::string>* warnings_;
};

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) {
  if (c <= '9') return c - '0';
  if (c <= 'F') return c - 'A' + 10;
  return c - 'a' + 10;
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

}  // namespace

IniFile::Scope SettingsScope() {
  return IniFile::Scope{
      kSettingsSection,
      {kVisible,    kComPort,       kDevice,        kComSpeed,      kDatabits,
       kStopbits,   kParity,        kXonXoff,       kLogData,       kLogHexFormat,
       kLogFile,    kLogTimeStamps, kLineExtractor, kLineDelimiter, kLineTimeout,
       kOutputFile, kLineLog,       kMqttHost,      kMqttPort,      kMqttTopic,
       kMqttUser,   kMqttPassword,  kMqttTls,       kMqttCaFile,    kMqttClientId}};
}

Settings ReadSettings(const IniFile& ini, std::vector<std::string>* warnings) {
  const SectionReader r(ini, warnings);
  Settings s;
  s.hide_countdown_ticks = HideCountdownFromVisible(r.Integer(kVisible, kDefaultVisible));
  s.com_port = r.Integer(kComPort, kDefaultComPort);
  s.device = r.Text(kDevice, kDefaultDevice);
  s.baud_rate = r.Integer(kComSpeed, kDefaultComSpeed);

  const int32_t data_bits = r.Integer(kDatabits, kDefaultDataBits);
  // 4 is passed on so that the port refuses it, as it always has.
  s.data_bits = data_bits >= 4 && data_bits <= 7 ? data_bits : 8;
  if (data_bits < 4 || data_bits > 8) {
    r.Warn(kDatabits, std::to_string(data_bits), "is not a word size: 8 is used");
  }

  const int32_t stop_bits = r.Integer(kStopbits, kDefaultStopBits);
  s.stop_bits = stop_bits == 2    ? StopBits::kTwo
                : stop_bits == 15 ? StopBits::kOneAndHalf
                                  : StopBits::kOne;
  if (stop_bits != 1 && stop_bits != 2 && stop_bits != 15) {
    r.Warn(kStopbits, std::to_string(stop_bits), "is not 1, 2 or 15: 1 is used");
  }

  // Only the first character counts, and only in capitals.
  const std::string parity = r.Text(kParity, kDefaultParity);
  const char first = parity.empty() ? '\0' : parity[0];
  s.parity = first == 'E'   ? Parity::kEven
             : first == 'M' ? Parity::kMark
             : first == 'O' ? Parity::kOdd
             : first == 'S' ? Parity::kSpace
                            : Parity::kNone;
  if (!parity.empty() && first != 'E' && first != 'M' && first != 'O' && first != 'S' &&
      first != 'N') {
    r.Warn(kParity, parity,
           "is not understood (only a capital E, O, M, S or N counts): None is used");
  }

  s.xon_xoff = r.Boolean(kXonXoff, kDefaultXonXoff);
  s.log_data = r.Boolean(kLogData, kDefaultLogData);
  s.log_format =
      r.Integer(kLogHexFormat, kDefaultLogHexFormat) == 1 ? LogFormat::kHex : LogFormat::kRaw;
  s.log_file = r.Text(kLogFile, kDefaultLogFile);
  s.stamp_interval = std::chrono::milliseconds(r.Integer(kLogTimeStamps, kDefaultLogTimeStamps));
  s.line_extractor = r.Boolean(kLineExtractor, kDefaultLineExtractor);

  const std::string delimiter = r.Text(kLineDelimiter, kDefaultLineDelimiter);
  s.line_delimiter = DecodeDelimiter(delimiter);
  if (2 * s.line_delimiter.size() != delimiter.size()) {
    r.Warn(kLineDelimiter, delimiter,
           s.line_delimiter.empty()
               ? std::string("decodes to no byte: only the timeout ends a line")
               : "decodes to " + HexText(s.line_delimiter) + " only");
  }

  s.line_timeout = std::chrono::milliseconds(r.Integer(kLineTimeout, kDefaultLineTimeout));
  s.output_file = r.Text(kOutputFile, kDefaultOutputFile);
  s.line_log = r.Text(kLineLog, kDefaultLineLog);

  s.mqtt.host = r.Text(kMqttHost, "");
  s.mqtt.port = r.Integer(kMqttPort, 0);
  if (s.mqtt.port < 0 || s.mqtt.port > 65535) {
    r.Warn(kMqttPort, std::to_string(s.mqtt.port), "is not a TCP port: the default is used");
    s.mqtt.port = 0;
  }
  s.mqtt.topic = r.Text(kMqttTopic, "");
  s.mqtt.user = r.Text(kMqttUser, "");
  s.mqtt.password = r.Text(kMqttPassword, "");
  s.mqtt.tls = r.Boolean(kMqttTls, false);
  s.mqtt.ca_file = r.Text(kMqttCaFile, "");
  s.mqtt.client_id = r.Text(kMqttClientId, "");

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

std::string Settings::PortName() const {
  if (!device.empty()) return device;
  return "COM" + std::to_string(com_port);
}

PortSettings Settings::ForPort() const {
  PortSettings p;
  if (!device.empty()) {
    p.device = device;
  } else if (com_port >= 1) {
    // COM1 is the first serial port, /dev/ttyS0.
    p.device = "/dev/ttyS" + std::to_string(static_cast<int64_t>(com_port) - 1);
  }  // below 1 names no device, so the open fails
  p.baud_rate = baud_rate;
  p.data_bits = data_bits;
  p.stop_bits = stop_bits;
  p.parity = parity;
  p.xon_xoff = xon_xoff;
  return p;
}

int64_t HideCountdownFromVisible(int32_t visible) {
  // Unsigned arithmetic wraps without undefined behaviour; converting back to
  // int32_t is modular since C++20.
  const uint32_t product = static_cast<uint32_t>(visible) * 10u;
  return static_cast<int64_t>(static_cast<int32_t>(product));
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
  auto add = [&t](std::string_view key, std::string_view value, std::string_view meaning) {
    t += "\n; ";
    t += meaning;
    t += "\n;";
    t += key;
    t += '=';
    t += value;
    t += '\n';
  };
  auto number = [](int32_t v) { return std::to_string(v); };
  auto flag = [](bool v) { return std::string(v ? "1" : "0"); };

  add(kVisible, number(kDefaultVisible),
      "Seconds the window stays shown after start; 0: hidden, negative: never hidden.");
  add(kComPort, number(kDefaultComPort), "Serial port number n: /dev/ttyS<n-1>.");
  add(kDevice, kDefaultDevice,
      "Serial device path (/dev/ttyUSB0, /dev/serial/by-id/...); overrides COMPort when set.");
  add(kComSpeed, number(kDefaultComSpeed), "Line speed in bits per second.");
  add(kDatabits, number(kDefaultDataBits), "Data bits: 5, 6, 7 or 8.");
  add(kStopbits, number(kDefaultStopBits),
      "Stop bits: 1, 2, or 15 for one and a half (with 5 data bits).");
  add(kParity, kDefaultParity,
      "Parity: None, Even, Odd, Mark or Space (only a capital first letter counts).");
  add(kXonXoff, flag(kDefaultXonXoff), "1: obey XON/XOFF from the instrument.");
  add(kLogData, flag(kDefaultLogData), "1: append received data to the capture log.");
  add(kLogHexFormat, number(kDefaultLogHexFormat),
      "1: log each byte as two hex digits; 0: log the bytes as received.");
  add(kLogFile, kDefaultLogFile,
      "Capture log path; relative to this folder; %date becomes yyyy-mm-dd.");
  add(kLogTimeStamps, number(kDefaultLogTimeStamps),
      "Least milliseconds between timestamp headers in the log; 0: none.");
  add(kLineExtractor, flag(kDefaultLineExtractor),
      "1: cut the data into lines and write the newest one to OutputFile.");
  add(kLineDelimiter, kDefaultLineDelimiter, "Bytes that end a line, two hex digits each: 0D0A.");
  add(kLineTimeout, number(kDefaultLineTimeout),
      "Milliseconds of silence after which a partial line counts; 0: never.");
  add(kOutputFile, kDefaultOutputFile, "Last-line file path; relative to this folder.");
  add(kLineLog, kDefaultLineLog,
      "Line log path (CSV: time,line); relative to this folder; %date becomes yyyy-mm-dd.");
  add(kMqttHost, "", "MQTT broker's host name or address; empty: lines are not published.");
  add(kMqttPort, "0", "MQTT broker's port; 0: 1883, or 8883 with MqttTls=1.");
  add(kMqttTopic, "",
      "Topic prefix (<prefix>/line, /status, /port); empty: portlark/<host>/<folder>.");
  add(kMqttUser, "", "User name at the broker; empty: none.");
  add(kMqttPassword, "", "Password at the broker (keep this file private).");
  add(kMqttTls, "0", "1: TLS, the broker's certificate and host name always verified.");
  add(kMqttCaFile, "", "Certificate authority file for TLS; empty: the system's store.");
  add(kMqttClientId, "", "MQTT client id; empty: derived from the host and the folder.");
  return t;
}

}  // namespace portlark
