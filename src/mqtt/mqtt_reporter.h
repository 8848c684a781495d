// What the publisher says of itself: one report per change of state or
// failure, naming the broker, handed to whoever asked for them.
#pragma once

#include <functional>
#include <string>
#include <utility>

namespace portlark {

// One change of state or failure of the publisher, as a value: which broker,
// and what happened there. Worded for the journal and, shorter, for the
// status line here, so that nobody rewrites the other's words.
struct MqttReport {
  std::string broker;  // "127.0.0.1:1883"
  std::string text;    // "connected", "Connection refused"
  // "MQTT broker 127.0.0.1:1883: connected": a line of the journal.
  std::string JournalLine() const { return "MQTT broker " + broker + ": " + text; }
  // "MQTT 127.0.0.1:1883: connected": for the status line.
  std::string StatusText() const { return "MQTT " + broker + ": " + text; }
};

// Used on the MQTT thread only.
class MqttReporter final {
 public:
  // `report` may be empty: nothing is said.
  MqttReporter(const std::string& host, int port, std::function<void(const MqttReport&)> report)
      : broker_(BrokerName(host, port)), report_(std::move(report)) {}

  void Report(const std::string& text) const {
    if (report_) report_({broker_, text});
  }

  // Failures repeat with every retry; only a change is worth a line.
  void ReportReason(const std::string& reason) {
    if (reason == last_reason_) return;
    last_reason_ = reason;
    Report(reason);
  }

 private:
  // "host:port", with an IPv6 address in brackets as in a URL.
  static std::string BrokerName(const std::string& host, int port) {
    if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
    return host + ":" + std::to_string(port);
  }

  const std::string broker_;
  const std::function<void(const MqttReport&)> report_;
  std::string last_reason_;
};

}  // namespace portlark
