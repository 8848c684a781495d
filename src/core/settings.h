// The settings: section "General" of "portlark.ini", read once at start into
// an immutable, typed Settings.
//
// Every key is one row of a table (settings.cpp): its name, its default as
// written in the file, what it means, and how its text is read into
// Settings. The reader, the keys the INI reader keeps, the warnings, the
// commented template and the key tables of the README, the guide and the
// manual page all come from those rows, so a new key is one new row and the
// member it fills. Every numeric and switch key goes through the integer
// rule (int_rule.h); a missing, empty or rejected value takes the key's
// default. What each text means (the parity's first capital letter, the word
// size, the delimiter's hex pairs) is decided there and nowhere else.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ini_file.h"
#include "core/serial_port.h"

namespace portlark {

inline constexpr std::string_view kSettingsFileName = "portlark.ini";
inline constexpr std::string_view kSettingsSection = "General";

enum class LogFormat { kRaw, kHex };

// The members' defaults are those of the rows; SettingsTest checks that an
// empty file reads as Settings{}.
struct Settings {
  // How long the window stays shown after start; 0: never shown, negative:
  // never hidden.
  std::chrono::milliseconds window_shown_for{3000};

  // The port. COMPort n stands for /dev/ttyS<n-1> and is shown as "COMn";
  // Device, when set, names the device and is shown as it stands.
  PortSettings port{.device = "/dev/ttyS0"};  // empty device: none named, the open fails
  std::string port_name = "COM1";             // how the port is named to users
  // How long a connected port may receive nothing before it is reported
  // silent; 0: never.
  std::chrono::seconds silence_timeout{0};

  // The capture log.
  bool log_data = true;
  LogFormat log_format = LogFormat::kRaw;
  std::string log_file = "portlark.log";        // may hold "%date"; empty: no capture log
  std::chrono::milliseconds stamp_interval{0};  // 0 or less: no headers
  // The least time between two syncs of a log to the disk while data comes;
  // 0: never synced (the system writes it out in its own time).
  std::chrono::milliseconds sync_interval{1000};

  // Lines.
  bool line_extractor = false;
  std::string line_delimiter = "\r";          // bytes; empty: only the timeout ends a line
  std::chrono::milliseconds line_timeout{0};  // 0 or less: never
  std::string output_file = "lastline.txt";   // empty: no last-line file
  std::string line_log;                       // empty: no line log; may hold "%date"

  // Days a dated log's files are kept, today's included; 0: all are kept.
  int32_t keep_days = 0;

  // Values from lines (reading.h). A pattern turns values on; the program
  // turns them off again when RE2 refuses it.
  bool values = false;
  std::string value_pattern;  // RE2 syntax; empty: the first number
  std::string value_unit;     // shown and published beside the value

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
    // A Home Assistant discovery config for the value; removed again when
    // turned off.
    bool discovery = false;

    friend bool operator==(const Mqtt&, const Mqtt&) = default;
  } mqtt;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// One key's value as its row reads it; see settings.cpp.
class SettingValue;

// One key of section General.
struct SettingRow {
  std::string_view key;
  std::string_view default_text;  // as written in the file; empty: the empty text
  std::string_view hint;          // one line for the template
  // For the documents: Markdown, with `code` spans and nothing else, a phrase
  // starting in lower case (a table cell; the manual page capitalises it).
  std::string_view meaning;
  // Reads the value (the text written, or the default when the key is
  // absent) into its member, warning about what it does not understand.
  void (*read)(const SettingValue& value, Settings& settings);
};

// The rows, in the order they are read, listed and documented.
std::span<const SettingRow> SettingRows();

// Reads the settings. Each key that is present but not understood, and each
// unknown key of the section, adds one line to `warnings` (may be null) that
// says what is used instead.
Settings ReadSettings(const IniFile& ini, std::vector<std::string>* warnings = nullptr);

// The part of a settings file ReadSettings looks at: section "General".
IniFile::Scope SettingsScope();

// Visible (seconds) as the time the window stays shown, in steps of 100 ms:
// the count of steps wraps in 32 bits, as the settings' integer rule
// defines, and is then widened with its sign. 214748365 gives -2147483646 steps, a window never
// hidden.
std::chrono::milliseconds WindowShownFor(int32_t visible);

// The LineDelimiter text as bytes: each pair of characters that are both hex
// digits gives one byte; any other pair is skipped, and an odd last
// character is ignored. "0D0A" gives CR LF, "00" one NUL, "ZZ" nothing.
std::string DecodeDelimiter(std::string_view hex_pairs);

// The text of a commented "portlark.ini": the section header, then every key
// of the section with its hint and its default on a commented-out line
// (";Visible=3"). Reading it, or reading it with every key line
// un-commented, gives the defaults. Lines end in LF.
std::string SettingsTemplate();

}  // namespace portlark
