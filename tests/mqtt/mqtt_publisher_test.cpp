// The publisher against a real broker: what arrives, in which order, and
// what survives a broker that dies, stalls or was never there.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mqtt/mqtt_publisher.h"
#include "mqtt_test_util.h"

namespace portlark::mqtt_test {
namespace {

std::vector<std::string> Lines(const std::string& prefix, int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

TEST(MqttPublisher, LinesArriveInOrderAndTheTopicsStayRetained) {
  Broker broker;
  ASSERT_TRUE(broker.Start());
  Subscriber sub(broker.port(), "plk/#");
  ASSERT_TRUE(sub.WaitSubscribed());

  Reports reports;
  MqttPublisher pub(TestOptions(broker.port()), RealClock(), reports.Sink());
  std::string error;
  ASSERT_TRUE(pub.Start(&error)) << error;
  pub.PublishPortState("waiting");
  // Lines are bytes, not text: every byte value, an empty line, CR and NUL.
  std::vector<std::string> lines = Lines("line ", 0, 300);
  lines[3] = "";
  lines[4] = std::string("\0\r\n\xff\x80 tail", 10);
  for (int b = 0; b < 256; ++b) lines[5] += static_cast<char>(b);
  for (const auto& l : lines) pub.PublishLine(l);
  pub.PublishPortState("connected");

  ASSERT_TRUE(sub.WaitForCount("plk/line", lines.size()));
  // One healthy connection: exactly the lines, no copies.
  EXPECT_EQ(sub.Payloads("plk/line"), lines);
  ASSERT_TRUE(sub.WaitForPayload("plk/port", "connected"));
  EXPECT_EQ(sub.LastPayload("plk/status"), "online");
  EXPECT_EQ(reports.Count("MQTT broker 127.0.0.1:" + std::to_string(broker.port()) + ": connected"),
            1u)
      << reports.Joined();

  // Someone who subscribes later gets the newest of each, kept by the broker.
  Subscriber late(broker.port(), "plk/#");
  ASSERT_TRUE(late.WaitFor([](const std::vector<Message>& all) { return all.size() >= 3; }));
  for (const auto& [topic, payload] :
       {std::pair{"plk/line", lines.back()}, {"plk/status", "online"}, {"plk/port", "connected"}}) {
    const auto m = late.Last(topic);
    ASSERT_TRUE(m) << topic;
    EXPECT_EQ(m->payload, payload) << topic;
    EXPECT_TRUE(m->retained) << topic;
  }
}

TEST(MqttPublisher, StopSendsWhatIsQueuedThenSaysOffline) {
  Broker broker;
  ASSERT_TRUE(broker.Start());
  Subscriber sub(broker.port(), "plk/#");
  ASSERT_TRUE(sub.WaitSubscribed());
  Reports reports;
  MqttPublisher pub(TestOptions(broker.port()), RealClock(), reports.Sink());
  ASSERT_TRUE(pub.Start(nullptr));
  ASSERT_TRUE(sub.WaitForPayload("plk/status", "online"));

  const auto lines = Lines("bye ", 0, 500);
  for (const auto& l : lines) pub.PublishLine(l);
  pub.Stop();  // at once: most lines are still queued

  ASSERT_TRUE(sub.WaitForPayload("plk/status", "offline"));
  // "offline" comes after the last line, and the broker keeps it.
  const auto all = sub.Messages();
  std::vector<std::string> received;
  for (const auto& m : all) {
    if (m.topic == "plk/line") received.push_back(m.payload);
    if (m.topic == "plk/status" && m.payload == "offline") break;
  }
  EXPECT_EQ(received, lines);
  EXPECT_EQ(reports.Count("not published"), 0u) << reports.Joined();
  EXPECT_EQ(reports.Count(": disconnected"), 1u) << reports.Joined();
  // Said by the publisher, then a proper goodbye: not the broker's last will.
  // The broker may log the goodbye after it passed "offline" on.
  EXPECT_TRUE(WaitUntil(
      [&] {
        const std::string log = broker.Log();
        return HasLine(log, {"Received PUBLISH from", "'plk/status', ... (7 bytes)"}) &&
               HasLine(log, {"Received DISCONNECT from"});
      },
      kTimeout))
      << broker.Log();
  Subscriber late(broker.port(), "plk/status");
  ASSERT_TRUE(late.WaitForPayload("plk/status", "offline"));
  EXPECT_TRUE(late.Last("plk/status")->retained);
  // Lines after Stop are ignored, not queued for nobody.
  pub.PublishLine("after stop");
  EXPECT_EQ(pub.Counts().queued, 0u);
}

TEST(MqttPublisher, TheBrokerSaysOfflineWhenThePublisherIsKilled) {
  Broker broker;
  ASSERT_TRUE(broker.Start());
  Subscriber sub(broker.port(), "plk/#");
  ASSERT_TRUE(sub.WaitSubscribed());
  const pid_t helper = Spawn({MQTT_HELPER_EXE, "127.0.0.1", std::to_string(broker.port()), "plk"},
                             broker.dir() / "helper.out");
  ASSERT_GT(helper, 0);
  ASSERT_TRUE(sub.WaitForPayload("plk/line", "helper line"))
      << ReadFile(broker.dir() / "helper.out");
  EXPECT_EQ(sub.LastPayload("plk/status"), "online");

  ::kill(helper, SIGKILL);
  ::waitpid(helper, nullptr, 0);
  ASSERT_TRUE(sub.WaitForPayload("plk/status", "offline")) << broker.Log();
  Subscriber late(broker.port(), "plk/status");
  ASSERT_TRUE(late.WaitForPayload("plk/status", "offline"));
  EXPECT_TRUE(late.Last("plk/status")->retained);
}

// The broker dies while lines are on their way: some written to its socket
// but never acknowledged, some queued while it is away, some sent after it is
// back. Every line must arrive, first copies in order.
TEST(MqttPublisher, NoLineIsLostOrReorderedWhenTheBrokerCrashes) {
  Broker broker("", /*persistence=*/true);
  ASSERT_TRUE(broker.Start());
  // A persistent session, saved before the crash: the restarted broker keeps
  // the lines for the subscriber until it is back.
  Subscriber sub(broker.port(), "plk/line", {.client_id = "crash-sub", .clean_session = false});
  ASSERT_TRUE(sub.WaitSubscribed());
  ASSERT_TRUE(broker.SaveDatabase());

  Reports reports;
  MqttPublisher pub(TestOptions(broker.port()), RealClock(), reports.Sink());
  ASSERT_TRUE(pub.Start(nullptr));
  pub.PublishPortState("connected");
  const auto lines = Lines("n", 0, 400);
  for (int i = 0; i < 100; ++i) pub.PublishLine(lines[i]);
  ASSERT_TRUE(sub.WaitForPayload("plk/line", lines[99]));

  // Frozen, the broker reads nothing: what the publisher sends now stays
  // unacknowledged in the socket, and dies with the broker.
  broker.Signal(SIGSTOP);
  for (int i = 100; i < 200; ++i) pub.PublishLine(lines[i]);
  ASSERT_TRUE(
      WaitUntil([&] { return pub.Counts().in_flight == MqttPublisher::kMaxInFlight; }, kTimeout));
  broker.Kill();
  ASSERT_TRUE(reports.WaitFor("connection lost")) << reports.Joined();

  for (int i = 200; i < 300; ++i) pub.PublishLine(lines[i]);
  ASSERT_TRUE(broker.Start());
  for (int i = 300; i < 400; ++i) pub.PublishLine(lines[i]);

  ASSERT_TRUE(sub.WaitForPayload("plk/line", lines.back())) << reports.Joined();
  EXPECT_EQ(CheckDelivery(sub.Payloads("plk/line"), lines), "");
  ASSERT_TRUE(reports.WaitFor(": connected", 2)) << reports.Joined();
  EXPECT_EQ(pub.Counts().dropped, 0u);
  // The restarted broker lost the retained state; the publisher said it again.
  Subscriber late(broker.port(), "plk/+");
  ASSERT_TRUE(late.WaitForPayload("plk/port", "connected"));
  ASSERT_TRUE(late.WaitForPayload("plk/status", "online"));
}

// A line larger than the broker accepts makes it close the connection each
// time the line is sent. Resent for ever, it would hold every later line
// back; after closing the connection twice on its own it is dropped, said
// once, and the lines behind it go on, in order.
TEST(MqttPublisher, ALineTheBrokerRefusesIsDroppedAfterTwoClosesAndTheRestGoOn) {
  Broker broker("max_packet_size 1000\n");
  ASSERT_TRUE(broker.Start());
  Subscriber sub(broker.port(), "plk/line");
  ASSERT_TRUE(sub.WaitSubscribed());
  Reports reports;
  MqttPublisher pub(TestOptions(broker.port()), RealClock(), reports.Sink());
  ASSERT_TRUE(pub.Start(nullptr));
  std::vector<std::string> lines = Lines("before ", 0, 30);
  for (const auto& l : lines) pub.PublishLine(l);
  pub.PublishLine(std::string(2000, 'x'));
  const auto after = Lines("after ", 0, 30);
  for (const auto& l : after) pub.PublishLine(l);
  lines.insert(lines.end(), after.begin(), after.end());

  ASSERT_TRUE(sub.WaitForPayload("plk/line", lines.back())) << reports.Joined();
  EXPECT_EQ(CheckDelivery(sub.Payloads("plk/line"), lines), "");
  for (const auto& p : sub.Payloads("plk/line")) EXPECT_LT(p.size(), 1000u);
  EXPECT_EQ(reports.Count("a line of 2000 bytes dropped: the broker closed the connection each "
                          "time it was sent (2 times); is it larger than the broker accepts? (1 "
                          "line dropped so far)"),
            1u)
      << reports.Joined();
  EXPECT_EQ(pub.Counts().refused, 1u);
  EXPECT_EQ(pub.Counts().dropped, 0u);
}

// Two clients with one client id: the broker lets each new connection take
// the other's place, and both keep reconnecting. Each says so once, instead
// of "connected" and "connection lost" for every round; once the other has
// gone and a session lasts, "connected" is said again.
TEST(MqttPublisher, ABrokerThatClosesRightAfterAcceptingIsSaidOnceNotPerRound) {
  Broker broker;
  ASSERT_TRUE(broker.Start());
  MqttOptions options = TestOptions(broker.port());
  options.client_id = "same-id";
  Reports first_reports, second_reports;
  MqttPublisher first(options, RealClock(), first_reports.Sink());
  ASSERT_TRUE(first.Start(nullptr));
  ASSERT_TRUE(first_reports.WaitFor(": connected"));
  auto second = std::make_unique<MqttPublisher>(options, RealClock(), second_reports.Sink());
  ASSERT_TRUE(second->Start(nullptr));

  const std::string said =
      "the broker closes the connection right after accepting it, again "
      "and again: is another client using the client id \"same-id\"?";
  ASSERT_TRUE(first_reports.WaitFor(said)) << first_reports.Joined();
  ASSERT_TRUE(second_reports.WaitFor(said)) << second_reports.Joined();
  // Many more rounds, each a connection the broker logs, and no more lines.
  const size_t rounds = CountOf(broker.Log(), "as same-id");
  ASSERT_TRUE(
      WaitUntil([&] { return CountOf(broker.Log(), "as same-id") >= rounds + 20; }, kTimeout))
      << broker.Log();
  EXPECT_LE(first_reports.All().size(), 6u) << first_reports.Joined();
  EXPECT_LE(second_reports.All().size(), 6u) << second_reports.Joined();
  EXPECT_EQ(first_reports.Count(said), 1u);

  const size_t connected = first_reports.Count(": connected");
  second.reset();
  EXPECT_TRUE(first_reports.WaitFor(": connected", connected + 1)) << first_reports.Joined();
}

// A line's value goes to <topic>/value right after the line, and a value is
// as safe as its line when the broker crashes with both in flight.
TEST(MqttPublisher, ValuesFollowTheirLinesAndNoneIsLostWhenTheBrokerCrashes) {
  Broker broker("", /*persistence=*/true);
  ASSERT_TRUE(broker.Start());
  Subscriber sub(broker.port(), "plk/+", {.client_id = "value-sub", .clean_session = false});
  ASSERT_TRUE(sub.WaitSubscribed());
  ASSERT_TRUE(broker.SaveDatabase());
  Reports reports;
  MqttPublisher pub(TestOptions(broker.port()), RealClock(), reports.Sink());
  ASSERT_TRUE(pub.Start(nullptr));

  // Every third line has no value.
  const auto lines = Lines("w ", 0, 300);
  std::vector<std::string> values;
  auto send = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      const std::string value = i % 3 == 2 ? "" : std::to_string(i) + ".5";
      pub.PublishLine(lines[i], value);
      if (!value.empty()) values.push_back(value);
    }
  };
  send(0, 100);
  ASSERT_TRUE(sub.WaitForPayload("plk/value", "99.5"));
  broker.Signal(SIGSTOP);
  send(100, 200);
  ASSERT_TRUE(
      WaitUntil([&] { return pub.Counts().in_flight == MqttPublisher::kMaxInFlight; }, kTimeout));
  broker.Kill();
  ASSERT_TRUE(reports.WaitFor("connection lost")) << reports.Joined();
  ASSERT_TRUE(broker.Start());
  send(200, 300);

