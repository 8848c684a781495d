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
       "portlark/lab-pc/scale1-111ea1",
       "portlark-lab-pc-scale1-111ea1"},
      {"tls",
       {.host = "broker", .tls = true},
       "lab-pc",
       "/srv/scale2",
       8883,
       "portlark/lab-pc/scale2-20cbbc",
       "portlark-lab-pc-scale2-20cbbc"},
      {"set port",
       {.host = "broker", .port = 1999, .tls = true},
       "h",
       "/a/b/",
       1999,
       "portlark/h/b-a0fc0c",
       "portlark-h-b-a0fc0c"},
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
       "portlark/h_1/a_b-4a5f93",
       "portlark-h_1-a_b-4a5f93"},
      {"no host name",
       {.host = "b"},
       "",
       "/",
       1883,
       "portlark/localhost/portlark-0c975e",
       "portlark-localhost-portlark-0c975e"},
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

// Two instruments in folders of the same name must not meet at the broker
// under one client id and one topic; one folder keeps its own across
// restarts, however its name is written. The values above are pinned: a
// change would move every subscriber's topic.
TEST(MqttOptionsTest, FoldersOfTheSameNameGetTheirOwnIdAndTopic) {
  const Settings::Mqtt mqtt{.host = "broker"};
  const MqttOptions a = MqttOptionsFrom(mqtt, "lab", "/srv/a/scale/");
  const MqttOptions b = MqttOptionsFrom(mqtt, "lab", "/srv/b/scale/");
  EXPECT_NE(a.client_id, b.client_id);
  EXPECT_NE(a.topic, b.topic);
  EXPECT_TRUE(a.topic.starts_with("portlark/lab/scale-")) << a.topic;
  EXPECT_TRUE(b.client_id.starts_with("portlark-lab-scale-")) << b.client_id;
  const MqttOptions again = MqttOptionsFrom(mqtt, "lab", "/srv/a/scale");
  EXPECT_EQ(again.client_id, a.client_id);
  EXPECT_EQ(again.topic, a.topic);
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
