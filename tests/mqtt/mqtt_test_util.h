// What the MQTT tests need around the publisher, beside the broker they
// start: a subscriber that records what the broker delivers, the publisher's
// reports, and certificates for the TLS cases. Every wait is for an event,
// with a generous timeout.
#pragma once

#include <mosquitto.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "mqtt/mqtt_publisher.h"
#include "posix/posix_clock.h"
#include "support/mosquitto_broker.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace portlark::mqtt_test {

using testing::Broker;
using testing::FreePort;
using testing::PortAccepts;
using testing::ReadFile;
using testing::Spawn;
using testing::TempDir;
using testing::WaitUntil;
using testing::WriteFile;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr auto kTimeout = 30s;

// The program's own clock, which the publishers here run on.
inline Clock& RealClock() {
  static PosixClock clock;
  return clock;
}

inline size_t CountOf(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size()))
    ++n;
  return n;
}

// Whether one line of `text` contains all of `needles`.
inline bool HasLine(const std::string& text, const std::vector<std::string>& needles) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    bool all = true;
    for (const auto& n : needles) all = all && line.find(n) != std::string::npos;
    if (all) return true;
  }
  return false;
}

// Runs a command through the shell, for the tools the tests use to make
// their files (openssl, mosquitto_passwd); true when it exits with 0.
inline bool Shell(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

struct Message {
  std::string topic;
  std::string payload;
  bool retained = false;
};

struct SubscriberOptions {
  std::string client_id;  // empty: a random one
  bool clean_session = true;
  std::string user, password;
};

// A libmosquitto client of the test's own, on libmosquitto's thread, that
// subscribes (again after every reconnect) and records what arrives.
class Subscriber {
 public:
  Subscriber(int port, std::string filter, SubscriberOptions options = {})
      : filter_(std::move(filter)) {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
    client_ = mosquitto_new(options.client_id.empty() ? nullptr : options.client_id.c_str(),
                            options.clean_session, this);
    if (!options.user.empty())
      mosquitto_username_pw_set(client_, options.user.c_str(), options.password.c_str());
    mosquitto_connect_callback_set(client_, [](mosquitto* c, void* self, int rc) {
      if (rc == 0)
        mosquitto_subscribe(c, nullptr, static_cast<Subscriber*>(self)->filter_.c_str(), 1);
    });
    mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* self, int, int, const int*) {
      auto* s = static_cast<Subscriber*>(self);
      std::lock_guard lock(s->mutex_);
      ++s->subscribed_;
      s->cv_.notify_all();
    });
    mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* m) {
      auto* s = static_cast<Subscriber*>(self);
      std::lock_guard lock(s->mutex_);
      s->messages_.push_back(
          {m->topic,
           std::string(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen)),
           m->retain});
      s->cv_.notify_all();
    });
    // A broker restart is over in about a second; the default waits longer.
    mosquitto_reconnect_delay_set(client_, 1, 1, false);
    ok_ = mosquitto_connect(client_, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS &&
          mosquitto_loop_start(client_) == MOSQ_ERR_SUCCESS;
  }
  ~Subscriber() {
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, true);
    mosquitto_destroy(client_);
  }

  // Connected and subscribed: from now on, nothing published is missed.
  bool WaitSubscribed() {
    std::unique_lock lock(mutex_);
    return ok_ && cv_.wait_for(lock, kTimeout, [&] { return subscribed_ > 0; });
  }

  // `done` sees the messages under the subscriber's lock: it must not call
  // the subscriber.
  bool WaitFor(const std::function<bool(const std::vector<Message>&)>& done) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kTimeout, [&] { return done(messages_); });
  }

  // Waits until `n` messages on `topic` have arrived.
  bool WaitForCount(const std::string& topic, size_t n) {
    return WaitFor([&](const std::vector<Message>& all) {
      size_t count = 0;
      for (const auto& m : all) count += m.topic == topic;
      return count >= n;
    });
  }

  // Waits until a message on `topic` has `payload`.
  bool WaitForPayload(const std::string& topic, const std::string& payload) {
    return WaitFor([&](const std::vector<Message>& all) {
      for (const auto& m : all)
        if (m.topic == topic && m.payload == payload) return true;
      return false;
    });
  }

  std::vector<Message> Messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

  std::vector<std::string> Payloads(const std::string& topic) {
    std::vector<std::string> out;
    for (const auto& m : Messages())
      if (m.topic == topic) out.push_back(m.payload);
    return out;
  }

  std::string LastPayload(const std::string& topic) {
    const auto m = Last(topic);
    return m ? m->payload : "(nothing)";
  }

  std::optional<Message> Last(const std::string& topic) {
    std::optional<Message> last;
    for (const auto& m : Messages())
      if (m.topic == topic) last = m;
    return last;
  }

 private:
  std::string filter_;
  mosquitto* client_ = nullptr;
  bool ok_ = false;
  std::mutex mutex_;
  std::condition_variable cv_;
  int subscribed_ = 0;
  std::vector<Message> messages_;
};