  ASSERT_TRUE(sub.WaitForPayload("plk/value", values.back())) << reports.Joined();
  ASSERT_TRUE(sub.WaitForPayload("plk/line", lines.back())) << reports.Joined();
  EXPECT_EQ(CheckDelivery(sub.Payloads("plk/line"), lines), "");
  EXPECT_EQ(CheckDelivery(sub.Payloads("plk/value"), values), "");
  Subscriber late(broker.port(), "plk/value");
  ASSERT_TRUE(late.WaitForCount("plk/value", 1));
  EXPECT_EQ(late.Last("plk/value")->payload, values.back());
  EXPECT_TRUE(late.Last("plk/value")->retained);
}

// The discovery config is kept by the broker after every connect; a config
// to remove is removed; the handler hears of each acknowledgement.
TEST(MqttPublisher, DiscoveryConfigIsRetainedAndRemovedWhenAsked) {
  Broker broker;
  ASSERT_TRUE(broker.Start());
  Subscriber sub(broker.port(), "homeassistant/#");
  ASSERT_TRUE(sub.WaitSubscribed());
  Reports reports;
  std::mutex mutex;
  std::vector<bool> heard;
  const auto handler = [&](bool stored) {
    std::lock_guard lock(mutex);
    heard.push_back(stored);
  };
  const std::string old_topic = "homeassistant/sensor/old_value/config";
  const std::string new_topic = "homeassistant/sensor/plk_value/config";
  {
    MqttOptions o = TestOptions(broker.port());
    o.discovery_topic = old_topic;
    o.discovery_config = "{\"old\":1}";
    MqttPublisher pub(o, RealClock(), reports.Sink());
    pub.SetDiscoveryHandler(handler);
    ASSERT_TRUE(pub.Start(nullptr));
    ASSERT_TRUE(sub.WaitForPayload(old_topic, "{\"old\":1}"));
    ASSERT_TRUE(WaitUntil(
        [&] {
          std::lock_guard lock(mutex);
          return heard == std::vector<bool>{true};
        },
        kTimeout));
  }
  // Stopping removed nothing; the next one moves the config to a new topic.
  MqttOptions o = TestOptions(broker.port());
  o.discovery_topic = new_topic;
  o.discovery_config = "{\"new\":2}";
  o.discovery_remove_topic = old_topic;
  MqttPublisher pub(o, RealClock(), reports.Sink());
  pub.SetDiscoveryHandler(handler);
  ASSERT_TRUE(pub.Start(nullptr));
  ASSERT_TRUE(sub.WaitForPayload(new_topic, "{\"new\":2}"));
  ASSERT_TRUE(sub.WaitForPayload(old_topic, ""));
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::lock_guard lock(mutex);
        return heard == std::vector<bool>{true, false, true};
      },
      kTimeout));
  EXPECT_EQ(sub.Payloads(old_topic), (std::vector<std::string>{"{\"old\":1}", ""}));

  // What a newcomer finds: the new config, retained, and no old one. The
  // marker is retained too and comes with the rest.
  {
    MqttOptions m = TestOptions(broker.port(), "marker");
    m.discovery_topic = "homeassistant/sensor/zz_marker/config";
    m.discovery_config = "{}";
    MqttPublisher marker(m, RealClock(), reports.Sink());
    ASSERT_TRUE(marker.Start(nullptr));
    ASSERT_TRUE(sub.WaitForPayload(m.discovery_topic, "{}"));
  }
  Subscriber late(broker.port(), "homeassistant/#");
  ASSERT_TRUE(late.WaitForPayload("homeassistant/sensor/zz_marker/config", "{}"));
  ASSERT_TRUE(late.WaitForPayload(new_topic, "{\"new\":2}"));
  EXPECT_TRUE(late.Last(new_topic)->retained);
  EXPECT_FALSE(late.Last(old_topic).has_value());
}

