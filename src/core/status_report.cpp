/*
 * Turns a StatusReport into the English status line and tray tip, and keeps the one report that
 * StatusReporter's setters update. Each setter stores one fact and calls the view's ShowStatus
 * only when the value differs, so repeating the same fact costs nothing. The two helpers decide
 * which suffixes a state allows: silence and log failure only while connected, the last-line
 * failure in every state.
 */
#include "core/status_report.h"

#include "core/view.h"

namespace portlark {

namespace {

// Only a connected port writes logs, so only then is their failure news.
// The last-line file is retried whatever the port does.
const char* FailureSuffix(const StatusReport& r) {
  const bool log = r.port_state == PortState::kConnected && r.logs_failing;
  if (log && r.last_line_failing) return " - log and last line not written";
  if (log) return " - log not written";
  if (r.last_line_failing) return " - last line not written";
  return "";
}

// Silence is news only while the port is connected: any other state says
// itself why nothing comes.
std::string SilenceSuffix(const StatusReport& r) {
  if (r.port_state != PortState::kConnected || !r.silent_since) return {};
  return " - silent since " + HourMinuteText(*r.silent_since);
}

}  // namespace

std::string HourMinuteText(TimeOfDay time) {
  std::string text;
  for (const int n : {time.hour, time.minute}) {
    if (!text.empty()) text += ':';
    // n / 10 % 10 keeps each field to two digits, so hour 7 gives "07" and 123 would give "23".
    text += static_cast<char>('0' + n / 10 % 10);
    text += static_cast<char>('0' + n % 10);
  }
  return text;
}

std::string StatusLineText(const StatusReport& r) {
  // An empty port name means the state before start, whatever the other fields hold.
  if (r.port_name.empty()) return "Not connected";
  std::string text = r.port_name;
  text += r.port_state == PortState::kConnected ? " connected" : " disconnected";
  text += SilenceSuffix(r);
  text += FailureSuffix(r);
  if (r.bytes_dropped > 0) {
    // The separator depends on whether a failure suffix was added: " - log not written, 12 bytes
    // dropped", but " - 12 bytes dropped" when nothing failed.
    text += *FailureSuffix(r) != '\0' ? ", " : " - ";
    text += std::to_string(r.bytes_dropped) + " bytes dropped";
  }
  if (!r.listener.empty()) text += "; " + r.listener;
  return text;
}

std::string TrayTipText(const StatusReport& r) {
  // Before start the tip is the bare application title.
  if (r.port_name.empty()) return kAppTitle;
  switch (r.port_state) {
    case PortState::kConnected:
      return "Portlark (" + r.port_name + ")" + SilenceSuffix(r) + FailureSuffix(r);
    case PortState::kWaiting:
      return "Portlark [waiting for " + r.port_name + "]" + FailureSuffix(r);
    case PortState::kPaused:
      // Paused falls through to the tip after the switch, as does any value outside the three
      // cases.
      break;
  }
  return "Portlark [paused]" + std::string(FailureSuffix(r));
}

void StatusReporter::SetPort(const std::string& name, PortState state) {
  // Name and state are compared together, so a change to either shows the report once.
  if (name == report_.port_name && state == report_.port_state) return;
  report_.port_name = name;
  report_.port_state = state;
  view_.ShowStatus(report_);
}

void StatusReporter::SetLogsFailing(bool failing) {
  Set(&StatusReport::logs_failing, failing);
}

void StatusReporter::SetLastLineFailing(bool failing) {
  Set(&StatusReport::last_line_failing, failing);
}

void StatusReporter::SetBytesDropped(int64_t bytes) {
  Set(&StatusReport::bytes_dropped, bytes);
}

void StatusReporter::SetSilentSince(std::optional<TimeOfDay> since) {
  Set(&StatusReport::silent_since, since);
}

void StatusReporter::SetListener(const std::string& text) {
  Set(&StatusReport::listener, text);
}

template <typename T>
void StatusReporter::Set(T StatusReport::*fact, const T& value) {
  // T must be comparable and copy-assignable; the view always receives the whole report, after the
  // field has been stored.
  if (report_.*fact == value) return;
  report_.*fact = value;
  view_.ShowStatus(report_);
}

}  // namespace portlark
