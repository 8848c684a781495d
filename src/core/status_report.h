// What the window's status line, the tray tip and the Pause mark show: the
// port's state, whether the logs are written, and a listener's state (the
// MQTT broker's). One object owns these facts and tells the view only when
// they change, so the port's state machine, the logs and the publisher each
// report their own part and none of them builds another's text.
//
// The view receives the facts, not a text: the window words them in the
// user's language, while the texts below are the program's own English ones,
// which a service manager's status and the tests read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/line_listener.h"

namespace portlark {

class View;

// A local time of day to the minute, as the status line shows it.
struct TimeOfDay {
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59

  bool operator==(const TimeOfDay&) const = default;
};

// "14:05", in every language.
std::string HourMinuteText(TimeOfDay time);

struct StatusReport {
  std::string port_name;  // "/dev/ttyUSB0" or "COM1"; empty before start
  PortState port_state = PortState::kPaused;
  // While the connected port has received nothing for SilenceTimeout: the
  // local time of its last byte, or of the connect when none came since.
  std::optional<TimeOfDay> silent_since = std::nullopt;
  bool logs_failing = false;       // a log is in use but bytes are not reaching it
  bool last_line_failing = false;  // the newest line is not in the last-line file
  int64_t bytes_dropped = 0;       // log bytes dropped over the waiting bound since start
  std::string listener;            // a listener's own state, empty: none

  bool operator==(const StatusReport&) const = default;
};

// "/dev/ttyUSB0 connected - log not written; MQTT 127.0.0.1:1883: Connection
// refused"; "Not connected" before start. A silent port says so right after
// its state ("/dev/ttyUSB0 connected - silent since 14:05"), only while
// connected. What failed is said after that: " - log not written" (only
// while connected: a closed port writes no log), " - last line not
// written", " - log and last line not written", then ", 2345678 bytes
// dropped" once any were.
std::string StatusLineText(const StatusReport& report);

// "Portlark (/dev/ttyUSB0)", "Portlark (/dev/ttyUSB0) - silent since
// 14:05", "Portlark [paused]", "Portlark [waiting for COM1]", with what
// failed as on the status line (without the count). The view cuts it to
// what a tip holds.
std::string TrayTipText(const StatusReport& report);

class StatusReporter {
 public:
  explicit StatusReporter(View& view) : view_(view) {}
  StatusReporter(const StatusReporter&) = delete;
  StatusReporter& operator=(const StatusReporter&) = delete;

  void SetPort(const std::string& name, PortState state);
  void SetLogsFailing(bool failing);
  void SetLastLineFailing(bool failing);
  void SetBytesDropped(int64_t bytes);
  // nullopt: the port is not silent.
  void SetSilentSince(std::optional<TimeOfDay> since);
  // Empty: the listener has nothing to say.
  void SetListener(const std::string& text);

 private:
  // Tells the view only when the fact changes.
  template <typename T>
  void Set(T StatusReport::*fact, const T& value);

  View& view_;
  StatusReport report_;
};

}  // namespace portlark
