#include "mqtt/mqtt_session.h"

#include <mosquitto.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "mqtt/mosquitto_library.h"
#include "mqtt/mqtt_line_queue.h"
#include "mqtt/mqtt_payloads.h"

namespace portlark {

namespace {

// mosquitto_tls_opts_set takes OpenSSL's SSL_VERIFY_PEER as a plain int; we do
// not include OpenSSL for one constant.
constexpr int kVerifyPeer = 1;
// libmosquitto holds back QoS 1 messages past its in-flight limit, even ours.
// Lines (each with its value) never exceed the queue's window; the margin
// leaves room for "online", the discovery config, the port state and
// "offline", so that none of them waits behind the lines.
constexpr int kLibraryInFlightLimit = 2 * MqttLineQueue::kMaxInFlight + 8;
// The longest single wait in poll: the keepalive and the checks between
// polls need the thread now and then even when nothing happens.
constexpr std::chrono::milliseconds kLongestPoll{1000};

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

bool SetCork(int fd, bool on) {
  const int value = on ? 1 : 0;
  return ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &value, sizeof value) == 0;
}

// poll's timeout for a wait until `until`: never negative, never past
// kLongestPoll.
int PollTimeout(MonoTime until, MonoTime now) {
  return static_cast<int>(std::clamp<long long>((until - now).count(), 0, kLongestPoll.count()));
}

}  // namespace

MqttSession::MqttSession(const MosquittoLibrary& lib, const MqttOptions& options,
                         std::string will_topic, const EventFd& wake, Clock& clock,
                         MqttReporter& reporter, Events& events)
    : lib_(lib),
      options_(options),
      will_topic_(std::move(will_topic)),
      wake_(wake),
      clock_(clock),
      reporter_(reporter),
      events_(events),
      retry_delay_(options.retry_delay_min) {}

MqttSession::~MqttSession() {
  Discard();
}

bool MqttSession::CheckOptions(std::string* error) {
  mosquitto* probe = NewClient(error);
  if (probe == nullptr) return false;
  lib_.mosquitto_destroy(probe);
  return true;
}

bool MqttSession::IsConnectionError(int rc) {
  return rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_ERRNO ||
         rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_KEEPALIVE;
}

bool MqttSession::ClosedByBroker(int rc, int err) {
  return rc == MOSQ_ERR_CONN_LOST || (rc == MOSQ_ERR_ERRNO && (err == ECONNRESET || err == EPIPE));
}

mosquitto* MqttSession::NewClient(std::string* error) {
  mosquitto* client = lib_.mosquitto_new(
      options_.client_id.empty() ? nullptr : options_.client_id.c_str(), true, this);
  if (client == nullptr) {
    *error = errno == EINVAL ? "the MQTT client id is not valid"
                             : "cannot create an MQTT client: " + ErrnoText(errno);
    return nullptr;
  }
  auto fail = [&](const std::string& what, int rc) {
    *error = what + " (" + lib_.mosquitto_strerror(rc) + ")";
    lib_.mosquitto_destroy(client);
    return nullptr;
  };
  int rc = lib_.mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  if (rc != MOSQ_ERR_SUCCESS) return fail("cannot set the MQTT protocol version", rc);
  rc = lib_.mosquitto_int_option(client, MOSQ_OPT_SEND_MAXIMUM, kLibraryInFlightLimit);
  if (rc != MOSQ_ERR_SUCCESS) return fail("cannot set the MQTT in-flight limit", rc);
  rc =
      lib_.mosquitto_will_set(client, will_topic_.c_str(), static_cast<int>(kOfflinePayload.size()),
                              kOfflinePayload.data(), 1, true);
  if (rc != MOSQ_ERR_SUCCESS) return fail("cannot set the MQTT last will", rc);
  if (!options_.user.empty()) {
    rc = lib_.mosquitto_username_pw_set(
        client, options_.user.c_str(),
        options_.password.empty() ? nullptr : options_.password.c_str());
    if (rc != MOSQ_ERR_SUCCESS) return fail("the MQTT user name is not usable", rc);
  }
  if (options_.tls) {
    const bool own_ca = !options_.ca_file.empty();
    rc = lib_.mosquitto_tls_set(client, own_ca ? options_.ca_file.c_str() : nullptr,
                                own_ca ? nullptr : kSystemCaPath, nullptr, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) return fail("cannot use the CA certificates for MQTT", rc);
    rc = lib_.mosquitto_tls_opts_set(client, kVerifyPeer, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) return fail("cannot set the MQTT TLS options", rc);
    // Already libmosquitto's default; said here so that nobody has to know.
    rc = lib_.mosquitto_tls_insecure_set(client, false);
    if (rc != MOSQ_ERR_SUCCESS) return fail("cannot turn on host name verification", rc);
  }
  lib_.mosquitto_connect_callback_set(client, &MqttSession::OnConnect);
  lib_.mosquitto_publish_callback_set(client, &MqttSession::OnPublish);
  lib_.mosquitto_log_callback_set(client, &MqttSession::OnLog);
  return client;
}

