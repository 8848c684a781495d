// Publishes every line Portlark takes, and the state of its port, to an MQTT
// broker, without letting the network slow down or endanger the logging.
//
// Threads. Portlark's logic runs on one thread and must never wait for the
// network. The publisher owns one thread of its own, the MQTT thread, and every
// call into libmosquitto happens there: the name lookup, connecting, TLS,
// reading, writing and reconnecting. The logic thread only locks `mutex_` for a
// moment to append a copy of the line to a queue and, when the MQTT thread has
// not already been woken for an earlier line, bumps an eventfd that the MQTT
// thread polls beside the broker's socket. Nothing the MQTT thread does while
// holding `mutex_` touches a socket or libmosquitto.
//
// mosquitto_loop_start was not used: its thread runs libmosquitto's own loop,
// and the only way to hand that loop a message is mosquitto_publish from the
// caller's thread. That would put libmosquitto's internal locks, shared with
// its thread, on the logic thread's path, and libmosquitto queues without any
// bound while the broker is away. Our own loop polls the
// socket and the eventfd and drives libmosquitto with mosquitto_loop_read,
// mosquitto_loop_write and mosquitto_loop_misc.
//
// Delivery. Lines go to <topic>/line with QoS 1, retained, in order, and a
// line's value, when it has one, to <topic>/value right after it. A line
// leaves our queue when it is handed to libmosquitto, but it is forgotten only
// when the broker's PUBACK for it arrives. At most kMaxInFlight lines are with
// libmosquitto at once. When a connection ends, the lines still waiting for
// their PUBACK go back to the head of the queue and the libmosquitto client is
// destroyed with its own copies of them; every connection starts from a fresh
// client and a clean session. So the next connection sends those lines again,
// from our queue only: a line whose PUBACK was lost on the way arrives twice
// (QoS 1 allows that), none is lost, and first copies stay in order. Memory is
// bounded by the queue's limits plus that window.
//
// A line the broker refuses. A broker closes the connection on a packet
// larger than it accepts (mosquitto's max_packet_size), and a line sent
// again after every reconnect would keep the connection down for good, and
// every later line waiting behind it. So after a connection ends, the lines
// that were in flight go out again one at a time, until each is
// acknowledged: a close while exactly one line is on its way is that line's
// doing. A line that has closed the connection kMaxClosesByOneLine times in
// a row is dropped, and said (one report per line).
//
// A broker that accepts the connection and closes it again within
// kQuickClose, time after time, is most often letting another client with
// the same client id take its place, and that client then the same to us.
// After kQuickClosesToReport such sessions in a row, one report says so;
// the sessions that follow are not reported one by one, until one lasts.
//
// Pace. A line after a quiet spell leaves at once. After sending, the MQTT
// thread lets kGatherTime pass before it looks at the queue and the broker's
// PUBACKs again (unless the window is full), so a steady stream leaves a few
// lines at a time, in one TCP segment, and costs a fraction of the wake-ups.
//
// Discovery. With a discovery config, that config is published retained to
// its topic after every connect (so a broker that lost its store has it
// again at once); a config to remove gets an empty retained message until
// the broker has acknowledged one. Each acknowledgement goes to the
// discovery handler, which remembers what the broker holds.
//
// Status. <topic>/status is retained "online" after every connect. The broker
// sets it to "offline" by itself when the connection ends without a proper
// goodbye (Portlark killed, machine gone): the will, registered with every
// connect. Stop publishes "offline" itself. <topic>/port holds the port state,
// retained, and is published again after every reconnect.
//
// The publisher subscribes to nothing: nothing from the broker ever reaches
// the serial port or the logic.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "posix/fd.h"

struct mosquitto;

