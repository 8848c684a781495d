// What the publisher is told: the broker, the topics, the credentials and
// the limits of its queue.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace portlark {

struct MqttOptions {
  // The broker's host name or address. The caller does not construct a
  // publisher when it is empty.
  std::string host;
  // The caller passes 8883 when `tls` is set and the user gave no port.
  int port = 1883;
  // Prefix of the four topics: <topic>/line, <topic>/value, <topic>/status,
  // <topic>/port.
  std::string topic;
  // An empty user name sends no credentials at all.
  std::string user;
  std::string password;
  // The server's certificate and its host name are always verified.
  bool tls = false;
  // Empty: the system's certificate store (/etc/ssl/certs).
  std::string ca_file;
  // Empty: libmosquitto makes up a random one.
  std::string client_id;
  // Lines waiting while the broker cannot be reached; past either limit the
  // oldest lines are dropped. The newest line is always kept.
  size_t max_queued_lines = 10000;
  size_t max_queued_bytes = 16 * 1024 * 1024;
  // A retained config published after every connect while both are set
  // (a Home Assistant discovery config, mqtt_listener.h).
  std::string discovery_topic;
  std::string discovery_config;
  // A retained config to remove, with an empty retained message, once.
  std::string discovery_remove_topic;
  // The delay before a new connection attempt after a failed one doubles from
  // the first value up to the second. It starts again from the first after a
  // successful connection.
  std::chrono::milliseconds retry_delay_min{1000};
  std::chrono::milliseconds retry_delay_max{30000};
};

}  // namespace portlark