bool MqttSession::AttemptDue() {
  return clock_.Monotonic() >= next_attempt_;
}

void MqttSession::WaitForAttempt() {
  pollfd fd = {wake_.fd(), POLLIN, 0};
  if (::poll(&fd, 1, PollTimeout(next_attempt_, clock_.Monotonic())) > 0 && (fd.revents & POLLIN)) {
    events_.OnWake();
  }
}

void MqttSession::Attempt() {
  std::string error;
  client_ = NewClient(&error);
  if (client_ == nullptr) {
    // The publisher's start made the same client; only a lack of memory
    // gets here.
    next_attempt_ = clock_.Monotonic() + retry_delay_;
    reporter_.ReportReason(error);
    return;
  }
  up_ = false;
  connack_code_ = -1;
  tls_error_.clear();
  attempt_deadline_ = clock_.Monotonic() + kConnectTimeout;
  // The connection itself does not block, but the name lookup in it does:
  // this is the one place where the MQTT thread waits for the network, and
  // the publisher's Stop with it, for as long as the resolver takes to give
  // up.
  errno = 0;
  const int rc = lib_.mosquitto_connect_async(client_, options_.host.c_str(), options_.port,
                                              kKeepAliveSeconds);
  const int err = errno;
  if (rc != MOSQ_ERR_SUCCESS) events_.OnEnded(rc, err);
}

void MqttSession::PollOnce(Deadline limit) {
  const MonoTime now = clock_.Monotonic();
  Deadline until = Earliest(limit, now + kLongestPoll);
  if (!up_) until = Earliest(until, attempt_deadline_);
  const int fd = lib_.mosquitto_socket(client_);
  if (fd < 0) {
    events_.OnEnded(MOSQ_ERR_NO_CONN, 0);
    return;
  }
  pollfd fds[2] = {
      {wake_.fd(), POLLIN, 0},
      {fd, static_cast<short>(POLLIN | (lib_.mosquitto_want_write(client_) ? POLLOUT : 0)), 0},
  };
  if (::poll(fds, 2, PollTimeout(*until, now)) < 0) {
    fds[0].revents = 0;
    fds[1].revents = 0;  // EINTR: just go round again
  }
  if (fds[0].revents & POLLIN) events_.OnWake();

  const short events = fds[1].revents;
  int rc = MOSQ_ERR_SUCCESS;
  int err = 0;
  // Until the broker has answered, a writable socket may be the TLS handshake
  // wanting to go on, and only mosquitto_loop_read moves the handshake on
  // (mosquitto_loop_write waits for it to finish). Reading a socket that has
  // nothing to read costs one EAGAIN.
  if ((events & (POLLIN | POLLERR | POLLHUP)) || (!up_ && (events & POLLOUT))) {
    errno = 0;
    rc = lib_.mosquitto_loop_read(client_, 1);
    err = errno;
  }
  if (rc == MOSQ_ERR_SUCCESS && (events & POLLOUT) && lib_.mosquitto_socket(client_) >= 0) {
    errno = 0;
    rc = lib_.mosquitto_loop_write(client_, 1);
    err = errno;
  }
  // Keepalive: sends PINGREQ when due, and ends a connection whose broker no
  // longer answers.
  if (rc == MOSQ_ERR_SUCCESS && lib_.mosquitto_socket(client_) >= 0) {
    errno = 0;
    rc = lib_.mosquitto_loop_misc(client_);
    err = errno;
  }
  if (rc != MOSQ_ERR_SUCCESS || lib_.mosquitto_socket(client_) < 0) {
    events_.OnEnded(rc, err);
    return;
  }
  if (!up_ && clock_.Monotonic() >= attempt_deadline_) events_.OnEnded(kAttemptTimedOut, 0);
}

int MqttSession::Publish(const std::string& topic, std::string_view payload, int* mid, int* err) {
  errno = 0;
  const int rc =
      lib_.mosquitto_publish(client_, mid, topic.c_str(), static_cast<int>(payload.size()),
                             payload.empty() ? nullptr : payload.data(), 1, true);
  if (err != nullptr) *err = errno;
  return rc;
}

bool MqttSession::Cork() {
  const int fd = lib_.mosquitto_socket(client_);
  return fd >= 0 && SetCork(fd, true);
}