namespace portlark {

struct MosquittoLibrary;

struct MqttOptions {
  // The broker's host name or address. The caller does not construct a
  // publisher when it is empty.
  std::string host;
  // The caller passes 8883 when `tls` is set and the user gave no port.
  int port = 1883;
  // Prefix of the four topics: <topic>/line, <topic>/value, <topic>/status,
  // <topic>/port.
  std::string topic;
  // An empty user name sends no credentials at all.
  std::string user;
  std::string password;
  // The server's certificate and its host name are always verified.
  bool tls = false;
  // Empty: the system's certificate store (/etc/ssl/certs).
  std::string ca_file;
  // Empty: libmosquitto makes up a random one.
  std::string client_id;
  // Lines waiting while the broker cannot be reached; past either limit the
  // oldest lines are dropped. The newest line is always kept.
  size_t max_queued_lines = 10000;
  size_t max_queued_bytes = 16 * 1024 * 1024;
  // A retained config published after every connect while both are set
  // (a Home Assistant discovery config, mqtt_listener.h).
  std::string discovery_topic;
  std::string discovery_config;
  // A retained config to remove, with an empty retained message, once.
  std::string discovery_remove_topic;
  // The delay before a new connection attempt after a failed one doubles from
  // the first value up to the second. It starts again from the first after a
  // successful connection.
  std::chrono::milliseconds retry_delay_min{1000};
  std::chrono::milliseconds retry_delay_max{30000};
};

struct MqttCounts {
  size_t queued = 0;     // waiting to be handed to libmosquitto
  size_t in_flight = 0;  // handed over, PUBACK not yet received
  uint64_t dropped = 0;  // dropped since Start because the queue was full
  uint64_t refused = 0;  // dropped since Start because the broker closed on them
};

// One change of state or failure of the publisher, as a value: which broker,
// and what happened there. Worded for the journal and, shorter, for the
// status line here, so that nobody rewrites the other's words.
struct MqttReport {
  std::string broker;  // "127.0.0.1:1883"
  std::string text;    // "connected", "Connection refused"
  // "MQTT broker 127.0.0.1:1883: connected": a line of the journal.
  std::string JournalLine() const { return "MQTT broker " + broker + ": " + text; }
  // "MQTT 127.0.0.1:1883: connected": for the status line.
  std::string StatusText() const { return "MQTT " + broker + ": " + text; }
};

class MqttPublisher {
 public:
  // Lines handed to libmosquitto and not yet acknowledged, at most.
  static constexpr size_t kMaxInFlight = 20;
  // How long Stop goes on sending queued lines to a connected broker.
  static constexpr std::chrono::milliseconds kStopFlushTime{2000};
  // How long Stop then waits for the broker to acknowledge "offline".
  static constexpr std::chrono::milliseconds kStopOfflineTime{1000};
  // A connection attempt (TCP, TLS and the broker's CONNACK) that takes
  // longer is abandoned and retried; the kernel's own limit is minutes.
  static constexpr std::chrono::milliseconds kConnectTimeout{10000};
  static constexpr int kKeepAliveSeconds = 30;
  // After sending lines, the MQTT thread lets this much time pass before it
  // looks at the queue and the broker's acknowledgements again, so that a
  // steady stream is sent a few lines at a time (see Run).
  static constexpr std::chrono::milliseconds kGatherTime{2};
  // A line that was alone on its way when the broker closed the connection
  // this many times in a row is dropped.
  static constexpr int kMaxClosesByOneLine = 2;
  // A session the broker ends sooner than this after accepting it was closed
  // "right away"; this many of them in a row are reported as one.
  static constexpr std::chrono::milliseconds kQuickClose{5000};
  static constexpr int kQuickClosesToReport = 2;

  // `report` gets one report per change of state or failure (MqttReport),
  // never containing the password. It is called on the MQTT thread, and
  // must hand the report over to the caller's own loop.
  MqttPublisher(MqttOptions options, std::function<void(const MqttReport&)> report);
  ~MqttPublisher();  // Stop()
  MqttPublisher(const MqttPublisher&) = delete;
  MqttPublisher& operator=(const MqttPublisher&) = delete;

  // Checks the options and the TLS files and starts the MQTT thread. Never
  // waits for the network: connecting happens on the MQTT thread, and its
  // failures go to `report`. False with a reason in `error` when libmosquitto
  // cannot be loaded, the options are unusable or the thread cannot be
  // started.
  bool Start(std::string* error);

  // Queues a copy of `bytes` for <topic>/line and, when `value` is not
  // empty, of `value` for <topic>/value. Never blocks on the network; does
  // nothing before Start and after Stop.
  void PublishLine(std::string_view bytes, std::string_view value = {});

  // Told on the MQTT thread when the broker has acknowledged the discovery
  // config (true) or its removal (false). Set before Start.
  void SetDiscoveryHandler(std::function<void(bool stored)> handler) {
    on_discovery_ = std::move(handler);
  }

  // "connected", "waiting" or "paused", for <topic>/port. Only the newest
  // state is sent; it is sent again after every reconnect.
  void PublishPortState(std::string_view state);

  // Sends what is queued to a connected broker for up to kStopFlushTime,
  // publishes "offline" to <topic>/status, disconnects and ends the thread.
  // Returns at once when no broker is connected, except while the MQTT
  // thread is looking up the broker's name, which libmosquitto does in a
  // blocking call: then Stop waits until the resolver answers or gives up.
  // Calling it again does nothing.
  void Stop();

