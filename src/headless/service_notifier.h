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
// Started any other way (no NOTIFY_SOCKET), sd_notify() does nothing and
// nothing here costs anything: no deadline, no socket.
//
// Contracts
// ---------
// Every call runs on the logic's thread and never fails towards the caller.
// A message systemd cannot take is said on standard error (which the
// journal keeps apart from this socket), once per change of reason: a
// service whose pings do not arrive is restarted, and the journal should
// say why.
// NextDeadline  the next ping while the watchdog is on; nullopt otherwise.
// OnTimer       pings when due by `now`, and sets the next ping.
#pragma once

#include <chrono>
#include <string>

#include "core/date_time.h"
#include "core/deadline.h"
#include "core/journal.h"

namespace portlark {

class ServiceNotifier {
 public:
  // Reads the watchdog's interval from the environment systemd set.
  ServiceNotifier(Clock& clock, Journal& journal);
  ServiceNotifier(const ServiceNotifier&) = delete;
  ServiceNotifier& operator=(const ServiceNotifier&) = delete;

  void Ready();
  void Status(const std::string& status_line);
  void Stopping();

  Deadline NextDeadline() const;
  void OnTimer(MonoTime now);

 private:
  void Send(const std::string& message);

  Journal& journal_;
  std::chrono::milliseconds ping_every_{0};  // zero: no watchdog
  MonoTime next_ping_{};
  std::string status_;   // the status line last sent
  std::string failing_;  // why the last message could not be sent; empty: it was
};

}  // namespace portlark
