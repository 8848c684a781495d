#include "core/settings.h"

#include <optional>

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

class SectionReader {
 public:
  explicit SectionReader(const IniFile& ini) : ini_(ini) {}

  // Absent: the default. Present but empty: the empty text.
  std::string Text(std::string_view key, std::string_view def) const {
    const std::optional<std::string_view> v = ini_.Find(kSettingsSection, key);
    return std::string(v ? *v : def);
  }
  int32_t Integer(std::string_view key, int32_t def) const {
    const std::optional<std::string_view> v = ini_.Find(kSettingsSection, key);
    if (!v) return def;
    return ParseInteger(*v).value_or(def);
  }
  bool Boolean(std::string_view key, bool def) const { return Integer(key, def ? 1 : 0) != 0; }

 private:
  const IniFile& ini_;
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

IniFile::Scope SettingsScope() {
  return IniFile::Scope{kSettingsSection,
                        {kVisible, kComPort, kDevice, kComSpeed, kDatabits, kStopbits, kParity,
                         kXonXoff, kLogData, kLogHexFormat, kLogFile, kLogTimeStamps,
                         kLineExtractor, kLineDelimiter, kLineTimeout, kOutputFile}};
}

void ReadSettings(const IniFile& ini, LoggerState& state,
                  const std::function<void(int64_t hide_countdown)>& after_visible) {
  const SectionReader r(ini);

  state.HideCountdown = HideCountdownFromVisible(r.Integer(kVisible, kDefaultVisible));
  if (after_visible) after_visible(state.HideCountdown);

  state.PortNumber = r.Integer(kComPort, kDefaultComPort);
  state.Device = r.Text(kDevice, kDefaultDevice);
  state.BaudRate = r.Integer(kComSpeed, kDefaultComSpeed);
  state.DataBits = r.Integer(kDatabits, kDefaultDataBits);
  state.StopBits = r.Integer(kStopbits, kDefaultStopBits);
  state.ParityName = r.Text(kParity, kDefaultParity);
  state.XonXoffEnabled = r.Boolean(kXonXoff, kDefaultXonXoff);
  state.LogDataEnabled = r.Boolean(kLogData, kDefaultLogData);
  state.HexFormat = r.Integer(kLogHexFormat, kDefaultLogHexFormat);
  state.LogFileTemplate = r.Text(kLogFile, kDefaultLogFile);
  state.StampInterval = r.Integer(kLogTimeStamps, kDefaultLogTimeStamps);
  state.LineExtractorEnabled = r.Boolean(kLineExtractor, kDefaultLineExtractor);
  const std::string delimiter = r.Text(kLineDelimiter, kDefaultLineDelimiter);
  state.LineTimeoutMs = r.Integer(kLineTimeout, kDefaultLineTimeout);
  state.OutputFileName = r.Text(kOutputFile, kDefaultOutputFile);

  state.LineDelimiterBytes = DecodeDelimiter(delimiter);
  state.DatedLogName = HasDateToken(state.LogFileTemplate);
}

int64_t HideCountdownFromVisible(int32_t visible) {
  // Unsigned arithmetic wraps without undefined behaviour; converting back to
  // int32_t is modular since C++20.
  const uint32_t product = static_cast<uint32_t>(visible) * 10u;
  return static_cast<int64_t>(static_cast<int32_t>(product));
}

bool HasDateToken(std::string_view log_file_template) {
  std::string upper(log_file_template);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper.find("%DATE") != std::string::npos;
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
  return t;
}

}  // namespace portlark
