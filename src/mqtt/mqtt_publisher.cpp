#include "mqtt/mqtt_publisher.h"

#include <mosquitto.h>
#include <sys/stat.h>

#include <climits>
#include <system_error>
#include <utility>

#include "mqtt/mosquitto_library.h"
#include "posix/posix_file_system.h"

namespace portlark {

namespace {

bool ValidTopic(const MosquittoLibrary& lib, const std::string& topic) {
  return lib.mosquitto_validate_utf8(topic.data(), static_cast<int>(topic.size())) ==
             MOSQ_ERR_SUCCESS &&
         lib.mosquitto_pub_topic_check(topic.c_str()) == MOSQ_ERR_SUCCESS;
}

// libmosquitto only checks that a CA file can be opened; what is in it is
// first read on connecting, where a mistake would look like a network failure.
bool CheckCaFile(const std::string& path, std::string* error) {
  // A bundle of every public authority is about 200 KiB.
  constexpr size_t kMaxCaFileBytes = 16 << 20;
  std::string text;
  if (const Status read = ReadNamedFile(path, kMaxCaFileBytes, &text); !read.ok()) {
    *error = "CA file " + path + ": " + read.reason();
    return false;
  }
  if (text.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    *error = "CA file " + path + ": no PEM certificate in it";
    return false;
  }
  return true;
}

}  // namespace

MqttPublisher::MqttPublisher(MqttOptions options, Clock& clock,
                             std::function<void(const MqttReport&)> report)
    : options_(std::move(options)),
      topics_(options_.topic),
      clock_(clock),
      reporter_(options_.host, options_.port, std::move(report)),
      queue_(options_.max_queued_lines, options_.max_queued_bytes, mutex_) {}

MqttPublisher::~MqttPublisher() {
  Stop();
}

bool MqttPublisher::Start(std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (started_) {
    *error = "the MQTT publisher was already started";
    return false;
  }
  lib_ = Mosquitto(error);
  if (lib_ == nullptr) return false;
  if (options_.host.empty()) {
    *error = "no MQTT broker host";
    return false;
  }
  if (options_.port < 1 || options_.port > 65535) {
    *error = "MQTT port " + std::to_string(options_.port) + " is not between 1 and 65535";
    return false;
  }
  if (options_.topic.empty() || !ValidTopic(*lib_, topics_.line) ||
      !ValidTopic(*lib_, topics_.value) || !ValidTopic(*lib_, topics_.status) ||
      !ValidTopic(*lib_, topics_.port)) {
    *error = "MQTT topic \"" + options_.topic + "\" is not usable (empty, or with + or #)";
    return false;
  }
  for (const std::string* topic : {&options_.discovery_topic, &options_.discovery_remove_topic}) {
    if (!topic->empty() && !ValidTopic(*lib_, *topic)) {
      *error = "MQTT discovery topic \"" + *topic + "\" is not usable";
      return false;
    }
  }
  if (options_.user.empty() && !options_.password.empty()) {
    // MQTT 3.1.1 has no password without a user name.
    *error = "an MQTT password needs a user name";
    return false;
  }
  if (options_.max_queued_lines < 1 || options_.max_queued_bytes < 1) {
    *error = "the MQTT queue limits must be at least 1";
    return false;
  }
  if (options_.retry_delay_min.count() < 1 || options_.retry_delay_max < options_.retry_delay_min) {
    *error = "the MQTT retry delays must be positive, the first not above the second";
    return false;
  }
  if (options_.tls) {
    if (!options_.ca_file.empty()) {
      if (!CheckCaFile(options_.ca_file, error)) return false;
    } else {
      struct stat st {};
      if (::stat(MqttSession::kSystemCaPath, &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = std::string("no system certificate store at ") + MqttSession::kSystemCaPath;
        return false;
      }
    }
  }

  // One client configured here, and thrown away, checks the options the way
  // libmosquitto sees them before anything runs in the background.
  MqttSession::Events& events = *this;
  session_.emplace(*lib_, options_, topics_.status, wake_, clock_, reporter_, events);
  if (!session_->CheckOptions(error)) return false;

  if (const Status st = wake_.Open(); !st.ok()) {
    *error = "cannot create an eventfd for the MQTT thread: " + st.reason();
    return false;
  }
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error& e) {
    *error = std::string("cannot start the MQTT thread: ") + e.what();
    return false;
  }
  started_ = true;
  return true;
}

void MqttPublisher::PublishLine(std::string_view bytes, std::string_view value) {
  if (!started_ || stopped_) return;
  // Allocated before the lock, to keep it short.
  MqttLineQueue::Line copy{std::string(bytes), std::string(value)};
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    queue_.AppendLocked(std::move(copy));
    wake = !wake_pending_;
    wake_pending_ = true;
  }
  if (wake) Wake();
}