// While the broker does not answer, lines wait in a bounded queue: the
// newest are kept, and the loss is reported once, with its size.
TEST(MqttPublisher, AFullQueueDropsTheOldestLinesAndSaysHowMany) {
  struct Case {
    const char* name;
    size_t max_lines;
    size_t max_bytes;
    int kept;
  };
  // 203 lines of 10 bytes ("q" and 9 digits) each time.
  const Case cases[] = {
      {"line limit", 50, 1 << 20, 50},
      {"byte limit", 10000, 400, 40},
  };
  Broker broker;
  ASSERT_TRUE(broker.Start());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string topic = std::string("plk/") + (c.max_lines == 50 ? "a" : "b");
    Subscriber sub(broker.port(), topic + "/line");
    ASSERT_TRUE(sub.WaitSubscribed());
    // Stopped, the broker lets the publisher's connection in (the kernel
    // does that) but never answers it: the publisher queues.
    broker.Signal(SIGSTOP);
    Reports reports;
    MqttOptions options = TestOptions(broker.port(), topic);
    options.max_queued_lines = c.max_lines;
    options.max_queued_bytes = c.max_bytes;
    MqttPublisher pub(options, RealClock(), reports.Sink());
    ASSERT_TRUE(pub.Start(nullptr));
    std::vector<std::string> lines;
    for (int i = 0; i < 203; ++i) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "q%09d", i);
      lines.push_back(buf);
      pub.PublishLine(buf);
    }
    const int dropped = 203 - c.kept;
    EXPECT_EQ(pub.Counts().queued, static_cast<size_t>(c.kept));
    EXPECT_EQ(pub.Counts().dropped, static_cast<uint64_t>(dropped));
    broker.Signal(SIGCONT);

    ASSERT_TRUE(sub.WaitForPayload(topic + "/line", lines.back())) << reports.Joined();
    EXPECT_EQ(sub.Payloads(topic + "/line"),
              std::vector<std::string>(lines.end() - c.kept, lines.end()));
    ASSERT_TRUE(reports.WaitFor("dropped")) << reports.Joined();
    EXPECT_EQ(reports.Count(": " + std::to_string(dropped) + " unsent lines dropped (queue full)"),
              1u)
        << reports.Joined();
    EXPECT_EQ(reports.Count("dropped"), 1u) << reports.Joined();
  }
}

