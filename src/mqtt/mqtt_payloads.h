// What the publisher puts on the broker, topic by topic. Everything is
// published with QoS 1 and retained, so that a subscriber arriving later
// finds the newest of each at once.
//
//   <topic>/line    each line's bytes, as the port gave them, in order.
//   <topic>/value   a line's value, when it has one, right after the line.
//   <topic>/status  "online" after every connect. The broker sets "offline"
//                   by itself when the connection ends without a proper
//                   goodbye (Portlark killed, machine gone): the will,
//                   registered with every connect. Stop publishes "offline"
//                   itself.
//   <topic>/port    the port's state ("connected", "waiting", "paused"),
//                   or "silent" while the connected port has received
//                   nothing for SilenceTimeout; published again after
//                   every reconnect.
//   homeassistant/sensor/<id>/config
//                   with discovery on, a JSON document describing
//                   <topic>/value as a sensor (ValueDiscoveryConfig).
//
// The lines, values and port states are sent as they are handed over; only
// the discovery config is built here.
#pragma once

#include <string>
#include <string_view>

namespace portlark {

// The four topics under the options' prefix.
struct MqttTopics {
  explicit MqttTopics(std::string_view prefix)
      : line(std::string(prefix) + "/line"),
        value(std::string(prefix) + "/value"),
        status(std::string(prefix) + "/status"),
        port(std::string(prefix) + "/port") {}
  std::string line;
  std::string value;
  std::string status;
  std::string port;
};

// <topic>/status's two payloads.
inline constexpr std::string_view kOnlinePayload = "online";
inline constexpr std::string_view kOfflinePayload = "offline";

// Home Assistant's ids and discovery topic levels: letters, digits, "_" and
// "-"; every other byte of `text` becomes "_".
std::string DiscoveryId(std::string_view text);

// The discovery config of the value published under `topic` (the options'
// prefix): its config topic and the JSON. `device_name` names the
// instrument ("Portlark scale1"); `unit` may be empty (no unit is sent).
// Settings text that is not UTF-8 is read as Latin-1 (json_writer.h).
struct DiscoveryConfig {
  std::string topic;
  std::string json;
};
DiscoveryConfig ValueDiscoveryConfig(std::string_view topic, std::string_view device_name,
                                     std::string_view unit);

}  // namespace portlark