void MqttSession::Uncork() {
  const int fd = lib_.mosquitto_socket(client_);
  if (fd >= 0) SetCork(fd, false);
}

std::optional<std::string> MqttSession::Close(int rc, int err, bool count_quick_close) {
  const bool was_up = up_;
  std::string reason = EndReason(rc, err, was_up);
  Discard();
  const MonoTime now = clock_.Monotonic();
  QuickCloseCounter::Say say = QuickCloseCounter::Say::kReason;
  if (count_quick_close) {
    say = quick_closes_.SessionEnded(ClosedByBroker(rc, err), now);
  } else if (!was_up) {
    quick_closes_.AttemptFailed();
  }
  if (was_up) {
    reason = "connection lost (" + reason + ")";
    retry_delay_ = options_.retry_delay_min;
  }
  next_attempt_ = now + retry_delay_;
  retry_delay_ = std::min(retry_delay_ * 2, options_.retry_delay_max);
  switch (say) {
    case QuickCloseCounter::Say::kReason:
      return reason;
    case QuickCloseCounter::Say::kNothing:
      return std::nullopt;
    case QuickCloseCounter::Say::kRun:
      break;
  }
  std::string text = "the broker closes the connection right after accepting it, again and again";
  if (!options_.client_id.empty()) {
    text += ": is another client using the client id \"" + options_.client_id +
            "\"? (a broker lets one client at a time use an id, and drops the other)";
  }
  return text;
}

std::string MqttSession::EndReason(int rc, int err, bool was_up) const {
  if (connack_code_ > 0) return ConnackText(connack_code_);
  switch (rc) {
    case MOSQ_ERR_EAI:
      return std::string("name not resolved (") + ::gai_strerror(err) + ")";
    case MOSQ_ERR_ERRNO:
      return err != 0 ? ErrnoText(err) : "connection failed";
    case MOSQ_ERR_TLS:
      return "TLS: " + (tls_error_.empty() ? std::string("handshake failed") : tls_error_);
    case MOSQ_ERR_CONN_LOST:
      return was_up ? "closed by the broker" : "closed by the broker before it answered";
    case MOSQ_ERR_KEEPALIVE:
      return "no answer to keepalive";
    case kAttemptTimedOut:
      return "no answer within " + std::to_string(kConnectTimeout.count() / 1000) + " s";
    default:
      return lib_.mosquitto_strerror(rc);
  }
}

void MqttSession::CheckSessionLasts() {
  if (up_ && quick_closes_.SessionLasts(clock_.Monotonic())) reporter_.ReportReason("connected");
}

void MqttSession::Disconnect(MonoTime until) {
  lib_.mosquitto_disconnect(client_);
  // DISCONNECT normally leaves at once; a full socket buffer keeps it a
  // little. libmosquitto closes the socket once it is written.
  MonoTime now = clock_.Monotonic();
  while (lib_.mosquitto_socket(client_) >= 0 && lib_.mosquitto_want_write(client_) && now < until) {
    pollfd fd = {lib_.mosquitto_socket(client_), POLLOUT, 0};
    if (::poll(&fd, 1, PollTimeout(until, now)) > 0) lib_.mosquitto_loop_write(client_, 1);
    now = clock_.Monotonic();
  }
}

void MqttSession::Discard() {
  if (client_ != nullptr) {
    lib_.mosquitto_destroy(client_);
    client_ = nullptr;
  }
  up_ = false;
}

std::string MqttSession::ErrorText(int rc) const {
  return lib_.mosquitto_strerror(rc);
}

void MqttSession::OnConnect(mosquitto*, void* self_ptr, int code) {
  auto* self = static_cast<MqttSession*>(self_ptr);
  self->connack_code_ = code;
  if (code != 0) return;  // the connection ends, and Close says why
  self->up_ = true;
  self->quick_closes_.Connected(self->clock_.Monotonic());
  self->retry_delay_ = self->options_.retry_delay_min;
  self->events_.OnSessionUp();
  // While the broker keeps closing at once, that was said once for all.
  if (!self->quick_closes_.Said()) self->reporter_.ReportReason("connected");
}

void MqttSession::OnPublish(mosquitto*, void* self_ptr, int mid) {
  static_cast<MqttSession*>(self_ptr)->events_.OnAcknowledged(mid);
}

// libmosquitto says why a TLS handshake failed only in its log: "Error: host
// name verification failed." and OpenSSL's queue, "OpenSSL Error[0]:
// error:0A000086:SSL routines::certificate verify failed". The first error of
// an attempt is the one that explains it.
void MqttSession::OnLog(mosquitto*, void* self_ptr, int level, const char* text) {
  auto* self = static_cast<MqttSession*>(self_ptr);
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
