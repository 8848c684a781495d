// ServiceNotifier: what a headless Portlark tells systemd about itself, when
// systemd started it as a Type=notify service (portlark@.service).
//
// How it works
// ------------
// systemd passes a datagram socket in NOTIFY_SOCKET; sd_notify() sends
// "KEY=value" lines to it. Portlark sends
//
//   READY=1     once start-up is over: the settings read, the port opened (or
//               found missing and waited for), the logs opened. `systemctl
//               start` returns then, and units ordered after this one start;
//   STATUS=...  the status line ("/dev/ttyUSB0 connected - log not written"),
//               whenever it changes: `systemctl status portlark@scale1` shows
//               it;
//   WATCHDOG=1  at half the interval systemd asks for (WatchdogSec=, handed
//               over in WATCHDOG_USEC): a Portlark whose logic stops turning
//               misses its pings and is restarted. The pings are a deadline
//               of the logic's own loop, so they stop exactly when the logic
//               hangs, whatever the other threads do;
//   STOPPING=1  when it begins to stop.
//
// Started any other way (no NOTIFY_SOCKET), nothing here costs anything: no
// deadline, no socket.
//
// The logic's thread never waits for the manager (posix/notify_socket.h):
// a manager that does not read its socket makes a send fail at once. What
// was not sent is merged into the next message, one datagram of several
// lines: the newest status replaces an older one, pings are one ping, and
// READY=1 and STOPPING=1 are kept. It is offered again at the next ping or
// status, or after kRetry. A manager that never reads thus costs a few
// notifications, never a byte of the recording.
//
// Contracts
// ---------
// Every call runs on the logic's thread, never blocks and never fails
// towards the caller. A message the manager cannot take is said on standard
// error (which the journal keeps apart from this socket), once per change of
// reason: a service whose pings do not arrive is restarted, and the journal
// should say why.
// NextDeadline  the next ping while the watchdog is on, or the next attempt
//               at what waits; nullopt otherwise.
// OnTimer       pings when due by `now` and offers what waits.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/date_time.h"
#include "core/deadline.h"
#include "core/journal.h"
#include "core/timers.h"
#include "posix/notify_socket.h"

namespace portlark {

class ServiceNotifier final : public Timed {
 public:
  // Reads the watchdog's interval from the environment systemd set.
  ServiceNotifier(Clock& clock, Journal& journal);
  ServiceNotifier(const ServiceNotifier&) = delete;
  ServiceNotifier& operator=(const ServiceNotifier&) = delete;

  void Ready();
  void Status(const std::string& status_line);
  void Stopping();

  Deadline NextDeadline() const override;
  void OnTimer(MonoTime now) override;

  // Between two attempts at what a full queue left waiting, when no ping
  // comes sooner.
  static constexpr std::chrono::milliseconds kRetry{1000};

 private:
  // What is still to be said, merged into one datagram.
  struct Waiting {
    bool ready = false;
    std::optional<std::string> status;
    bool ping = false;
    bool stopping = false;
    bool any() const { return ready || status || ping || stopping; }
  };
  // Sends everything waiting; what cannot be sent waits on, or is dropped
  // when the manager cannot be reached at all.
  void Flush();

  Clock& clock_;
  Journal& journal_;
  std::optional<NotifySocket> socket_;       // none: not started as a notify service
  std::chrono::milliseconds ping_every_{0};  // zero: no watchdog
  MonoTime next_ping_{};
  std::string status_;  // the status line last asked for
  Waiting waiting_;
  MonoTime retry_at_{};
  std::string failing_;  // why the last message could not be sent; empty: it was
};

}  // namespace portlark
