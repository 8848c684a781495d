/*
 * Builds the Home Assistant discovery config for the published value: DiscoveryId turns the topic
 * prefix into an id, and ValueDiscoveryConfig writes the JSON and names its config topic from that
 * id.
 */
#include "mqtt/mqtt_payloads.h"

#include "mqtt/json_writer.h"

namespace portlark {

std::string DiscoveryId(std::string_view text) {
  std::string id(text);
  for (char& c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    // Each byte is replaced on its own, so the id keeps the text's length; "portlark/host/scale1"
    // becomes "portlark_host_scale1".
    if (!ok) c = '_';
  }
  return id;
}

DiscoveryConfig ValueDiscoveryConfig(std::string_view topic, std::string_view device_name,
                                     std::string_view unit) {
  const MqttTopics topics(topic);
  const std::string device_id = DiscoveryId(topic);
  // Derived from the whole topic, so a changed topic also changes the config topic below.
  const std::string id = device_id + "_value";
  JsonWriter json;
  json.BeginObject().Key("name").String("Value");
  json.Key("state_topic").String(topics.value);
  // The sensor is shown unavailable while the will says "offline".
  json.Key("availability_topic").String(topics.status);
  json.Key("payload_available").String(kOnlinePayload);
  json.Key("payload_not_available").String(kOfflinePayload);
  // With an empty unit the key is left out entirely.
  if (!unit.empty()) json.Key("unit_of_measurement").String(unit);
  json.Key("unique_id").String(id);
  json.Key("device").BeginObject();
  json.Key("identifiers").BeginArray().String(device_id).EndArray();
  json.Key("name").String(device_name);
  json.Key("sw_version").String(PORTLARK_VERSION);
  json.EndObject().EndObject();
  return {"homeassistant/sensor/" + id + "/config", json.text()};
}

}  // namespace portlark