void MqttPublisher::PublishPortState(std::string_view state) {
  if (!started_ || stopped_) return;
  std::string copy(state);
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    port_state_ = std::move(copy);
    port_state_changed_ = true;
    wake = !wake_pending_;
    wake_pending_ = true;
  }
  if (wake) Wake();
}

void MqttPublisher::Stop() {
  if (!started_ || stopped_) return;
  stopped_ = true;
  {
    std::lock_guard lock(mutex_);
    stop_requested_ = true;
  }
  Wake();
  thread_.join();
}

MqttCounts MqttPublisher::Counts() const {
  return queue_.Counts();
}

void MqttPublisher::Wake() {
  wake_.Signal();
}

// ---- The MQTT thread ----

void MqttPublisher::Run() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stop_requested_) break;
    }
    if (!session_->has_client()) {
      if (session_->AttemptDue()) {
        session_->Attempt();
      } else {
        session_->WaitForAttempt();
      }
      continue;
    }
    // Every wake-up of this thread and every segment sent to the broker
    // costs more than the line it carries; a line sent at once and the next
    // ones gathered for a moment cost a fraction of that, and the broker's
    // acknowledgements are then read together too. A line coming after a
    // quiet spell still leaves at once. With the window of lines in flight
    // full there is no waiting: only acknowledgements can free it.
    const size_t sent = session_->up() ? Feed() : 0;
    if (sent > 0 && session_->has_client() && !queue_.WindowFull()) {
      std::this_thread::sleep_for(kGatherTime);
    }
    if (session_->has_client()) session_->PollOnce(std::nullopt);
    session_->CheckSessionLasts();
  }
  Shutdown();
}

void MqttPublisher::OnWake() {
  wake_.Drain();
  // Cleared after the read: a line queued from now on wakes us again, and
  // one queued before is seen by the Feed that follows.
  std::lock_guard lock(mutex_);
  wake_pending_ = false;
}

size_t MqttPublisher::Feed() {
  std::string state;
  bool send_state = false;
  {
    std::lock_guard lock(mutex_);
    if (port_state_changed_) {
      state = port_state_;
      port_state_changed_ = false;
      send_state = true;
    }
  }
  if (send_state) {
    int err = 0;
    const int rc = session_->Publish(topics_.port, state, nullptr, &err);
    if (rc != MOSQ_ERR_SUCCESS) {
      if (MqttSession::IsConnectionError(rc)) {
        // Sent again after the reconnect anyway.
        EndConnection(rc, err);
        return 0;
      }
      reporter_.Report("port state not published (" + session_->ErrorText(rc) + ")");
    }
  }

  bool corked = false;
  size_t sent = 0;
  while (session_->has_client() && queue_.CanSend()) {
    std::optional<MqttLineQueue::Next> next = queue_.TakeNext();
    if (!next) break;
    if (next->more && !corked) corked = session_->Cork();
    if (!next->drops.empty()) reporter_.Report(next->drops);
    MqttLineQueue::Line& line = next->line;
    if (line.bytes.size() > static_cast<size_t>(INT_MAX)) {
      reporter_.Report("a line of " + std::to_string(line.bytes.size()) +
                       " bytes is too long for MQTT");
      continue;
    }
    MqttLineQueue::InFlight sending;
    int err = 0;
    int rc = session_->Publish(topics_.line, line.bytes, &sending.line_mid, &err);
    if (rc == MOSQ_ERR_SUCCESS && !line.value.empty()) {
      rc = session_->Publish(topics_.value, line.value, &sending.value_mid, &err);
      if (rc != MOSQ_ERR_SUCCESS && !MqttSession::IsConnectionError(rc)) {
        reporter_.Report("a value was not published (" + session_->ErrorText(rc) + ")");
        sending.value_mid = 0;
        rc = MOSQ_ERR_SUCCESS;
      }
    }
    if (rc == MOSQ_ERR_SUCCESS) {
      sending.line = std::move(line);
      queue_.Sent(std::move(sending));
      ++sent;
      continue;
    }
    if (MqttSession::IsConnectionError(rc)) {
      // libmosquitto may hold a copy of it, but the client goes away with
      // EndConnection; ours goes back in front of the queue, behind the
      // older lines in flight that EndConnection puts back, and is sent
      // whole again (its line may arrive twice, as QoS 1 allows).
      queue_.PutBack(std::move(line));
      EndConnection(rc, err);
      return 0;
    }
    reporter_.Report("a line was not published (" + session_->ErrorText(rc) + ")");
  }
  // The client, and its socket, may have gone with a failed publish.
  if (corked && session_->has_client()) session_->Uncork();
  return sent;
}

