#include "mqtt/mqtt_publisher.h"

#include <mosquitto.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <iterator>
#include <system_error>
#include <utility>

#include "mqtt/mosquitto_library.h"
#include "posix/fd.h"
#include "posix/posix_file_system.h"

namespace portlark {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Debian's CA store: one file per certificate plus the hashed names OpenSSL
// looks them up by.
constexpr const char* kSystemCaPath = "/etc/ssl/certs";
// mosquitto_tls_opts_set takes OpenSSL's SSL_VERIFY_PEER as a plain int; we do
// not include OpenSSL for one constant.
constexpr int kVerifyPeer = 1;
// Our own code for an attempt that ran past kConnectTimeout, beside
// libmosquitto's MOSQ_ERR_* values (all far smaller).
constexpr int kAttemptTimedOut = 10000;
// libmosquitto holds back QoS 1 messages past its in-flight limit, even ours.
// Lines (each with its value) never exceed kMaxInFlight; the margin leaves
// room for "online", the discovery config, the port state and "offline", so
// that none of them waits behind the lines.
constexpr int kLibraryInFlightLimit = 2 * MqttPublisher::kMaxInFlight + 8;

std::string BrokerName(const std::string& host, int port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

// MQTT 3.1.1's CONNACK return codes.
std::string ConnackText(int code) {
  switch (code) {
    case 1:
      return "the broker refused the protocol version";
    case 2:
      return "the broker rejected the client id";
    case 3:
      return "the broker is unavailable";
    case 4:
      return "bad user name or password";
    case 5:
      return "not authorised";
    default:
      return "the broker refused the connection (code " + std::to_string(code) + ")";
  }
}

// Errors of mosquitto_publish that mean the connection is broken, rather than
// that this one message cannot be sent.
bool IsConnectionError(int rc) {
  return rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_ERRNO ||
         rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_KEEPALIVE;
}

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

// "1 line", "153 unsent lines".
std::string Lines(uint64_t n, const char* what = "") {
  return std::to_string(n) + what + (n == 1 ? " line" : " lines");
}

bool SetCork(int fd, bool on) {
  const int value = on ? 1 : 0;
  return ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &value, sizeof value) == 0;
}

int MillisecondsUntil(Clock::time_point until) {
  const auto left = std::chrono::ceil<milliseconds>(until - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1000));
}

}  // namespace

MqttPublisher::MqttPublisher(MqttOptions options, std::function<void(const MqttReport&)> report)
    : options_(std::move(options)),
      report_(std::move(report)),
      line_topic_(options_.topic + "/line"),
      value_topic_(options_.topic + "/value"),
      status_topic_(options_.topic + "/status"),
      port_topic_(options_.topic + "/port"),
      broker_(BrokerName(options_.host, options_.port)) {}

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
  if (options_.topic.empty() || !ValidTopic(*lib_, line_topic_) ||
      !ValidTopic(*lib_, value_topic_) || !ValidTopic(*lib_, status_topic_) ||
      !ValidTopic(*lib_, port_topic_)) {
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
      if (::stat(kSystemCaPath, &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = std::string("no system certificate store at ") + kSystemCaPath;
        return false;
      }
    }
  }

  // One client configured here, and thrown away, checks the options the way
  // libmosquitto sees them before anything runs in the background.
  mosquitto* probe = NewClient(error);
  if (probe == nullptr) return false;
  lib_->mosquitto_destroy(probe);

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
  QueuedLine copy{std::string(bytes), std::string(value)};
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    queued_bytes_ += copy.size();
    queue_.push_back(std::move(copy));
    TrimQueueLocked();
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
  std::lock_guard lock(mutex_);
  return {queue_.size(), in_flight_count_, dropped_total_, refused_total_};
}

void MqttPublisher::Wake() {
  wake_.Signal();
}

void MqttPublisher::TrimQueueLocked() {
  while (queue_.size() > 1 &&
         (queue_.size() > options_.max_queued_lines || queued_bytes_ > options_.max_queued_bytes)) {
    queued_bytes_ -= queue_.front().size();
    queue_.pop_front();
    ++dropped_total_;
    ++dropped_in_episode_;
  }
}

// An episode of drops ends when the queue has drained to half its limits, so
// that a queue hovering at its limit does not report every few lines.
void MqttPublisher::ReportDropsLocked(std::string* out, bool at_stop) {
  if (dropped_in_episode_ == 0) return;
  if (!at_stop && (queue_.size() > options_.max_queued_lines / 2 ||
                   queued_bytes_ > options_.max_queued_bytes / 2))
    return;
  *out = Lines(dropped_in_episode_, " unsent") + " dropped (queue full)";
  dropped_in_episode_ = 0;
}