// A listener that lets every connection in and closes it at once: each
// attempt fails the same way, and the test sees each attempt.
class ClosingListener {
 public:
  ClosingListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ClosingListener() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  std::vector<std::chrono::steady_clock::time_point> Accepts() {
    std::lock_guard lock(mutex_);
    return accepts_;
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p = {fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      {
        std::lock_guard lock(mutex_);
        accepts_.push_back(std::chrono::steady_clock::now());
      }
      // A FIN, never a reset, whatever the client has sent: the client sees
      // the same end every time. Then wait for it to hang up.
      ::shutdown(c, SHUT_WR);
      char buf[256];
      pollfd q = {c, POLLIN, 0};
      while (!stop_ && ::poll(&q, 1, 50) >= 0) {
        if ((q.revents & (POLLIN | POLLHUP)) && ::read(c, buf, sizeof buf) <= 0) break;
      }
      ::close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::chrono::steady_clock::time_point> accepts_;
};

TEST(MqttPublisher, RetriesWithAGrowingDelayAndReportsTheFailureOnce) {
  ClosingListener listener;
  Reports reports;
  MqttPublisher pub(TestOptions(listener.port()), RealClock(), reports.Sink());
  ASSERT_TRUE(pub.Start(nullptr));
  ASSERT_TRUE(WaitUntil([&] { return listener.Accepts().size() >= 6; }, kTimeout));
  pub.Stop();

  // 100 ms doubling up to 400 ms. Only lower bounds: a busy machine makes
  // the pauses longer. The accepts are stamped by this test's own thread,
  // which a busy machine may wake late for one accept and not the next, so
  // a gap may look a little shorter than the pause was; a quarter of slack
  // still tells each step of the doubling from the one before.
  const auto t = listener.Accepts();
  const int expected_ms[] = {100, 200, 400, 400, 400};
  for (size_t i = 0; i < std::size(expected_ms); ++i) {
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(t[i + 1] - t[i]);
    EXPECT_GE(gap.count(), expected_ms[i] * 3 / 4) << "pause " << i;
  }
  EXPECT_EQ(reports.All(),
            std::vector<std::string>{"MQTT broker 127.0.0.1:" + std::to_string(listener.port()) +
                                     ": closed by the broker before it answered"});
}

TEST(MqttPublisher, ConnectionFailuresAreReportedAndStopDoesNotWaitForThem) {
  struct Case {
    const char* name;
    std::string host;
    const char* report;
  };
  // An empty label makes the resolver give up before it asks any server.
  const Case cases[] = {
      {"nobody listens", "127.0.0.1", ": Connection refused"},
      {"a name that cannot exist", "a..b", ": name not resolved (Name or service not known)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MqttOptions options = TestOptions(FreePort());
    options.host = c.host;
    Reports reports;
    MqttPublisher pub(options, RealClock(), reports.Sink());
    ASSERT_TRUE(pub.Start(nullptr));
    pub.PublishLine("never sent");
    ASSERT_TRUE(reports.WaitFor(c.report)) << reports.Joined();
    pub.Stop();
    EXPECT_EQ(reports.Count(c.report), 1u) << reports.Joined();
    EXPECT_EQ(reports.Count(": 1 line not published (stopped)"), 1u) << reports.Joined();
    EXPECT_EQ(reports.All().size(), 2u) << reports.Joined();
  }
}

}  // namespace
}  // namespace portlark::mqtt_test
