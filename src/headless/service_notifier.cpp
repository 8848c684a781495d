#include "headless/service_notifier.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdint>

#include "core/status.h"

namespace portlark {

ServiceNotifier::ServiceNotifier(Clock& clock, Journal& journal) : journal_(journal) {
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

void ServiceNotifier::Send(const std::string& message) {
  // 0: not started as a service, and nothing was to be sent.
  const int sent = sd_notify(0, message.c_str());
  if (sent >= 0) {
    failing_.clear();
    return;
  }
  const portlark::Status failure = portlark::Status::FromErrno("systemd notification", -sent);
  if (failure.reason() == failing_) return;
  failing_ = failure.reason();
  journal_.Note(failure.message());
}

void ServiceNotifier::Ready() {
  Send("READY=1");
}

void ServiceNotifier::Status(const std::string& status_line) {
  if (status_line == status_) return;
  status_ = status_line;
  // One line: a new line would start another assignment.
  std::string text = "STATUS=" + status_line;
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  Send(text);
}

void ServiceNotifier::Stopping() {
  ping_every_ = std::chrono::milliseconds(0);
  Send("STOPPING=1");
}

Deadline ServiceNotifier::NextDeadline() const {
  if (ping_every_.count() == 0) return std::nullopt;
  return next_ping_;
}

void ServiceNotifier::OnTimer(MonoTime now) {
  if (ping_every_.count() == 0 || now < next_ping_) return;
  Send("WATCHDOG=1");
  next_ping_ = now + ping_every_;
}

}  // namespace portlark