  MqttCounts Counts() const;

 private:
  struct QueuedLine {
    std::string bytes;
    std::string value;  // empty: the line has none
    size_t size() const { return bytes.size() + value.size(); }
  };
  // A line with libmosquitto: forgotten once neither message awaits its
  // PUBACK (mid 0).
  struct InFlightLine {
    int line_mid = 0;
    int value_mid = 0;
    QueuedLine line;
  };

  // libmosquitto's callbacks, all run on the MQTT thread.
  static void OnConnect(mosquitto* client, void* self, int code);
  static void OnPublish(mosquitto* client, void* self, int mid);
  static void OnLog(mosquitto* client, void* self, int level, const char* text);

  // Logic thread.
  void Wake();

  // MQTT thread.
  void Run();
  mosquitto* NewClient(std::string* error);
  void Attempt();
  void PollOnce(std::chrono::steady_clock::time_point limit);
  void WaitForWake(std::chrono::steady_clock::time_point until);
  void DrainWake();
  // Hands queued lines to libmosquitto, up to kMaxInFlight; returns how many.
  size_t Feed();
  // Publishes what the discovery options ask for; after each connect.
  void PublishDiscovery(mosquitto* client);
  void EndConnection(int rc, int err);
  // A connection that was up has ended. Decides whether the line alone on
  // its way closed it (and drops it after kMaxClosesByOneLine, with the
  // report for it in *refused) and whether the broker keeps closing sessions
  // right away; true when the end is one of a run of quick closes already
  // reported, and not to be said again.
  bool AfterSession(bool closed_by_broker, std::string* refused);
  // While quick closes have been reported: says "connected" again once a
  // session has lasted.
  void CheckSessionLasts();
  // The run of quick closes is long enough to have been said.
  bool QuickClosesSaid() const { return quick_closes_ >= kQuickClosesToReport; }
  void Shutdown();
  void Report(const std::string& text);
  void ReportReason(const std::string& reason);
  void ReportDropsLocked(std::string* out, bool at_stop);

  // Under mutex_.
  void TrimQueueLocked();

  const MqttOptions options_;
  const std::function<void(const MqttReport&)> report_;
  const std::string line_topic_;
  const std::string value_topic_;
  const std::string status_topic_;
  const std::string port_topic_;
  const std::string broker_;  // "host:port", as reports name it

  // Shared by the logic thread and the MQTT thread.
  mutable std::mutex mutex_;
  std::deque<QueuedLine> queue_;
  size_t queued_bytes_ = 0;
  uint64_t dropped_total_ = 0;
  uint64_t dropped_in_episode_ = 0;
  uint64_t refused_total_ = 0;
  std::string port_state_;
  bool port_state_changed_ = false;
  bool stop_requested_ = false;
  bool wake_pending_ = false;
  size_t in_flight_count_ = 0;  // in_flight_.size(), for Counts()

  // Opened by Start before the MQTT thread exists; from then on the logic
  // thread rings it and the MQTT thread polls and drains it.
  EventFd wake_;
  // Logic thread only (Start, Stop).
  std::thread thread_;
  bool started_ = false;
  bool stopped_ = false;

  // libmosquitto's functions, set by Start; the MQTT thread only reads it.
  const MosquittoLibrary* lib_ = nullptr;
  std::function<void(bool)> on_discovery_;

  // MQTT thread only.
  mosquitto* client_ = nullptr;
  bool session_up_ = false;
  int connack_code_ = -1;
  std::string tls_error_;
  std::deque<InFlightLine> in_flight_;
  int offline_mid_ = -1;
  bool offline_acked_ = false;
  int discovery_mid_ = -1;
  int removal_mid_ = -1;
  bool removal_stored_ = false;
  std::string last_reason_;
  std::chrono::milliseconds retry_delay_{0};
  std::chrono::steady_clock::time_point next_attempt_{};
  std::chrono::steady_clock::time_point attempt_deadline_{};
  std::chrono::steady_clock::time_point connected_at_{};  // the present session's CONNACK
  // Lines at the head of the queue that were in flight when a connection
  // ended: they go out one at a time.
  size_t suspects_ = 0;
  std::string struck_line_;  // the line alone in flight at the last close
  int strikes_ = 0;          // closes in a row with struck_line_ alone in flight
  int quick_closes_ = 0;     // sessions in a row the broker ended right away
};

}  // namespace portlark
