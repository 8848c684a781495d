// The publisher's options as the settings give them: the defaults that keep
// several instruments on one host apart, and what the user set kept as is.
#include <gtest/gtest.h>

#include "mqtt/mqtt_listener.h"

namespace portlark {
namespace {

TEST(MqttOptionsTest, DefaultsComeFromTheHostAndTheProgramFolder) {
  const struct {
    const char* name;
    Settings::Mqtt mqtt;
    const char* host;
    const char* app_dir;
    int port;
    const char* topic;
    const char* client_id;
  } cases[] = {
      {"plain",
       {.host = "broker"},
       "lab-pc",
       "/var/lib/portlark/scale1/",
       1883,
       "portlark/lab-pc/scale1",
       "portlark-lab-pc-scale1"},
      {"tls",
       {.host = "broker", .tls = true},
       "lab-pc",
       "/srv/scale2",
       8883,
       "portlark/lab-pc/scale2",
       "portlark-lab-pc-scale2"},
      {"set port",
       {.host = "broker", .port = 1999, .tls = true},
       "h",
       "/a/b/",
       1999,
       "portlark/h/b",
       "portlark-h-b"},
      {"set topic and id",
       {.host = "b", .topic = "lab/scale", .client_id = "me"},
       "h",
       "/a/",
       1883,
       "lab/scale",
       "me"},
      {"wildcards in names",
       {.host = "b"},
       "h+1",
       "/x/a#b/",
       1883,
       "portlark/h_1/a_b",
       "portlark-h_1-a_b"},
      {"no host name",
       {.host = "b"},
       "",
       "/",
       1883,
       "portlark/localhost/portlark",
       "portlark-localhost-portlark"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MqttOptions o = MqttOptionsFrom(c.mqtt, c.host, c.app_dir);
    EXPECT_EQ(o.host, c.mqtt.host);
    EXPECT_EQ(o.port, c.port);
    EXPECT_EQ(o.topic, c.topic);
    EXPECT_EQ(o.client_id, c.client_id);
    EXPECT_EQ(o.tls, c.mqtt.tls);
  }
}

// The program reads its settings, and starts the publisher, before it moves
// into its folder: a relative CA file must not depend on where it was started.
TEST(MqttOptionsTest, ARelativeCaFileLiesInTheProgramFolder) {
  const struct {
    const char* ca_file;
    const char* app_dir;
    const char* expected;
  } cases[] = {
      {"ca.pem", "/var/lib/portlark/scale1/", "/var/lib/portlark/scale1/ca.pem"},
      {"certs/ca.pem", "/srv/scale2", "/srv/scale2/certs/ca.pem"},
      {"/etc/ssl/lab-ca.pem", "/srv/scale2/", "/etc/ssl/lab-ca.pem"},
      {"", "/srv/scale2/", ""},  // the system's store
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ca_file);
    Settings::Mqtt mqtt{.host = "b", .tls = true, .ca_file = c.ca_file};
    EXPECT_EQ(MqttOptionsFrom(mqtt, "h", c.app_dir).ca_file, c.expected);
  }
}

TEST(MqttOptionsTest, SettingsWithoutABrokerMakeNoListener) {
  struct : Journal {
    void Note(const std::string& line) override { lines.push_back(line); }
    std::vector<std::string> lines;
  } journal;
  EXPECT_EQ(MqttListener::Create(Settings{}, "/tmp/", false, journal), nullptr);
  Settings bad;
  bad.mqtt.host = "127.0.0.1";
  bad.mqtt.tls = true;
  bad.mqtt.ca_file = "/nonexistent/ca.pem";
  EXPECT_EQ(MqttListener::Create(bad, "/tmp/", false, journal), nullptr);
  ASSERT_EQ(journal.lines.size(), 1u);
  EXPECT_NE(journal.lines[0].find("lines are not published"), std::string::npos);
}

}  // namespace
}  // namespace portlark