void MqttPublisher::EndConnection(int rc, int err) {
  const bool was_up = session_->up();
  std::string refused;
  const bool one_line_to_blame =
      was_up && queue_.BlameClose(MqttSession::ClosedByBroker(rc, err), &refused);
  const std::optional<std::string> said =
      session_->Close(rc, err, /*count_quick_close=*/was_up && !one_line_to_blame);
  queue_.ReturnInFlight();
  if (said) reporter_.ReportReason(*said);
  if (!refused.empty()) reporter_.Report(refused);
}

void MqttPublisher::Shutdown() {
  const bool was_up = session_->up();
  const MonoTime flush_end = clock_.Monotonic() + kStopFlushTime;
  while (session_->up() && clock_.Monotonic() < flush_end) {
    Feed();
    if (!session_->has_client() || queue_.Empty()) break;
    session_->PollOnce(flush_end);
  }

  if (session_->up()) {
    offline_acked_ = false;
    const int rc = session_->Publish(topics_.status, kOfflinePayload, &offline_mid_);
    const MonoTime offline_end = clock_.Monotonic() + kStopOfflineTime;
    while (rc == MOSQ_ERR_SUCCESS && session_->up() && !offline_acked_ &&
           clock_.Monotonic() < offline_end) {
      session_->PollOnce(offline_end);
    }
    // Without the broker's word that "offline" is stored, the connection is
    // simply closed: the will then says the same.
    if (offline_acked_ && session_->has_client()) session_->Disconnect(offline_end);
  }

  std::string drops;
  std::string unsent;
  queue_.SayAtStop(&drops, &unsent);
  if (!drops.empty()) reporter_.Report(drops);
  if (!unsent.empty()) reporter_.Report(unsent);
  session_->Discard();
  if (was_up) reporter_.Report("disconnected");
}

void MqttPublisher::OnSessionUp() {
  offline_mid_ = -1;
  {
    std::lock_guard lock(mutex_);
    port_state_changed_ = !port_state_.empty();
  }
  session_->Publish(topics_.status, kOnlinePayload);
  PublishDiscovery();
}

void MqttPublisher::PublishDiscovery() {
  discovery_mid_ = -1;
  removal_mid_ = -1;
  const std::string& removal = options_.discovery_remove_topic;
  if (!removal.empty() && !removal_stored_) {
    const int rc = session_->Publish(removal, {}, &removal_mid_);
    if (rc != MOSQ_ERR_SUCCESS) {
      reporter_.Report("the discovery config was not removed (" + session_->ErrorText(rc) + ")");
    }
  }
  const std::string& config = options_.discovery_config;
  if (!options_.discovery_topic.empty() && !config.empty()) {
    const int rc = session_->Publish(options_.discovery_topic, config, &discovery_mid_);
    if (rc != MOSQ_ERR_SUCCESS) {
      reporter_.Report("the discovery config was not published (" + session_->ErrorText(rc) + ")");
    }
  }
}

void MqttPublisher::OnAcknowledged(int mid) {
  if (mid == offline_mid_) offline_acked_ = true;
  if (mid == discovery_mid_ || mid == removal_mid_) {
    const bool stored = mid == discovery_mid_;
    if (!stored) removal_stored_ = true;
    if (on_discovery_) on_discovery_(stored);
    return;
  }
  queue_.Acknowledge(mid);
}

}  // namespace portlark