// ---- The MQTT thread ----

void MqttPublisher::Run() {
  retry_delay_ = options_.retry_delay_min;
  next_attempt_ = Clock::now();
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stop_requested_) break;
    }
    if (client_ == nullptr) {
      if (Clock::now() >= next_attempt_) {
        Attempt();
      } else {
        WaitForWake(next_attempt_);
      }
      continue;
    }
    // Every wake-up of this thread and every segment sent to the broker
    // costs more than the line it carries; a line sent at once and the next
    // ones gathered for a moment cost a fraction of that, and the broker's
    // acknowledgements are then read together too. A line coming after a
    // quiet spell still leaves at once. With the window of lines in flight
    // full there is no waiting: only acknowledgements can free it.
    const size_t sent = session_up_ ? Feed() : 0;
    if (sent > 0 && client_ != nullptr && in_flight_.size() < kMaxInFlight) {
      std::this_thread::sleep_for(kGatherTime);
    }
    if (client_ != nullptr) PollOnce(Clock::time_point::max());
    CheckSessionLasts();
  }
  Shutdown();
}

mosquitto* MqttPublisher::NewClient(std::string* error) {
  // A clean session: the lines in flight are ours to resend (see the header),
  // and the broker has nothing to keep for a client that subscribes to
  // nothing.
  mosquitto* client = lib_->mosquitto_new(
      options_.client_id.empty() ? nullptr : options_.client_id.c_str(), true, this);
  if (client == nullptr) {
    *error = errno == EINVAL ? "the MQTT client id is not valid"
                             : "cannot create an MQTT client: " + ErrnoText(errno);
    return nullptr;
  }
  auto fail = [&](const std::string& what, int rc) {
    *error = what + " (" + lib_->mosquitto_strerror(rc) + ")";
    lib_->mosquitto_destroy(client);
    return nullptr;
  };
  int rc = lib_->mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  if (rc != MOSQ_ERR_SUCCESS) return fail("cannot set the MQTT protocol version", rc);
  rc = lib_->mosquitto_int_option(client, MOSQ_OPT_SEND_MAXIMUM, kLibraryInFlightLimit);
  if (rc != MOSQ_ERR_SUCCESS) return fail("cannot set the MQTT in-flight limit", rc);
  rc = lib_->mosquitto_will_set(client, status_topic_.c_str(), 7, "offline", 1, true);
  if (rc != MOSQ_ERR_SUCCESS) return fail("cannot set the MQTT last will", rc);
  if (!options_.user.empty()) {
    rc = lib_->mosquitto_username_pw_set(
        client, options_.user.c_str(),
        options_.password.empty() ? nullptr : options_.password.c_str());
    if (rc != MOSQ_ERR_SUCCESS) return fail("the MQTT user name is not usable", rc);
  }
  if (options_.tls) {
    const bool own_ca = !options_.ca_file.empty();
    rc = lib_->mosquitto_tls_set(client, own_ca ? options_.ca_file.c_str() : nullptr,
                                 own_ca ? nullptr : kSystemCaPath, nullptr, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) return fail("cannot use the CA certificates for MQTT", rc);
    rc = lib_->mosquitto_tls_opts_set(client, kVerifyPeer, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) return fail("cannot set the MQTT TLS options", rc);
    // Already libmosquitto's default; said here so that nobody has to know.
    rc = lib_->mosquitto_tls_insecure_set(client, false);
    if (rc != MOSQ_ERR_SUCCESS) return fail("cannot turn on host name verification", rc);
  }
  lib_->mosquitto_connect_callback_set(client, &MqttPublisher::OnConnect);
  lib_->mosquitto_publish_callback_set(client, &MqttPublisher::OnPublish);
  lib_->mosquitto_log_callback_set(client, &MqttPublisher::OnLog);
  return client;
}

