#include "core/status_report.h"

#include "core/view.h"

namespace portlark {

namespace {

// Only a connected port writes logs, so only then is their failure news.
const char* LogSuffix(const StatusReport& r) {
  return r.port_state == PortState::kConnected && r.logs_failing ? " - log not written" : "";
}

}  // namespace

std::string StatusLineText(const StatusReport& r) {
  if (r.port_name.empty()) return "Not connected";
  std::string text = r.port_name;
  text += r.port_state == PortState::kConnected ? " connected" : " disconnected";
  text += LogSuffix(r);
  if (!r.listener.empty()) text += "; " + r.listener;
  return text;
}

std::string TrayTipText(const StatusReport& r) {
  if (r.port_name.empty()) return kAppTitle;
  switch (r.port_state) {
    case PortState::kConnected:
      return "Portlark (" + r.port_name + ")" + LogSuffix(r);
    case PortState::kWaiting:
      return "Portlark [waiting for " + r.port_name + "]";
    case PortState::kPaused:
      break;
  }
  return "Portlark [paused]";
}

void StatusReporter::SetPort(const std::string& name, PortState state) {
  if (name == report_.port_name && state == report_.port_state) return;
  report_.port_name = name;
  report_.port_state = state;
  view_.ShowStatus(report_);
}

void StatusReporter::SetLogsFailing(bool failing) {
  if (failing == report_.logs_failing) return;
  report_.logs_failing = failing;
  view_.ShowStatus(report_);
}

void StatusReporter::SetListener(const std::string& text) {
  if (text == report_.listener) return;
  report_.listener = text;
  view_.ShowStatus(report_);
}

}  // namespace portlark
