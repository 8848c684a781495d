// What the publisher puts on the broker besides the lines themselves: the
// discovery config, byte for byte, since a subscriber keyed on it (and the
// broker's retained copy) must not see it change from one version of the
// code to the next unless its content does.
#include <gtest/gtest.h>

#include <string>

#include "mqtt/mqtt_payloads.h"

namespace portlark {
namespace {

// Each case goes through ValueDiscoveryConfig and must match one fixed string, so key order, which
// keys appear and how each byte is escaped are all part of what is checked.
TEST(DiscoveryConfig, IsTheSameJsonWhateverTheSettingsSpell) {
  // Every expected config ends with this tail, which closes the device object and the outer
  // object. Because it takes PORTLARK_VERSION from the build, no expected string needs editing
  // when the version changes.
  constexpr const char* kDevice = ",\"sw_version\":\"" PORTLARK_VERSION "\"}}";
  const struct {
    const char* name;
    std::string topic;
    std::string device;
    std::string unit;
    std::string config_topic;
    std::string json;
  } cases[] = {
      {"plain", "lab/scale", "Portlark scale1", "kg", "homeassistant/sensor/lab_scale_value/config",
       std::string("{\"name\":\"Value\",\"state_topic\":\"lab/scale/value\","
                   "\"availability_topic\":\"lab/scale/status\",\"payload_available\":\"online\","
                   "\"payload_not_available\":\"offline\",\"unit_of_measurement\":\"kg\","
                   "\"unique_id\":\"lab_scale_value\",\"device\":{\"identifiers\":[\"lab_scale\"],"
                   "\"name\":\"Portlark scale1\"") +
           kDevice},
      {"no unit", "portlark/lab-pc/scale1-111ea1", "Portlark scale1", "",
       "homeassistant/sensor/portlark_lab-pc_scale1-111ea1_value/config",
       std::string("{\"name\":\"Value\",\"state_topic\":\"portlark/lab-pc/scale1-111ea1/value\","
                   "\"availability_topic\":\"portlark/lab-pc/scale1-111ea1/status\","
                   "\"payload_available\":\"online\",\"payload_not_available\":\"offline\","
                   "\"unique_id\":\"portlark_lab-pc_scale1-111ea1_value\",\"device\":{"
                   "\"identifiers\":[\"portlark_lab-pc_scale1-111ea1\"],"
                   "\"name\":\"Portlark scale1\"") +
           kDevice},
      {"UTF-8 kept, quotes and controls escaped", "w", "Portlark \"K\xC3\xBC\x63he\\1\"\n",
       "\xC2\xB0\x43", "homeassistant/sensor/w_value/config",
       std::string("{\"name\":\"Value\",\"state_topic\":\"w/value\","
                   "\"availability_topic\":\"w/status\",\"payload_available\":\"online\","
                   "\"payload_not_available\":\"offline\",\"unit_of_measurement\":\"\xC2\xB0\x43\","
                   "\"unique_id\":\"w_value\",\"device\":{\"identifiers\":[\"w\"],"
                   "\"name\":\"Portlark \\\"K\xC3\xBC\x63he\\\\1\\\"\\u000a\"") +
           kDevice},
      {"Latin-1 unit read byte by byte", "w", "d", "\xB0\x43",
       "homeassistant/sensor/w_value/config",
       std::string("{\"name\":\"Value\",\"state_topic\":\"w/value\","
                   "\"availability_topic\":\"w/status\",\"payload_available\":\"online\","
                   "\"payload_not_available\":\"offline\",\"unit_of_measurement\":\"\\u00b0C\","
                   "\"unique_id\":\"w_value\",\"device\":{\"identifiers\":[\"w\"],\"name\":\"d\"") +
           kDevice},
  };
  for (const auto& c : cases) {
    // Labels any failure inside the loop with the case name, since all four cases share the same
    // two assertions.
    SCOPED_TRACE(c.name);
    const DiscoveryConfig config = ValueDiscoveryConfig(c.topic, c.device, c.unit);
    EXPECT_EQ(config.topic, c.config_topic);
    EXPECT_EQ(config.json, c.json);
  }
}

}  // namespace
}  // namespace portlark
