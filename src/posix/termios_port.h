// TermiosPort: the serial port on Linux, through termios, receive only.
//
// Principles of operation
// -----------------------
// Open does everything in one go, in this order, and stops at the first call
// that fails:
//
//   1. the settings are checked (4 data bits, 1.5 stop bits with a word other
//      than 5 bits, a rate of 0 or less are refused) before the device is
//      touched, so that a refused combination never even pulses the modem
//      lines that the kernel raises on open;
//   2. the device the name leads to is looked at (stat), and again once
//      open (fstat): a pseudo-terminal other than the device opened first,
//      reached through a link older than it, is refused (ErrorKind::kStaleLink) before
//      anything is set on it (StaleTerminalReason below);
//   3. open(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC): never the controlling
//      terminal, never a wait for carrier. EBUSY, the exclusive mode of
//      someone else (step 5), is reported with its cause (lock_holder.h);
//   4. flock(LOCK_EX | LOCK_NB): another process (another Portlark, or any
//      program that locks its ports the same way) holding the device makes
//      the open fail, and the reason names it ("in use by another Portlark
//      (pid 1234)");
//   5. TIOCEXCL: later open() calls by others fail with EBUSY (root is let
//      through by the kernel; the flock above still stops another Portlark);
//   6. tcgetattr, then the whole line configuration staged in a copy
//      (ApplyLineSettings) and written once with tcsetattr; a rate that is not
//      one of the B* codes is then set through termios2 (termios2.h);
//   7. DTR raised, RTS lowered.
//
// The read-back of the line settings is not compared with the request: a
// pseudo-terminal keeps no word size and no parity (it forces CS8 and clears
// PARENB) and must still open. A failing call fails the open; a setting the
// driver quietly adjusts does not.
//
// While open, the descriptor is watched through the FdWatcher; each readiness
// runs the arrival handler, whose owner calls ReadAll. A hang-up also makes
// the descriptor "ready", so a loss is noticed even when no byte comes.
//
// Nothing here writes to the device: no write(), no tcflush/tcdrain, no
// TCXONC, no IXOFF. Output flow control (IXON) only holds back our output,
// of which there is none.
//
// Contracts
// ---------
// Open     success: the device is open, locked, configured, watched.
//          failure: Status from the failing call (its kind and context);
//          the device is closed again and the lock released, the exclusive
//          mode cleared if this call set it (never another holder's), the
//          port is closed as before. Open on an open port fails (EBUSY) and leaves it
//          open as it was.
// ReadAll  appends every byte waiting when it is called to *out (bytes that
//          keep coming during the call are taken up to 64 KiB, so a sender
//          faster than us cannot hold the loop). kOk: the device is still there
//          (*out may have grown by nothing). kLost: hang-up or a read failing
//          with EIO/ENXIO/ENODEV; bytes read before stay in *out, and the
//          watch is stopped so a dead descriptor cannot keep the loop busy;
//          the owner is expected to Close. kError: another read failure,
//          status message "Read error (<errno>), <text>"; bytes read before
//          stay in *out; the port stays open and watched.
// Close    stops the watch, releases the lock, closes. Nothing when closed.
//          Errors are dropped: the descriptor is gone whatever happens.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/fd_watcher.h"
#include "core/serial_port.h"
#include "posix/fd.h"

// Declared, not included: <termios.h> brings a flood of short macros (B0,
// ECHO, CS8...) into every file that only wants the port.
struct termios;

namespace portlark {

// A device the port's name led to, as far as telling terminals apart goes.
struct TerminalSeen {
  dev_t rdev = 0;
  // The node's ctime. The kernel makes a pseudo-terminal's node anew for
  // every new terminal, so a number given out again shows here.
  struct timespec changed {};
  std::string name;  // where the name led: "/dev/pts/3"
};

// Why the device `now` (stat through the port's name, which led to
// `now_name`) must not be opened: a pseudo-terminal that is not `first`, the
// device the port opened first, reached directly or through a link (`link`,
// the name's lstat; null when the name is no link) made before that terminal
// appeared. Such a link is stale: the terminal it was made for has gone, and
// its number now belongs to whoever asked for a terminal next, another
// user's shell perhaps. That holds from the very first open: a link left by
// a socat that has since ended may lead to a terminal given out later.
// Empty when it may be opened: not a pseudo-terminal (a USB adapter plugged
// in again keeps its by-id name and is another device by right), the same
// terminal, a terminal named directly before any was opened, or a link made
// after the terminal appeared (pointed at it on purpose).
std::string StaleTerminalReason(const std::optional<TerminalSeen>& first, const struct stat& now,
                                const struct stat* link, const std::string& now_name);

// Whether the combination can be set at all; refused ones fail with EINVAL.
Status CheckLineSettings(const PortSettings& settings);

// Stages the line configuration in *tio, starting from what the device held:
// raw mode, then every flag that matters set or cleared explicitly (cfmakeraw
// leaves INPCK, IGNPAR, IXOFF, IXANY, CRTSCTS and VSTART/VSTOP alone). A
// standard rate goes into *tio too; any other positive rate is left for
// SetCustomRate (see NeedsCustomRate). Refused combinations: as
// CheckLineSettings, *tio then unchanged. Touches no device.
Status ApplyLineSettings(const PortSettings& settings, struct termios* tio);

// True when `rate` has no B* code and must go through termios2.
bool NeedsCustomRate(int rate);

// The read loop of ReadAll, on any non-blocking descriptor: reads through
// *buffer (kept for the next call) until a read finds the descriptor empty
// (returns 0, EAGAIN, or less than a tty's line discipline holds) or 64 KiB
// have been taken; the rest is left for the next call. After a read of
// nothing it looks for a hang-up. Result as TermiosPort::ReadAll.
ReadResult ReadWaiting(int fd, std::vector<char>* buffer, std::string* out);

class TermiosPort final : public SerialPort {
 public:
  // `watcher` must outlive the port.
  explicit TermiosPort(FdWatcher& watcher) : watcher_(watcher) {}
  ~TermiosPort() override { Close(); }
  TermiosPort(const TermiosPort&) = delete;
  TermiosPort& operator=(const TermiosPort&) = delete;

  void SetArrivalHandler(Handler handler) override { handler_ = std::move(handler); }
  Status Open(const PortSettings& settings) override;
  ReadResult ReadAll(std::string* out) override;
  void Close() override;
  bool IsOpen() const override { return static_cast<bool>(fd_); }

 private:
  // Fails (kStaleLink) when the name now leads to a terminal that is not the
  // one opened first (StaleTerminalReason).
  Status CheckTerminal(const std::string& device, const struct stat& now) const;

  FdWatcher& watcher_;
  Handler handler_;
  // The device opened first, for the life of the port.
  std::optional<TerminalSeen> first_terminal_;
  UniqueFd fd_;
  bool watching_ = false;
  std::vector<char> buffer_;  // reused by every read
};

}  // namespace portlark
