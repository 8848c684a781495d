// The publisher's options as the settings give them: the defaults that keep
// several instruments on one host apart, and what the user set kept as is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "mqtt/mqtt_listener.h"
#include "mqtt_test_util.h"
#include "posix/posix_clock.h"
#include "posix/posix_file_system.h"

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
      // A broker refuses a topic with a control character or bytes that are
      // not UTF-8: every line would be lost.
      {"a new line in the folder's name",
       {.host = "b"},
       "h",
       "/x/line\none",
       1883,
       "portlark/h/line_one-21b727",
       "portlark-h-line_one-21b727"},
      {"not UTF-8",
       {.host = "b"},
       "h",
       "/x/bad\xff\xfe",
       1883,
       "portlark/h/bad__-d1d9b3",
       "portlark-h-bad__-d1d9b3"},
      {"UTF-8 kept",
       {.host = "b"},
       "h",
       "/x/Waage-K\xc3\xbc"
       "che",
       1883,
       "portlark/h/Waage-K\xc3\xbc"
       "che-2bcfe9",
       "portlark-h-Waage-K\xc3\xbc"
       "che-2bcfe9"},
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
  PosixFileSystem files;
  PosixClock clock;
  EXPECT_EQ(MqttListener::Create(Settings{}, "/tmp/", false, files, clock, journal), nullptr);
  Settings bad;
  bad.mqtt.host = "127.0.0.1";
  bad.mqtt.tls = true;
  bad.mqtt.ca_file = "/nonexistent/ca.pem";
  EXPECT_EQ(MqttListener::Create(bad, "/tmp/", false, files, clock, journal), nullptr);
  ASSERT_EQ(journal.lines.size(), 1u);
  EXPECT_NE(journal.lines[0].find("lines are not published"), std::string::npos);
}

}  // namespace
}  // namespace portlark

namespace portlark {
namespace {

// The memo is read back at start and its topic erased on the broker: only a
// memo Portlark could have written may count. Whatever else is at its name
// is said once and ignored, and never hangs the start.
TEST(DiscoveryMemo, OnlyATopicPortlarkWroteInAFileOfItsOwnCounts) {
  const std::string topic = "homeassistant/sensor/portlark_lab_scale1-111ea1_value/config";
  struct Case {
    const char* name;
    std::function<void(const std::string& memo, const std::string& dir)> make;
    std::string expected;  // the topic taken
    const char* said;      // in the one journal line; "" when nothing is said
  };
  const Case cases[] = {
      {"none", [](const std::string&, const std::string&) {}, "", ""},
      {"its own",
       [&](const std::string& m, const std::string&) { mqtt_test::WriteFile(m, topic + "\n"); },
       topic, ""},
      {"a wildcard",
       [](const std::string& m, const std::string&) { mqtt_test::WriteFile(m, "#\n"); }, "",
       "not a discovery config's topic"},
      {"another retained topic",
       [](const std::string& m, const std::string&) {
         mqtt_test::WriteFile(m, "lab/door/state\n");
       },
       "", "not a discovery config's topic"},
      {"a FIFO",
       [](const std::string& m, const std::string&) { ASSERT_EQ(::mkfifo(m.c_str(), 0600), 0); },
       "", "is not a regular file"},
      {"too large",
       [&](const std::string& m, const std::string&) {
         mqtt_test::WriteFile(m, topic + std::string(1 << 20, '\n'));
       },
       "", "is larger than"},
      {"a link to another file",
       [&](const std::string& m, const std::string& dir) {
         mqtt_test::WriteFile(dir + "/secret", topic + "\n");
         ASSERT_EQ(::symlink((dir + "/secret").c_str(), m.c_str()), 0);
       },
       "", "is a symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mqtt_test::TempDir dir;
    const std::string memo = (dir.path() / "mqtt-discovery.txt").string();
    c.make(memo, dir.path().string());
    struct : Journal {
      void Note(const std::string& line) override { lines.push_back(line); }
      std::vector<std::string> lines;
    } journal;
    PosixFileSystem files;
    EXPECT_EQ(ReadDiscoveryMemo(files, memo, journal), c.expected);
    if (std::string(c.said).empty()) {
      EXPECT_TRUE(journal.lines.empty()) << journal.lines[0];
    } else {
      ASSERT_EQ(journal.lines.size(), 1u);
      EXPECT_NE(journal.lines[0].find(c.said), std::string::npos) << journal.lines[0];
      EXPECT_LT(journal.lines[0].size(), 300u) << "the content is never printed";
    }
  }
}

}  // namespace
}  // namespace portlark
