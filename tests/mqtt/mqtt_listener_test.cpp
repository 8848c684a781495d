// The publisher as the logic's listener, against a real broker: what the
// logic tells it becomes what <topic>/port holds.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mqtt/mqtt_listener.h"
#include "mqtt_test_util.h"
#include "posix/posix_file_system.h"

namespace portlark::mqtt_test {
namespace {

// Written from the MQTT thread too.
class LockedJournal : public Journal {
 public:
  void Note(const std::string& line) override {
    std::lock_guard lock(mutex_);
    lines_ += line + "\n";
  }
  std::string Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::string lines_;
};

// Silence is a state of the connected port: "silent" while it lasts, and
// "connected" again when a byte ends it. Each state is waited for before the
// next, since the publisher sends only the newest.
TEST(MqttListenerTest, ThePortTurnsSilentAndBackToConnected) {
  Broker broker;
  ASSERT_TRUE(broker.Start());
  Subscriber sub(broker.port(), "plk/port");
  ASSERT_TRUE(sub.WaitSubscribed());
  TempDir dir;
  Settings settings;
  settings.line_extractor = true;
  settings.mqtt.host = "127.0.0.1";
  settings.mqtt.port = broker.port();
  settings.mqtt.topic = "plk";
  PosixFileSystem files;
  LockedJournal journal;
  const std::unique_ptr<MqttListener> listener =
      MqttListener::Create(settings, dir.path().string() + "/", false, files, RealClock(), journal);
  ASSERT_NE(listener, nullptr) << journal.Lines();

  listener->OnPortState(PortState::kConnected);
  ASSERT_TRUE(sub.WaitForPayload("plk/port", "connected")) << journal.Lines();
  listener->OnSilence(true);
  ASSERT_TRUE(sub.WaitForPayload("plk/port", "silent")) << journal.Lines();
  listener->OnSilence(false);
  ASSERT_TRUE(sub.WaitForCount("plk/port", 3)) << journal.Lines();
  EXPECT_EQ(sub.Payloads("plk/port"),
            (std::vector<std::string>{"connected", "silent", "connected"}));
  listener->OnExit();
}

}  // namespace
}  // namespace portlark::mqtt_test
