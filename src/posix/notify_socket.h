// NotifySocket: the datagram socket a service manager names in NOTIFY_SOCKET
// (systemd's Type=notify), written without ever waiting.
//
// How it works
// ------------
// libsystemd's sd_notify() sends on a blocking socket. The receiving queue of
// a datagram socket is short (net.unix.max_dgram_qlen, 10 by default), so a
// manager that is busy, wedged, or a socket that nobody reads at all makes
// the eleventh sd_notify() wait, for as long as nobody reads: the recording
// would stop behind a status line. Here the socket is non-blocking and every
// send is MSG_DONTWAIT: a full queue fails at once with EAGAIN, and the
// caller decides what to do with the message (ServiceNotifier merges it into
// the next one).
//
// The address is read once from NOTIFY_SOCKET: a path ("/run/systemd/notify")
// or a name in the abstract namespace ("@/org/freedesktop/systemd1/notify").
// Each datagram is sent to that address (sendto, no connect), as sd_notify
// does, so that a manager that re-created its socket is reached again.
//
// Contracts
// ---------
// FromEnvironment  nullopt when NOTIFY_SOCKET is unset or empty (not run as
//                  a notify service). Otherwise a socket, or *error says why
//                  there is none (an address that is too long or of a kind
//                  not supported, socket(2) failing); `ok()` is then false
//                  and Send fails with that reason.
// Send             one datagram holding `message`, or at once the Status of
//                  sendto(2): EAGAIN when the manager's queue is full, ENOENT
//                  or ECONNREFUSED when its socket is gone. Never blocks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/status.h"
#include "posix/fd.h"

namespace portlark {

class NotifySocket final {
 public:
  static std::optional<NotifySocket> FromEnvironment();

  bool ok() const { return static_cast<bool>(fd_); }
  Status Send(std::string_view message) const;

 private:
  NotifySocket() = default;

  UniqueFd fd_;
  std::string address_;  // sun_path's bytes; a leading NUL for the abstract namespace
  Status broken_;        // why there is no socket
};

}  // namespace portlark
