// The MQTT publisher as one of the logic's line listeners: the settings turned
// into the publisher's options (with the defaults that depend on this machine
// and the program folder), lines, their values and port states (a silent
// port's among them) handed over, the publisher stopped when the program
// ends.
//
// Home Assistant discovery (MqttDiscovery=1, with values on): a retained
// config at homeassistant/sensor/<id>/config describes <topic>/value as a
// sensor (its unit, <topic>/status as its availability), so that the reading
// appears by itself in Home Assistant and in whatever follows the same
// convention. The config stays on the broker when Portlark stops: the
// sensor is then shown unavailable through <topic>/status, not deleted. It
// is removed (an empty retained message) when discovery is turned off, or
// moved when the topic changes. For that Portlark must know, at a later
// start, that it published one: the file "mqtt-discovery.txt" in the program
// folder holds the config's topic from the broker's acknowledgement until
// the broker has acknowledged its removal. A file rather than asking the
// broker: the publisher subscribes to nothing (nothing from the network
// reaches Portlark), and a broker need not let it read.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/date_time.h"
#include "core/file_system.h"
#include "core/journal.h"
#include "core/line_listener.h"
#include "core/settings.h"
#include "mqtt/mqtt_payloads.h"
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

// Where the program remembers the discovery config it published.
inline constexpr std::string_view kDiscoveryFileName = "mqtt-discovery.txt";

// The config topic the memo at `path` holds; empty when there is none, or
// when what is there is not a memo Portlark wrote (a FIFO, another user's
// file or link, a large file, a topic Portlark would never have written):
// said in the journal, and then ignored.
std::string ReadDiscoveryMemo(FileSystem& files, const std::string& path, Journal& journal);

class MqttListener final : public LineListener {
 public:
  // Null when no broker is named. A publisher that cannot start (a CA file
  // that cannot be read, say) is reported in the journal and gives null too:
  // the logging goes on without it. The journal is written from the MQTT
  // thread as well, which the standard-error journal allows (one write a
  // line).
  // `on_status`, when given, also gets each report, shortened for a status
  // line, on the MQTT thread: the caller hands it over to its own loop.
  // `values`: whether lines carry values (values/pattern_reader.h's reader
  // exists), which <topic>/value and the discovery config need.
  // `files` reads and writes the discovery memo, and `clock` times the
  // publisher's waits; both must outlive the listener and be callable from
  // the MQTT thread.
  static std::unique_ptr<MqttListener> Create(const Settings& settings, const std::string& app_dir,
                                              bool values, FileSystem& files, Clock& clock,
                                              Journal& journal,
                                              std::function<void(std::string)> on_status = {});

  void OnLine(const Line& line) override;
  void OnPortState(PortState state) override;
  void OnSilence(bool silent) override;
  void OnExit() override;

 private:
  explicit MqttListener(std::unique_ptr<MqttPublisher> publisher)
      : publisher_(std::move(publisher)) {}
  std::unique_ptr<MqttPublisher> publisher_;
};

}  // namespace portlark
