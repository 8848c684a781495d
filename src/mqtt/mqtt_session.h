// One broker connection after another: the libmosquitto client's life, the
// timing of connection attempts, and the MQTT thread's wait on the broker's
// socket and the logic thread's eventfd.
//
// Every call into libmosquitto happens on the MQTT thread: the name lookup,
// connecting, TLS, reading, writing and reconnecting. mosquitto_loop_start
// was not used: its thread runs libmosquitto's own loop, and the only way to
// hand that loop a message is mosquitto_publish from the caller's thread.
// That would put libmosquitto's internal locks, shared with its thread, on
// the logic thread's path, and libmosquitto queues without any bound while
// the broker is away. Our own loop polls the socket and the eventfd and
// drives libmosquitto with mosquitto_loop_read, mosquitto_loop_write and
// mosquitto_loop_misc.
//
// Every connection starts from a fresh client with a clean session: the
// lines in flight are the queue's to resend (mqtt_line_queue.h), and the
// broker has nothing to keep for a client that subscribes to nothing. The
// will, "offline" on <topic>/status, is registered with every connect.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/date_time.h"
#include "core/deadline.h"
#include "mqtt/mqtt_options.h"
#include "mqtt/mqtt_reporter.h"
#include "mqtt/quick_close_counter.h"
#include "posix/fd.h"

struct mosquitto;

namespace portlark {

struct MosquittoLibrary;

class MqttSession final {
 public:
  // What the session tells its owner, on the MQTT thread, from inside the
  // session's own calls.
  class Events {
   public:
    virtual ~Events() = default;
    // The eventfd was readable: whatever rang it wants looking at.
    virtual void OnWake() = 0;
    // The broker accepted the connection. Called inside libmosquitto's
    // callback, where Publish only queues: the next poll writes it out.
    virtual void OnSessionUp() = 0;
    // The broker acknowledged message `mid`.
    virtual void OnAcknowledged(int mid) = 0;
    // The connection ended, or could not be made: a MOSQ_ERR_* value or
    // kAttemptTimedOut, with the errno of the failure. The owner settles
    // what was on its way, then calls Close.
    virtual void OnEnded(int rc, int err) = 0;
  };

  // A connection attempt (TCP, TLS and the broker's CONNACK) that takes
  // longer is abandoned and retried; the kernel's own limit is minutes.
  static constexpr std::chrono::milliseconds kConnectTimeout{10000};
  static constexpr int kKeepAliveSeconds = 30;
  // Our own code for an attempt that ran past kConnectTimeout, beside
  // libmosquitto's MOSQ_ERR_* values (all far smaller).
  static constexpr int kAttemptTimedOut = 10000;
  // Debian's CA store: one file per certificate plus the hashed names
  // OpenSSL looks them up by.
  static constexpr const char* kSystemCaPath = "/etc/ssl/certs";

  // `options` must have passed the publisher's checks; everything given
  // must outlive the session. `wake` is polled beside the socket once it is
  // open.
  MqttSession(const MosquittoLibrary& lib, const MqttOptions& options, std::string will_topic,
              const EventFd& wake, Clock& clock, MqttReporter& reporter, Events& events);
  ~MqttSession();  // Discard()
  MqttSession(const MqttSession&) = delete;
  MqttSession& operator=(const MqttSession&) = delete;

  // Configures a client and throws it away: the options checked the way
  // libmosquitto sees them, before anything runs in the background.
  bool CheckOptions(std::string* error);

  // Errors of mosquitto_publish that mean the connection is broken, rather
  // than that this one message cannot be sent.
  static bool IsConnectionError(int rc);

  // MQTT thread from here on.

  // A client exists: connecting, or connected.
  bool has_client() const { return client_ != nullptr; }
  // The broker has accepted the present connection.
  bool up() const { return up_; }

  // Without a client: whether the next attempt is due, and a wait for it
  // (or for the eventfd).
  bool AttemptDue();
  void WaitForAttempt();
  // Starts connecting with a new client. The name lookup in it blocks.
  void Attempt();

  // Waits on the socket and the eventfd until one of them is ready, `limit`
  // passes (nullopt: none) or a second has gone, then lets libmosquitto
  // read, write and keep the connection alive. An end of the connection
  // found there goes to Events::OnEnded.
  void PollOnce(Deadline limit);

  // Hands a message to libmosquitto, QoS 1 and retained as everything
  // Portlark publishes: a MOSQ_ERR_* value, with its message id in *mid and
  // the errno of a failure in *err when they are given.
  int Publish(const std::string& topic, std::string_view payload, int* mid = nullptr,
              int* err = nullptr);

  // Messages handed over together leave in one TCP segment: corked, the
  // kernel holds libmosquitto's one write per message until the cork is
  // pulled. (A broker on a UNIX socket refuses the option, which changes
  // nothing.) Cork is true when the socket is corked.
  bool Cork();
  void Uncork();

  // The connection has ended (Events::OnEnded's codes): the client is
  // destroyed and the next attempt timed. `count_quick_close`: the session
  // was up and no single line is to blame, so the end counts towards a run
  // of quick closes. Returns what to say of the end; nullopt while a run
  // of quick closes already said goes on.
  std::optional<std::string> Close(int rc, int err, bool count_quick_close);

  // The broker ended a session itself: an orderly close, or a reset when it
  // closed with our bytes still unread.
  static bool ClosedByBroker(int rc, int err);

  // While a run of quick closes has been said: says "connected" again once
  // a session has lasted.
  void CheckSessionLasts();

  // Sends DISCONNECT and waits until it is written or `until` passes.
  void Disconnect(MonoTime until);
  // Destroys the client without another word to the broker.
  void Discard();

  // libmosquitto's words for a MOSQ_ERR_* value.
  std::string ErrorText(int rc) const;

 private:
  // libmosquitto's callbacks, all run on the MQTT thread.
  static void OnConnect(mosquitto* client, void* self, int code);
  static void OnPublish(mosquitto* client, void* self, int mid);
  static void OnLog(mosquitto* client, void* self, int level, const char* text);

  mosquitto* NewClient(std::string* error);
  // Why the connection ended, in a few words.
  std::string EndReason(int rc, int err, bool was_up) const;

  const MosquittoLibrary& lib_;
  const MqttOptions& options_;
  const std::string will_topic_;
  const EventFd& wake_;
  Clock& clock_;
  MqttReporter& reporter_;
  Events& events_;

  mosquitto* client_ = nullptr;
  bool up_ = false;
  int connack_code_ = -1;
  std::string tls_error_;
  std::chrono::milliseconds retry_delay_{0};
  MonoTime next_attempt_{0};
  MonoTime attempt_deadline_{0};
  QuickCloseCounter quick_closes_;
};

}  // namespace portlark