void MqttPublisher::Attempt() {
  std::string error;
  client_ = NewClient(&error);
  if (client_ == nullptr) {
    // Start made the same client; only a lack of memory gets here.
    next_attempt_ = Clock::now() + retry_delay_;
    ReportReason(error);
    return;
  }
  session_up_ = false;
  connack_code_ = -1;
  tls_error_.clear();
  attempt_deadline_ = Clock::now() + kConnectTimeout;
  // The connection itself does not block, but the name lookup in it does:
  // this is the one place where the MQTT thread waits for the network, and
  // Stop with it, for as long as the resolver takes to give up.
  errno = 0;
  const int rc = lib_->mosquitto_connect_async(client_, options_.host.c_str(), options_.port,
                                               kKeepAliveSeconds);
  const int err = errno;
  if (rc != MOSQ_ERR_SUCCESS) EndConnection(rc, err);
}

void MqttPublisher::PollOnce(Clock::time_point limit) {
  Clock::time_point until = std::min(limit, Clock::now() + milliseconds(1000));
  if (!session_up_) until = std::min(until, attempt_deadline_);
  const int fd = lib_->mosquitto_socket(client_);
  if (fd < 0) {
    EndConnection(MOSQ_ERR_NO_CONN, 0);
    return;
  }
  pollfd fds[2] = {
      {wake_.fd(), POLLIN, 0},
      {fd, static_cast<short>(POLLIN | (lib_->mosquitto_want_write(client_) ? POLLOUT : 0)), 0},
  };
  if (::poll(fds, 2, MillisecondsUntil(until)) < 0) {
    fds[0].revents = 0;
    fds[1].revents = 0;  // EINTR: just go round again
  }
  if (fds[0].revents & POLLIN) DrainWake();

  const short events = fds[1].revents;
  int rc = MOSQ_ERR_SUCCESS;
  int err = 0;
  // Until the broker has answered, a writable socket may be the TLS handshake
  // wanting to go on, and only mosquitto_loop_read moves the handshake on
  // (mosquitto_loop_write waits for it to finish). Reading a socket that has
  // nothing to read costs one EAGAIN.
  if ((events & (POLLIN | POLLERR | POLLHUP)) || (!session_up_ && (events & POLLOUT))) {
    errno = 0;
    rc = lib_->mosquitto_loop_read(client_, 1);
    err = errno;
  }
  if (rc == MOSQ_ERR_SUCCESS && (events & POLLOUT) && lib_->mosquitto_socket(client_) >= 0) {
    errno = 0;
    rc = lib_->mosquitto_loop_write(client_, 1);
    err = errno;
  }
  // Keepalive: sends PINGREQ when due, and ends a connection whose broker no
  // longer answers.
  if (rc == MOSQ_ERR_SUCCESS && lib_->mosquitto_socket(client_) >= 0) {
    errno = 0;
    rc = lib_->mosquitto_loop_misc(client_);
    err = errno;
  }
  if (rc != MOSQ_ERR_SUCCESS || lib_->mosquitto_socket(client_) < 0) {
    EndConnection(rc, err);
    return;
  }
  if (!session_up_ && Clock::now() >= attempt_deadline_) EndConnection(kAttemptTimedOut, 0);
}

void MqttPublisher::WaitForWake(Clock::time_point until) {
  pollfd fd = {wake_.fd(), POLLIN, 0};
  if (::poll(&fd, 1, MillisecondsUntil(until)) > 0 && (fd.revents & POLLIN)) DrainWake();
}

