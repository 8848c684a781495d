// The settings: section "General" of "portlark.ini", read once at start into
// an immutable, typed Settings. Every numeric and boolean key goes through
// the integer rule (int_rule.h); a missing, empty or rejected value takes the
// key's default. What each text means (the parity's first capital letter,
// the word size, the delimiter's hex pairs) is decided here and nowhere else.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ini_file.h"
#include "core/serial_port.h"

namespace portlark {

inline constexpr std::string_view kSettingsFileName = "portlark.ini";
inline constexpr std::string_view kSettingsSection = "General";

enum class LogFormat { kRaw, kHex };

struct Settings {
  // Ticks of 100 ms until the window hides itself; 0: never shown, negative:
  // never hidden.
  int64_t hide_countdown_ticks = 30;

  // The port.
  int32_t com_port = 1;  // COM n is /dev/ttyS<n-1>, used when `device` is empty
  std::string device;    // names the device directly when not empty
  int32_t baud_rate = 19200;
  int data_bits = 8;  // 4..8; 4 is refused when the port opens
  StopBits stop_bits = StopBits::kOne;
  Parity parity = Parity::kNone;
  bool xon_xoff = false;

  // The capture log.
  bool log_data = true;
  LogFormat log_format = LogFormat::kRaw;
  std::string log_file = "portlark.log";        // may hold "%date"
  std::chrono::milliseconds stamp_interval{0};  // 0 or less: no headers

  // Lines.
  bool line_extractor = false;
  std::string line_delimiter = "\r";          // bytes; empty: only the timeout ends a line
  std::chrono::milliseconds line_timeout{0};  // 0 or less: never
  std::string output_file = "lastline.txt";   // empty: no last-line file
  std::string line_log;                       // empty: no line log; may hold "%date"

  // Publishing lines to an MQTT broker; off while `host` is empty. Empty
  // texts and a port of 0 take defaults that depend on the machine (the host
  // name, the program folder), which the program works out.
  struct Mqtt {
    std::string host;
    int32_t port = 0;  // 0: 1883, or 8883 with TLS
    std::string topic;
    std::string user;
    std::string password;  // never shown anywhere
    bool tls = false;
    std::string ca_file;  // empty: the system's certificate store
    std::string client_id;
  } mqtt;

  // How the port is named to users: the device path, or "COM5".
  std::string PortName() const;
  // The line settings the port gets.
  PortSettings ForPort() const;
};

// Reads the settings. Each key that is present but not understood, and each
// unknown key of the section, adds one line to `warnings` (may be null) that
// says what is used instead.
Settings ReadSettings(const IniFile& ini, std::vector<std::string>* warnings = nullptr);

// The part of a settings file ReadSettings looks at: section "General".
IniFile::Scope SettingsScope();

// Visible (seconds) as 100 ms ticks: the product wraps in 32 bits, as it
// always has, and is then widened with its sign. 214748365 gives -2147483646.
int64_t HideCountdownFromVisible(int32_t visible);

// The LineDelimiter text as bytes: each pair of characters that are both hex
// digits gives one byte; any other pair is skipped, and an odd last
// character is ignored. "0D0A" gives CR LF, "00" one NUL, "ZZ" nothing.
std::string DecodeDelimiter(std::string_view hex_pairs);

// The text of a commented "portlark.ini": the section header, then every key
// of the section with a one-line meaning and its default on a commented-out
// line (";Visible=3"). Reading it, or reading it with every key line
// un-commented, gives the defaults. Lines end in LF.
std::string SettingsTemplate();

}  // namespace portlark
