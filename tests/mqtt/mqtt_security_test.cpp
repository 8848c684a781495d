// TLS, credentials and options the publisher must refuse. The certificates
// and the password file are made by each test, with openssl and
// mosquitto_passwd.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mqtt/mqtt_publisher.h"
#include "mqtt_test_util.h"

namespace portlark::mqtt_test {
namespace {

// Each case breaks one field of otherwise valid options. Start must return false with an error
// that names the problem. Because reports stays empty even after PublishLine and Stop, no
// connection was tried and no line was counted as unsent.
TEST(MqttOptionsCheck, StartRefusesUnusableOptionsWithoutTouchingTheNetwork) {
  TempDir dir;
  // This file exists but holds no certificate, so the check fails on its content, not on opening
  // it.
  WriteFile(dir.path() / "not-a-cert.pem", "just some text\n");
  struct Case {
    const char* name;
    std::function<void(MqttOptions&)> change;
    const char* error_says;
  };
  // 65536 is one past the largest TCP port. A topic containing '#' is a wildcard, which the
  // publisher refuses as its own topic.
  const Case cases[] = {
      {"no host", [](MqttOptions& o) { o.host.clear(); }, "host"},
      {"port 0", [](MqttOptions& o) { o.port = 0; }, "port"},
      {"port too large", [](MqttOptions& o) { o.port = 65536; }, "port"},
      {"no topic", [](MqttOptions& o) { o.topic.clear(); }, "topic"},
      {"wildcard topic", [](MqttOptions& o) { o.topic = "plk/#"; }, "topic"},
      {"password without user", [](MqttOptions& o) { o.password = "pw"; }, "user name"},
      {"empty queue", [](MqttOptions& o) { o.max_queued_lines = 0; }, "queue"},
      {"missing CA file",
       [&](MqttOptions& o) {
         // The expected error keeps the system's text for a file that cannot be opened.
         o.tls = true;
         o.ca_file = (dir.path() / "missing.pem").string();
       },
       "No such file"},
      {"CA file without a certificate",
       [&](MqttOptions& o) {
         o.tls = true;
         o.ca_file = (dir.path() / "not-a-cert.pem").string();
       },
       "no PEM certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing needs to listen on 1883, because every case must fail before any connect.
    MqttOptions options = TestOptions(1883);
    c.change(options);
    Reports reports;
    MqttPublisher pub(options, RealClock(), reports.Sink());
    std::string error;
    EXPECT_FALSE(pub.Start(&error));
    EXPECT_NE(error.find(c.error_says), std::string::npos) << error;
    pub.PublishLine("ignored");
    pub.Stop();
    // A publisher that never started must report nothing, not even lines left unsent.
    EXPECT_TRUE(reports.All().empty()) << reports.Joined();
  }
}

// There are two TLS listeners with different server certificates. Only the trusted CA together
// with the matching host name connects; every other mismatch must be refused by the publisher.
TEST(MqttTls, TheServerCertificateAndItsHostNameAreVerified) {
  Certificates certs;
  ASSERT_TRUE(certs.Make());
  const int good_port = FreePort();
  const int elsewhere_port = FreePort();
  // The plain listener is the subscriber's; the publisher uses the TLS ones.
  Broker broker("listener " + std::to_string(good_port) + " 127.0.0.1\n" + "certfile " +
                certs.Path("server.crt") + "\n" + "keyfile " + certs.Path("server.key") + "\n" +
                "listener " + std::to_string(elsewhere_port) + " 127.0.0.1\n" + "certfile " +
                certs.Path("elsewhere.crt") + "\n" + "keyfile " + certs.Path("elsewhere.key") +
                "\n");
  ASSERT_TRUE(broker.Start());
  // Waits for both TLS ports as well, so that no case runs into a listener that is not open yet.
  ASSERT_TRUE(
      WaitUntil([&] { return PortAccepts(good_port) && PortAccepts(elsewhere_port); }, kTimeout));
  Subscriber sub(broker.port(), "tls/#");
  ASSERT_TRUE(sub.WaitSubscribed());

  struct Case {
    const char* name;
    std::string ca_file;  // empty: the system's store, which knows no test CA
    int port;
    const char* report;
  };
  const Case cases[] = {
      {"trusted CA", certs.Path("ca.crt"), good_port, ": connected"},
      {"other CA", certs.Path("other-ca.crt"), good_port, ": TLS: certificate verify failed"},
      {"system store", "", good_port, ": TLS: certificate verify failed"},
      {"certificate for another name", certs.Path("ca.crt"), elsewhere_port,
       ": TLS: host name verification failed"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own topic, so a line from one case cannot satisfy another case's check.
    const std::string topic = "tls/" + std::to_string(n++);
    MqttOptions options = TestOptions(c.port, topic);
    options.tls = true;
    options.ca_file = c.ca_file;
    Reports reports;
    MqttPublisher pub(options, RealClock(), reports.Sink());
    // Counted before Start, so the later wait sees only refusals caused by this case.
    const size_t refusals = CountOf(broker.Log(), "OpenSSL Error");
    std::string error;
    ASSERT_TRUE(pub.Start(&error)) << error;
    pub.PublishLine("secret line");
    ASSERT_TRUE(reports.WaitFor(c.report)) << reports.Joined();
    if (std::string(c.report) == ": connected") {
      EXPECT_TRUE(sub.WaitForPayload(topic + "/line", "secret line"));
    } else {
      // Refused every time it retries, and said once.
      ASSERT_TRUE(WaitUntil([&] { return CountOf(broker.Log(), "OpenSSL Error") >= refusals + 3; },
                            kTimeout))
          << broker.Log();
      EXPECT_EQ(reports.All().size(), 1u) << reports.Joined();
      EXPECT_TRUE(sub.Payloads(topic + "/line").empty());
    }
  }
}

// The broker refuses anonymous clients, so a publisher with no credentials is refused just like a
// wrong password or an unknown user.
TEST(MqttCredentials, AWrongPasswordIsReportedAndNoPasswordIsEverShown) {
  TempDir dir;
  const std::string password = "s3cret-Pw-4711";
  const std::string wrong = "wr0ng-Pw-0815";
  const std::string passwd = (dir.path() / "passwd").string();
  // The -c and -b flags create the password file and take the password from the command line,
  // giving the broker one known user.
  ASSERT_TRUE(Shell("mosquitto_passwd -c -b " + passwd + " portlark " + password));
  Broker broker("allow_anonymous false\npassword_file " + passwd + "\n");
  ASSERT_TRUE(broker.Start());
  // The subscriber logs in with the right password so it can watch each case's topic.
  Subscriber sub(broker.port(), "cred/#", {.user = "portlark", .password = password});
  ASSERT_TRUE(sub.WaitSubscribed());

  struct Case {
    const char* name;
    std::string user, password;
    const char* report;
  };
  const Case cases[] = {
      {"right password", "portlark", password, ": connected"},
      {"wrong password", "portlark", wrong, ": not authorised"},
      {"unknown user", "nobody", password, ": not authorised"},
      {"no credentials", "", "", ": not authorised"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A separate client id per case keeps a refused publisher that is still retrying from clashing
    // with the next case.
    const std::string id = "cred-" + std::to_string(n);
    const std::string topic = "cred/" + std::to_string(n++);
    MqttOptions options = TestOptions(broker.port(), topic);
    options.user = c.user;
    options.password = c.password;
    options.client_id = id;
    Reports reports;
    MqttPublisher pub(options, RealClock(), reports.Sink());
    // The broker logs each refusal as its CONNACK with code 5.
    const std::string refusal = "Sending CONNACK to 127.0.0.1 (0, 5)";
    // The refusal count is taken before this case starts, so earlier cases do not count.
    const size_t refusals = CountOf(broker.Log(), refusal);
    ASSERT_TRUE(pub.Start(nullptr));
    pub.PublishLine("line");
    ASSERT_TRUE(reports.WaitFor(c.report)) << reports.Joined();
    if (std::string(c.report) == ": connected") {
      EXPECT_TRUE(sub.WaitForPayload(topic + "/line", "line"));
    } else {
      // Refused at every retry, reported once.
      ASSERT_TRUE(
          WaitUntil([&] { return CountOf(broker.Log(), refusal) >= refusals + 3; }, kTimeout))
          << broker.Log();
      EXPECT_EQ(reports.All().size(), 1u) << reports.Joined();
      EXPECT_TRUE(sub.Payloads(topic + "/line").empty());
    }
    // Stop runs before the scan, so any report made while stopping is checked for passwords too.
    pub.Stop();
    // Neither the right nor the wrong password may show up in any report, whether the case
    // connected or was refused.
    for (const auto& line : reports.All()) {
      EXPECT_EQ(line.find(password), std::string::npos) << line;
      EXPECT_EQ(line.find(wrong), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace portlark::mqtt_test
