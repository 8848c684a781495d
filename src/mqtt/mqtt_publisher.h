// Publishes every line Portlark takes, and the state of its port, to an MQTT
// broker, without letting the network slow down or endanger the logging.
// What goes to which topic: mqtt_payloads.h. The parts it is made of: the
// connection (mqtt_session.h), the lines on their way with their resend
// rules (mqtt_line_queue.h), and the reports (mqtt_reporter.h).
//
// Threads. Portlark's logic runs on one thread and must never wait for the
// network. The publisher owns one thread of its own, the MQTT thread, and
// every call into libmosquitto happens there. The logic thread only locks
// `mutex_` for a moment to append a copy of the line to the queue and, when
// the MQTT thread has not already been woken for an earlier line, bumps an
// eventfd that the MQTT thread polls beside the broker's socket. Nothing the
// MQTT thread does while holding `mutex_` touches a socket or libmosquitto.
// Time on the MQTT thread is the monotonic clock of the Clock it is given,
// which must therefore be callable from any thread.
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
// Status. "online" goes to <topic>/status after every connect, and the port
// state again with it; Stop says "offline" and waits a moment for the
// broker to take it before it disconnects.
//
// The publisher subscribes to nothing: nothing from the broker ever reaches
// the serial port or the logic.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/date_time.h"
#include "mqtt/mqtt_line_queue.h"
#include "mqtt/mqtt_options.h"
#include "mqtt/mqtt_payloads.h"
#include "mqtt/mqtt_reporter.h"
#include "mqtt/mqtt_session.h"
#include "posix/fd.h"

namespace portlark {

struct MosquittoLibrary;

class MqttPublisher final : private MqttSession::Events {
 public:
  // Lines handed to libmosquitto and not yet acknowledged, at most.
  static constexpr size_t kMaxInFlight = MqttLineQueue::kMaxInFlight;
  // How long Stop goes on sending queued lines to a connected broker.
  static constexpr std::chrono::milliseconds kStopFlushTime{2000};
  // How long Stop then waits for the broker to acknowledge "offline".
  static constexpr std::chrono::milliseconds kStopOfflineTime{1000};
  // After sending lines, the MQTT thread lets this much time pass before it
  // looks at the queue and the broker's acknowledgements again, so that a
  // steady stream is sent a few lines at a time (see Run).
  static constexpr std::chrono::milliseconds kGatherTime{2};

  // `report` gets one report per change of state or failure (MqttReport),
  // never containing the password. It is called on the MQTT thread, and
  // must hand the report over to the caller's own loop. `clock` times the
  // MQTT thread's waits and must outlive the publisher.
  MqttPublisher(MqttOptions options, Clock& clock, std::function<void(const MqttReport&)> report);
  ~MqttPublisher() override;  // Stop()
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

  // "connected", "waiting", "paused" or "silent", for <topic>/port. Only the newest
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
  // Logic thread.
  void Wake();

  // MQTT thread.
  void Run();
  // Hands queued lines to libmosquitto, up to the queue's window; returns
  // how many.
  size_t Feed();
  // Publishes what the discovery options ask for; after each connect.
  void PublishDiscovery();
  // The connection ended: the lines on their way settled, the session
  // closed, and the end said.
  void EndConnection(int rc, int err);
  void Shutdown();

  // MqttSession::Events.
  void OnWake() override;
  void OnSessionUp() override;
  void OnAcknowledged(int mid) override;
  void OnEnded(int rc, int err) override { EndConnection(rc, err); }

  const MqttOptions options_;
  const MqttTopics topics_;
  Clock& clock_;
  MqttReporter reporter_;

  // Shared by the logic thread and the MQTT thread: guards the queue's
  // waiting lines and what follows.
  mutable std::mutex mutex_;
  std::string port_state_;
  bool port_state_changed_ = false;
  bool stop_requested_ = false;
  bool wake_pending_ = false;
  MqttLineQueue queue_;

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
  // Made by Start; the MQTT thread's from then on.
  std::optional<MqttSession> session_;

  // MQTT thread only.
  int offline_mid_ = -1;
  bool offline_acked_ = false;
  int discovery_mid_ = -1;
  int removal_mid_ = -1;
  bool removal_stored_ = false;
};

}  // namespace portlark