void MqttPublisher::DrainWake() {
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
    errno = 0;
    const int rc = lib_->mosquitto_publish(client_, nullptr, port_topic_.c_str(),
                                           static_cast<int>(state.size()), state.data(), 1, true);
    const int err = errno;
    if (rc != MOSQ_ERR_SUCCESS) {
      if (IsConnectionError(rc)) {
        // Sent again after the reconnect anyway.
        EndConnection(rc, err);
        return 0;
      }
      Report("port state not published (" + std::string(lib_->mosquitto_strerror(rc)) + ")");
    }
  }

  // Lines handed over together leave in one TCP segment: corked, the kernel
  // holds libmosquitto's one write per message until the cork is pulled. (A
  // broker on a UNIX socket refuses the option, which changes nothing.)
  const int fd = lib_->mosquitto_socket(client_);
  bool corked = false;
  size_t sent = 0;
  // The lines that were on their way when a connection ended go one at a
  // time, so that a close can be laid at one line's door (see the header).
  const size_t window = suspects_ > 0 ? 1 : kMaxInFlight;
  while (client_ != nullptr && in_flight_.size() < window) {
    QueuedLine line;
    std::string drops;
    bool more = false;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) break;
      line = std::move(queue_.front());
      queue_.pop_front();
      queued_bytes_ -= line.size();
      ReportDropsLocked(&drops, false);
      more = !queue_.empty();
    }
    if (more && !corked && fd >= 0) corked = SetCork(fd, true);
    if (!drops.empty()) Report(drops);
    if (line.bytes.size() > static_cast<size_t>(INT_MAX)) {
      Report("a line of " + std::to_string(line.bytes.size()) + " bytes is too long for MQTT");
      continue;
    }
    InFlightLine sending;
    errno = 0;
    int rc =
        lib_->mosquitto_publish(client_, &sending.line_mid, line_topic_.c_str(),
                                static_cast<int>(line.bytes.size()), line.bytes.data(), 1, true);
    int err = errno;
    if (rc == MOSQ_ERR_SUCCESS && !line.value.empty()) {
      errno = 0;
      rc = lib_->mosquitto_publish(client_, &sending.value_mid, value_topic_.c_str(),
                                   static_cast<int>(line.value.size()), line.value.data(), 1, true);
      err = errno;
      if (rc != MOSQ_ERR_SUCCESS && !IsConnectionError(rc)) {
        Report("a value was not published (" + std::string(lib_->mosquitto_strerror(rc)) + ")");
        sending.value_mid = 0;
        rc = MOSQ_ERR_SUCCESS;
      }
    }
    if (rc == MOSQ_ERR_SUCCESS) {
      sending.line = std::move(line);
      in_flight_.push_back(std::move(sending));
      ++sent;
      std::lock_guard lock(mutex_);
      in_flight_count_ = in_flight_.size();
      continue;
    }
    if (IsConnectionError(rc)) {
      // libmosquitto may hold a copy of it, but the client goes away with
      // EndConnection; ours goes back in front of the queue, behind the
      // older lines in flight that EndConnection puts back, and is sent
      // whole again (its line may arrive twice, as QoS 1 allows).
      {
        std::lock_guard lock(mutex_);
        queued_bytes_ += line.size();
        queue_.push_front(std::move(line));
      }
      EndConnection(rc, err);
      return 0;
    }
    Report("a line was not published (" + std::string(lib_->mosquitto_strerror(rc)) + ")");
  }
  // The client, and its socket, may have gone with a failed publish.
  if (corked && client_ != nullptr) SetCork(fd, false);
  return sent;
}

void MqttPublisher::EndConnection(int rc, int err) {
  const bool was_up = session_up_;
  // The broker hung up: an orderly close, or a reset when it closed with our
  // bytes still unread.
  const bool closed_by_broker =
      rc == MOSQ_ERR_CONN_LOST || (rc == MOSQ_ERR_ERRNO && (err == ECONNRESET || err == EPIPE));
  std::string reason;
  if (connack_code_ > 0) {
    reason = ConnackText(connack_code_);
  } else {
    switch (rc) {
      case MOSQ_ERR_EAI:
        reason = std::string("name not resolved (") + ::gai_strerror(err) + ")";
        break;
      case MOSQ_ERR_ERRNO:
        reason = err != 0 ? ErrnoText(err) : "connection failed";
        break;
      case MOSQ_ERR_TLS:
        reason = "TLS: " + (tls_error_.empty() ? std::string("handshake failed") : tls_error_);
        break;
      case MOSQ_ERR_CONN_LOST:
        reason = was_up ? "closed by the broker" : "closed by the broker before it answered";
        break;
      case MOSQ_ERR_KEEPALIVE:
        reason = "no answer to keepalive";
        break;
      case kAttemptTimedOut:
        reason = "no answer within " + std::to_string(kConnectTimeout.count() / 1000) + " s";
        break;
      default:
        reason = lib_->mosquitto_strerror(rc);
        break;
    }
  }
  if (client_ != nullptr) {
    lib_->mosquitto_destroy(client_);
    client_ = nullptr;
  }
  session_up_ = false;
  std::string refused;
  const bool already_said = was_up && AfterSession(closed_by_broker, &refused);
  if (!was_up && QuickClosesSaid()) quick_closes_ = 0;
  {
    std::lock_guard lock(mutex_);
    for (auto it = in_flight_.rbegin(); it != in_flight_.rend(); ++it) {
      queued_bytes_ += it->line.size();
      queue_.push_front(std::move(it->line));
    }
    in_flight_.clear();
    in_flight_count_ = 0;
    TrimQueueLocked();
  }
  if (was_up) {
    reason = "connection lost (" + reason + ")";
    retry_delay_ = options_.retry_delay_min;
  }
  next_attempt_ = Clock::now() + retry_delay_;
  retry_delay_ = std::min(retry_delay_ * 2, options_.retry_delay_max);
  if (!already_said) ReportReason(reason);
  if (!refused.empty()) Report(refused);
}

