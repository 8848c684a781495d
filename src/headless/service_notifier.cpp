#include "headless/service_notifier.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdint>

#include "core/status.h"

namespace portlark {

ServiceNotifier::ServiceNotifier(Clock& clock, Journal& journal)
    : clock_(clock), journal_(journal), socket_(NotifySocket::FromEnvironment()) {
  if (!socket_) return;
  uint64_t usec = 0;
  // Only when WATCHDOG_PID names this process: the variables may have been
  // inherited from a service that started Portlark as a child.
  if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
    // Half the interval, as sd_watchdog_enabled(3) advises; at least a
    // millisecond, so that a tiny interval cannot make the loop spin.
    ping_every_ = std::max(
        std::chrono::milliseconds(1),
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(usec / 2)));
    next_ping_ = clock.Monotonic();
  }
}

void ServiceNotifier::Flush() {
  if (!socket_ || !waiting_.any()) return;
  // One datagram of several assignments, in the order they were meant.
  std::string message;
  if (waiting_.ready) message += "READY=1\n";
  if (waiting_.status) {
    // One line: a new line would start another assignment.
    std::string line = *waiting_.status;
    std::replace(line.begin(), line.end(), '\n', ' ');
    message += "STATUS=" + line + "\n";
  }
  if (waiting_.ping) message += "WATCHDOG=1\n";
  if (waiting_.stopping) message += "STOPPING=1\n";
  message.pop_back();
  const portlark::Status sent = socket_->Send(message);
  const bool full = sent.kind() == ErrorKind::kBusy;
  if (sent.ok() || !full) {
    // Sent, or the manager cannot be reached at all (its socket gone): then
    // what waited is dropped, as sd_notify would drop it.
    waiting_ = {};
  } else {
    retry_at_ = clock_.Monotonic() + kRetry;
  }
  if (sent.ok()) {
    failing_.clear();
    return;
  }
  const std::string reason =
      full ? "the service manager does not read its socket: notifications are merged and sent "
             "when it reads again"
           : sent.reason();
  if (reason == failing_) return;
  failing_ = reason;
  journal_.Note("systemd notification: " + reason);
}

void ServiceNotifier::Ready() {
  if (!socket_) return;
  waiting_.ready = true;
  Flush();
}

void ServiceNotifier::Status(const std::string& status_line) {
  if (!socket_ || status_line == status_) return;
  status_ = status_line;
  waiting_.status = status_line;
  Flush();
}

void ServiceNotifier::Stopping() {
  if (!socket_) return;
  ping_every_ = std::chrono::milliseconds(0);
  waiting_.ping = false;
  waiting_.stopping = true;
  Flush();
}

Deadline ServiceNotifier::NextDeadline() const {
  Deadline next = std::nullopt;
  if (ping_every_.count() != 0) next = next_ping_;
  if (waiting_.any()) next = Earliest(next, retry_at_);
  return next;
}

void ServiceNotifier::OnTimer(MonoTime now) {
  if (ping_every_.count() != 0 && now >= next_ping_) {
    waiting_.ping = true;
    next_ping_ = now + ping_every_;
    Flush();
  } else if (waiting_.any() && now >= retry_at_) {
    Flush();
  }
}

}  // namespace portlark
