// The MQTT publisher as one of the logic's line listeners: the settings turned
// into the publisher's options (with the defaults that depend on this machine
// and the program folder), lines and port states handed over, the publisher
// stopped when the program ends.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/journal.h"
#include "core/line_listener.h"
#include "core/settings.h"
#include "mqtt/mqtt_publisher.h"

namespace portlark {

// The options for `mqtt`: port 1883, or 8883 with TLS, when none is set; the
// topic "portlark/<host name>/<folder>" and the client id
// "portlark-<host name>-<folder>" when none is set, where <folder> is the
// program folder's name and a short hash of its whole path ("scale1-4f0c2a"),
// so that several instruments on one host differ, even in folders of the
// same name, and a restart keeps its identity.
MqttOptions MqttOptionsFrom(const Settings::Mqtt& mqtt, std::string_view host_name,
                            std::string_view app_dir);

class MqttListener final : public LineListener {
 public:
  // Null when no broker is named. A publisher that cannot start (a CA file
  // that cannot be read, say) is reported in the journal and gives null too:
  // the logging goes on without it. The journal is written from the MQTT
  // thread as well, which the standard-error journal allows (one write a
  // line).
  // `on_status`, when given, also gets each report, shortened for a status
  // line, on the MQTT thread: the caller hands it over to its own loop.
  static std::unique_ptr<MqttListener> Create(const Settings& settings, const std::string& app_dir,
                                              Journal& journal,
                                              std::function<void(std::string)> on_status = {});

  void OnLine(std::string_view line, const LocalTime& arrived) override;
  void OnPortState(PortState state) override;
  void OnExit() override;

 private:
  explicit MqttListener(std::unique_ptr<MqttPublisher> publisher)
      : publisher_(std::move(publisher)) {}
  std::unique_ptr<MqttPublisher> publisher_;
};

}  // namespace portlark