// Collects the publisher's reports, which arrive on its MQTT thread.
class Reports {
 public:
  std::function<void(const MqttReport&)> Sink() {
    return [this](const MqttReport& report) {
      std::lock_guard lock(mutex_);
      lines_.push_back(report.JournalLine());
      cv_.notify_all();
    };
  }

  // Waits until `n` reports contain `fragment`.
  bool WaitFor(const std::string& fragment, size_t n = 1) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kTimeout, [&] { return CountLocked(fragment) >= n; });
  }

  size_t Count(const std::string& fragment) {
    std::lock_guard lock(mutex_);
    return CountLocked(fragment);
  }

  std::vector<std::string> All() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  std::string Joined() {
    std::string out;
    for (const auto& l : All()) out += l + "\n";
    return out;
  }

 private:
  size_t CountLocked(const std::string& fragment) {
    size_t n = 0;
    for (const auto& l : lines_)
      if (l.find(fragment) != std::string::npos) ++n;
    return n;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// A CA, a server certificate from it for 127.0.0.1, one for another name,
// and a second CA that signed nothing the broker shows.
class Certificates {
 public:
  bool Make() {
    const std::string d = dir_.path().string();
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    auto ca = [&](const std::string& name) {
      return Shell("openssl req -x509" + key + " -keyout " + d + "/" + name + ".key -out " + d +
                   "/" + name + ".crt -days 2 -subj '/CN=Portlark test " + name + "' 2>/dev/null");
    };
    auto server = [&](const std::string& name, const std::string& cn, const std::string& san) {
      WriteFile(dir_.path() / (name + ".ext"), "subjectAltName=" + san + "\n");
      return Shell("openssl req" + key + " -keyout " + d + "/" + name + ".key -out " + d + "/" +
                   name + ".csr -subj '/CN=" + cn + "' 2>/dev/null") &&
             Shell("openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/ca.crt -CAkey " +
                   d + "/ca.key -CAcreateserial -days 2 -extfile " + d + "/" + name + ".ext -out " +
                   d + "/" + name + ".crt 2>/dev/null");
    };
    return ca("ca") && ca("other-ca") && server("server", "127.0.0.1", "IP:127.0.0.1") &&
           server("elsewhere", "elsewhere.invalid", "DNS:elsewhere.invalid");
  }
  std::string Path(const std::string& file) const { return (dir_.path() / file).string(); }

 private:
  TempDir dir_;
};

// Options for a publisher of the test broker, retrying fast so that tests
// do not wait for the real delays.
inline MqttOptions TestOptions(int port, std::string topic = "plk") {
  MqttOptions o;
  o.host = "127.0.0.1";
  o.port = port;
  o.topic = std::move(topic);
  o.retry_delay_min = 100ms;
  o.retry_delay_max = 400ms;
  return o;
}

// Empty when `received` holds every one of `expected`, first copies in
// order; a line may come again later (QoS 1), but none may be missing, come
// early, or be foreign.
inline std::string CheckDelivery(const std::vector<std::string>& received,
                                 const std::vector<std::string>& expected) {
  size_t next = 0;
  for (size_t i = 0; i < received.size(); ++i) {
    if (next < expected.size() && received[i] == expected[next]) {
      ++next;
      continue;
    }
    bool seen = false;
    for (size_t j = 0; j < next && !seen; ++j) seen = received[i] == expected[j];
    if (!seen) {
      return "message " + std::to_string(i) + " \"" + received[i] + "\" while waiting for \"" +
             (next < expected.size() ? expected[next] : std::string("nothing more")) + "\"";
    }
  }
  if (next != expected.size())
    return "only " + std::to_string(next) + " of " + std::to_string(expected.size()) +
           " lines arrived";
  return "";
}

}  // namespace portlark::mqtt_test