bool MqttPublisher::AfterSession(bool closed_by_broker, std::string* refused) {
  // Exactly one line on its way, sent alone: the close is that line's doing.
  if (closed_by_broker && suspects_ > 0 && in_flight_.size() == 1) {
    const std::string& line = in_flight_.front().line.bytes;
    if (strikes_ > 0 && line == struck_line_) {
      ++strikes_;
    } else {
      struck_line_ = line;
      strikes_ = 1;
    }
    if (strikes_ < kMaxClosesByOneLine) return false;
    const size_t size = line.size();
    in_flight_.clear();
    --suspects_;
    strikes_ = 0;
    struck_line_.clear();
    uint64_t total = 0;
    {
      std::lock_guard lock(mutex_);
      in_flight_count_ = 0;
      total = ++refused_total_;
    }
    *refused = "a line of " + std::to_string(size) + " bytes dropped: the broker closed the " +
               "connection each time it was sent (" + std::to_string(kMaxClosesByOneLine) +
               " times); is it larger than the broker accepts? (" + Lines(total) +
               " dropped so far)";
    return false;
  }
  // Those still on their way go out again one by one.
  if (suspects_ == 0) suspects_ = in_flight_.size();

  const bool quick = closed_by_broker && Clock::now() - connected_at_ < kQuickClose;
  if (!quick) {
    quick_closes_ = 0;
    return false;
  }
  const bool said_before = QuickClosesSaid();
  ++quick_closes_;
  if (said_before) return true;
  if (!QuickClosesSaid()) return false;
  std::string text = "the broker closes the connection right after accepting it, again and again";
  if (!options_.client_id.empty()) {
    text += ": is another client using the client id \"" + options_.client_id +
            "\"? (a broker lets one client at a time use an id, and drops the other)";
  }
  ReportReason(text);
  return true;
}

void MqttPublisher::CheckSessionLasts() {
  if (!QuickClosesSaid() || !session_up_ || Clock::now() - connected_at_ < kQuickClose) return;
  quick_closes_ = 0;
  ReportReason("connected");
}

void MqttPublisher::Shutdown() {
  const bool was_up = session_up_;
  const Clock::time_point flush_end = Clock::now() + kStopFlushTime;
  while (session_up_ && Clock::now() < flush_end) {
    Feed();
    if (client_ == nullptr) break;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty() && in_flight_.empty()) break;
    }
    PollOnce(flush_end);
  }

  if (session_up_ && client_ != nullptr) {
    offline_acked_ = false;
    int rc = lib_->mosquitto_publish(client_, &offline_mid_, status_topic_.c_str(), 7, "offline", 1,
                                     true);
    const Clock::time_point offline_end = Clock::now() + kStopOfflineTime;
    while (rc == MOSQ_ERR_SUCCESS && session_up_ && !offline_acked_ && Clock::now() < offline_end)
      PollOnce(offline_end);
    // Without the broker's word that "offline" is stored, the connection is
    // simply closed: the will then says the same.
    if (offline_acked_ && client_ != nullptr) {
      lib_->mosquitto_disconnect(client_);
      // DISCONNECT normally leaves at once; a full socket buffer keeps it a
      // little. libmosquitto closes the socket once it is written.
      while (lib_->mosquitto_socket(client_) >= 0 && lib_->mosquitto_want_write(client_) &&
             Clock::now() < offline_end) {
        pollfd fd = {lib_->mosquitto_socket(client_), POLLOUT, 0};
        if (::poll(&fd, 1, MillisecondsUntil(offline_end)) > 0)
          lib_->mosquitto_loop_write(client_, 1);
      }
    }
  }

  std::string drops;
  size_t unsent = 0;
  {
    std::lock_guard lock(mutex_);
    unsent = queue_.size() + in_flight_.size();
    ReportDropsLocked(&drops, true);
  }
  if (!drops.empty()) Report(drops);
  if (unsent > 0) Report(Lines(unsent) + " not published (stopped)");
  if (client_ != nullptr) {
    lib_->mosquitto_destroy(client_);
    client_ = nullptr;
  }
  session_up_ = false;
  if (was_up) Report("disconnected");
}

void MqttPublisher::Report(const std::string& text) {
  if (report_) report_({broker_, text});
}

