// The settings: section "General" of "portlark.ini", read once at start into
// LoggerState, plus the values derived from them. Every numeric and boolean
// key goes through the integer rule (int_rule.h); a missing, empty or
// rejected value silently takes the key's default.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/ini_file.h"
#include "core/logger_state.h"

namespace portlark {

inline constexpr std::string_view kSettingsFileName = "portlark.ini";
inline constexpr std::string_view kSettingsSection = "General";

// The part of a settings file ReadSettings looks at: section "General" and
// its sixteen keys. Loading with this scope keeps a huge or hostile file
// cheap.
IniFile::Scope SettingsScope();

// Reads the keys of section "General" into `state`, in this order: Visible,
// COMPort, Device, COMSpeed, Databits, Stopbits, Parity, XonXoff, LogData,
// LogHexFormat, LogFile, LogTimeStamps, LineExtractor, LineDelimiter,
// LineTimeout, OutputFile.
//
// Right after Visible, before any other key, HideCountdown is set and
// `after_visible` (may be empty) is called with it: the caller shows the
// window there when the countdown is not 0.
//
// LoggerState keeps no text of LineDelimiter, only its bytes, so this also
// sets LineDelimiterBytes (DecodeDelimiter) and DatedLogName (HasDateToken of
// LogFile): both depend on the settings alone. Nothing else is touched.
void ReadSettings(const IniFile& ini, LoggerState& state,
                  const std::function<void(int64_t hide_countdown)>& after_visible);

// Visible (seconds) as 100 ms ticks: the product wraps in 32 bits, as it
// always has, and is then widened with its sign. 214748365 gives -2147483646.
int64_t HideCountdownFromVisible(int32_t visible);

// True when `log_file_template`, ASCII letters upper-cased, holds "%DATE".
bool HasDateToken(std::string_view log_file_template);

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