// Failures repeat with every retry; only a change is worth a line.
void MqttPublisher::ReportReason(const std::string& reason) {
  if (reason == last_reason_) return;
  last_reason_ = reason;
  Report(reason);
}

void MqttPublisher::OnConnect(mosquitto* client, void* self_ptr, int code) {
  auto* self = static_cast<MqttPublisher*>(self_ptr);
  self->connack_code_ = code;
  if (code != 0) return;  // the connection ends, and EndConnection says why
  self->session_up_ = true;
  self->connected_at_ = Clock::now();
  self->retry_delay_ = self->options_.retry_delay_min;
  self->offline_mid_ = -1;
  {
    std::lock_guard lock(self->mutex_);
    self->port_state_changed_ = !self->port_state_.empty();
  }
  // Inside a callback libmosquitto only queues; PollOnce writes it out.
  self->lib_->mosquitto_publish(client, nullptr, self->status_topic_.c_str(), 6, "online", 1, true);
  self->PublishDiscovery(client);
  // While the broker keeps closing at once, that was said once for all.
  if (!self->QuickClosesSaid()) self->ReportReason("connected");
}

void MqttPublisher::PublishDiscovery(mosquitto* client) {
  discovery_mid_ = -1;
  removal_mid_ = -1;
  const std::string& removal = options_.discovery_remove_topic;
  if (!removal.empty() && !removal_stored_) {
    const int rc =
        lib_->mosquitto_publish(client, &removal_mid_, removal.c_str(), 0, nullptr, 1, true);
    if (rc != MOSQ_ERR_SUCCESS) {
      Report("the discovery config was not removed (" + std::string(lib_->mosquitto_strerror(rc)) +
             ")");
    }
  }
  const std::string& config = options_.discovery_config;
  if (!options_.discovery_topic.empty() && !config.empty()) {
    const int rc =
        lib_->mosquitto_publish(client, &discovery_mid_, options_.discovery_topic.c_str(),
                                static_cast<int>(config.size()), config.data(), 1, true);
    if (rc != MOSQ_ERR_SUCCESS) {
      Report("the discovery config was not published (" +
             std::string(lib_->mosquitto_strerror(rc)) + ")");
    }
  }
}

void MqttPublisher::OnPublish(mosquitto*, void* self_ptr, int mid) {
  auto* self = static_cast<MqttPublisher*>(self_ptr);
  if (mid == self->offline_mid_) self->offline_acked_ = true;
  if (mid == self->discovery_mid_ || mid == self->removal_mid_) {
    const bool stored = mid == self->discovery_mid_;
    if (!stored) self->removal_stored_ = true;
    if (self->on_discovery_) self->on_discovery_(stored);
    return;
  }
  auto& lines = self->in_flight_;
  // The broker acknowledges in order, so this is nearly always the first.
  const auto it = std::find_if(lines.begin(), lines.end(), [mid](const InFlightLine& l) {
    return l.line_mid == mid || l.value_mid == mid;
  });
  if (it == lines.end()) return;  // "online" or the port state
  (it->line_mid == mid ? it->line_mid : it->value_mid) = 0;
  if (it->line_mid != 0 || it->value_mid != 0) return;
  lines.erase(it);
  // Taken: whatever closed the connection before, it was not this line.
  if (self->suspects_ > 0) --self->suspects_;
  self->strikes_ = 0;
  self->struck_line_.clear();
  std::lock_guard lock(self->mutex_);
  self->in_flight_count_ = lines.size();
}

// libmosquitto says why a TLS handshake failed only in its log: "Error: host
// name verification failed." and OpenSSL's queue, "OpenSSL Error[0]:
// error:0A000086:SSL routines::certificate verify failed". The first error of
// an attempt is the one that explains it.
void MqttPublisher::OnLog(mosquitto*, void* self_ptr, int level, const char* text) {
  auto* self = static_cast<MqttPublisher*>(self_ptr);
  if (!(level & MOSQ_LOG_ERR) || text == nullptr || !self->tls_error_.empty()) return;
  std::string_view t(text);
  if (t.starts_with("OpenSSL Error")) {
    const size_t colon = t.rfind(':');
    t = colon == std::string_view::npos ? t : t.substr(colon + 1);
  } else if (t.starts_with("Error: ")) {
    t.remove_prefix(7);
  }
  while (!t.empty() && (t.back() == '.' || t.back() == ' ' || t.back() == '\n')) t.remove_suffix(1);
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  self->tls_error_ = std::string(t);
}

}  // namespace portlark
