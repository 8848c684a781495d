#include "posix/termios_port.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "posix/fd.h"
#include "posix/lock_holder.h"
#include "posix/termios2.h"

namespace portlark {
namespace {

// One call reads through a buffer of this size and takes at most this much.
// A tty hands a reader no more than its line discipline holds (below), so
// this is everything a tty has waiting many times over; the bound only
// matters for a sender faster than us, which would otherwise keep the loop
// reading, and the chunk growing, for as long as it sends. The rest is then
// the next arrival's, the watch firing again at once. Small enough to stay in
// the CPU's cache on its way to the log.
constexpr size_t kReadBlock = 64 * 1024;
// A tty's line discipline holds at most this much (its 4 KiB buffer less the
// slot it keeps free), and one read takes all of it. A read that brings less
// has emptied it, and bytes that come later wake the watch again: stopping
// there spares a slow line the read that would return 0 and the poll after
// it, on every arrival, while a fast sender, whose reads come back full, is
// still taken in large chunks. (FIONREAD would tell no more: it counts the
// same buffer.)
constexpr size_t kTtyReadMax = 4095;

constexpr cc_t kXon = 17;
constexpr cc_t kXoff = 19;

struct Rate {
  int bps;
  speed_t code;
};

// The rates glibc has a B* code for. Looked up by number here rather than
// handed to cfsetspeed as a number: glibc would also take a small number that
// happens to equal a B* code (15 is B38400) as that code.
constexpr Rate kStandardRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

const Rate* FindStandardRate(int bps) {
  for (const Rate& r : kStandardRates) {
    if (r.bps == bps) return &r;
  }
  return nullptr;
}

Status Refused(const std::string& what) {
  return Status::Error(what + " refused", ErrorKind::kInvalid, EINVAL);
}

// A device without modem lines (a pseudo-terminal, some USB CDC adapters)
// answers TIOCMBIS/TIOCMBIC with one of these; it still receives.
bool NoModemLines(int err) {
  return err == ENOTTY || err == EINVAL;
}

ReadResult Lost(Status why) {
  ReadResult r;
  r.kind = ReadResult::Kind::kLost;
  r.status = std::move(why);
  return r;
}

// A failure whose reason says who has the device, instead of the system's
// "Resource temporarily unavailable".
Status Held(const std::string& what, int fd, const std::string& dev, int err) {
  struct stat st;
  if (fstat(fd, &st) != 0) return PosixError(what + " " + dev, err);
  const std::string reason = FlockHeldReason(st.st_dev, st.st_ino);
  return PosixError(what + " " + dev + ": " + reason, reason, err);
}

// Everything after open(): lock, exclusive mode, line settings, modem lines.
// Returns at the first failing call; the caller closes the descriptor.
// *exclusive tells whether TIOCEXCL was set, and must be cleared again.
Status Configure(int fd, const PortSettings& s, bool* exclusive) {
  const std::string& dev = s.device;
  if (RetryOnEintr([&] { return flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) return Held("lock", fd, dev, err);
    return PosixError("lock " + dev, err);
  }
  if (ioctl(fd, TIOCEXCL) != 0) return PosixError("TIOCEXCL " + dev, errno);
  *exclusive = true;

  struct termios tio;
  if (RetryOnEintr([&] { return tcgetattr(fd, &tio); }) != 0) {
    return PosixError("tcgetattr " + dev, errno);
  }
  if (Status st = ApplyLineSettings(s, &tio); !st.ok()) return st;
  if (RetryOnEintr([&] { return tcsetattr(fd, TCSANOW, &tio); }) != 0) {
    return PosixError("tcsetattr " + dev, errno);
  }
  if (NeedsCustomRate(s.baud_rate) &&
      RetryOnEintr([&] { return SetCustomRate(fd, s.baud_rate); }) != 0) {
    return PosixError("rate " + std::to_string(s.baud_rate) + " on " + dev, errno);
  }

  // The kernel raised DTR and RTS at open(); RTS may thus show a short pulse.
  int dtr = TIOCM_DTR;
  if (RetryOnEintr([&] { return ioctl(fd, TIOCMBIS, &dtr); }) != 0 && !NoModemLines(errno)) {
    return PosixError("raise DTR on " + dev, errno);
  }
  int rts = TIOCM_RTS;
  if (RetryOnEintr([&] { return ioctl(fd, TIOCMBIC, &rts); }) != 0 && !NoModemLines(errno)) {
    return PosixError("lower RTS on " + dev, errno);
  }
  return Status::Ok();
}

bool IsPseudoTerminal(const struct stat& st) {
  // UNIX98_PTY_SLAVE_MAJOR and the majors reserved after it.
  return S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) < 144;
}

bool Before(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

std::string ResolvedName(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string name(resolved);
  ::free(resolved);
  return name;
}

}  // namespace

std::string StaleTerminalReason(const std::optional<TerminalSeen>& first, const struct stat& now,
                                const struct stat* link, const std::string& now_name) {
  if (!IsPseudoTerminal(now)) return {};
  // The same terminal: same number, and the node the kernel made for it.
  if (first && now.st_rdev == first->rdev && !Before(first->changed, now.st_ctim) &&
      !Before(now.st_ctim, first->changed)) {
    return {};
  }
  // Named directly and never opened before: the user's own choice.
  if (!first && link == nullptr) return {};
  // A link made after the terminal appeared was pointed at it on purpose
  // (a new instrument, socat started again): followed. A link older than the
  // terminal was made for another one that has gone, and its number has been
  // given to whoever asked next.
  if (link != nullptr && !Before(link->st_mtim, now.st_ctim)) return {};
  const std::string first_name =
      !first || first->name == now_name ? "" : " (" + first->name + " before)";
  if (link != nullptr) {
    return "leads to " + now_name + first_name +
           ", a terminal that appeared after the link was made: it may be someone else's, so it "
           "is not opened; make the link anew to record it";
  }
  return "is a new terminal since Portlark first opened it: it may be someone else's, so it is not "
         "opened; restart Portlark to record it";
}

Status TermiosPort::CheckTerminal(const std::string& device, const struct stat& now) const {
  struct stat link;
  const bool is_link = ::lstat(device.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  const std::string reason =
      StaleTerminalReason(first_terminal_, now, is_link ? &link : nullptr, ResolvedName(device));
  if (reason.empty()) return Status::Ok();
  return Status::Error(device + ": " + reason, reason, ErrorKind::kStaleLink);
}

bool NeedsCustomRate(int rate) {
  return rate > 0 && FindStandardRate(rate) == nullptr;
}

Status CheckLineSettings(const PortSettings& s) {
  if (s.baud_rate <= 0) return Refused("line rate " + std::to_string(s.baud_rate));
  if (s.data_bits < 5 || s.data_bits > 8) {
    return Refused(std::to_string(s.data_bits) + " data bits");
  }
  // A UART sends 1.5 stop bits only with 5-bit words (CSTOPB then means 1.5);
  // with any other word size CSTOPB means 2, which is not what was asked.
  if (s.stop_bits == StopBits::kOneAndHalf && s.data_bits != 5) {
    return Refused("1.5 stop bits with " + std::to_string(s.data_bits) + " data bits");
  }
  return Status::Ok();
}

Status ApplyLineSettings(const PortSettings& s, struct termios* tio) {
  if (Status st = CheckLineSettings(s); !st.ok()) return st;
  struct termios t = *tio;
  cfmakeraw(&t);

  // Input: bytes arrive as they came. No parity check, no marking, no
  // stripping; IXON obeys XON/XOFF from the other side, and we never send
  // them (no IXOFF) nor let any byte restart output (no IXANY).
  t.c_iflag &= ~(INPCK | IGNPAR | PARMRK | ISTRIP | IXON | IXOFF | IXANY | IUCLC);
  if (s.xon_xoff) t.c_iflag |= IXON;
  // Never an echo: it would write to the instrument.
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);

  // Control: receiver on, modem lines ignored (CLOCAL), no hardware flow.
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= CREAD | CLOCAL;
  switch (s.data_bits) {
    case 5:
      t.c_cflag |= CS5;
      break;
    case 6:
      t.c_cflag |= CS6;
      break;
    case 7:
      t.c_cflag |= CS7;
      break;
    default:
      t.c_cflag |= CS8;
      break;
  }
  switch (s.parity) {
    case Parity::kNone:
      break;
    case Parity::kOdd:
      t.c_cflag |= PARENB | PARODD;
      break;
    case Parity::kEven:
      t.c_cflag |= PARENB;
      break;
    // With CMSPAR the parity bit is constant: PARODD makes it 1 (mark).
    case Parity::kMark:
      t.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case Parity::kSpace:
      t.c_cflag |= PARENB | CMSPAR;
      break;
  }
  if (s.stop_bits != StopBits::kOne) t.c_cflag |= CSTOPB;

  t.c_cc[VSTART] = kXon;
  t.c_cc[VSTOP] = kXoff;
  // With O_NONBLOCK as well: a read returns at once with what is there.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;

  if (const Rate* r = FindStandardRate(s.baud_rate)) {
    if (cfsetspeed(&t, r->code) != 0) return PosixError("cfsetspeed", errno);
  }
  *tio = t;
  return Status::Ok();
}

ReadResult ReadWaiting(int fd, std::vector<char>* buffer, std::string* out) {
  if (buffer->size() < kReadBlock) buffer->resize(kReadBlock);
  size_t taken = 0;
  while (taken < kReadBlock) {
    const size_t want = kReadBlock - taken;
    const ssize_t n = ::read(fd, buffer->data(), want);
    if (n > 0) {
      out->append(buffer->data(), static_cast<size_t>(n));
      taken += static_cast<size_t>(n);
      if (static_cast<size_t>(n) < std::min(want, kTtyReadMax)) return ReadResult();
      continue;
    }
    // With VMIN 0 and VTIME 0 an empty tty reads as 0 rather than EAGAIN; a
    // 0 alone says nothing about the device, the poll below does.
    if (n == 0) break;
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) break;
    // The other side of a pty closed (before the hang-up lands), or a USB
    // adapter pulled out.
    if (err == EIO || err == ENXIO || err == ENODEV) return Lost(PosixError("read", err));
    ReadResult r;
    r.kind = ReadResult::Kind::kError;
    r.status = Status::Error("Read error (" + std::to_string(err) + "), " + ErrnoText(err),
                             KindOfErrno(err), err);
    return r;
  }
  // Stopped at the bound: more is waiting, and the watch fires again for it
  // (a hang-up behind it included).
  if (taken >= kReadBlock) return ReadResult();

  // A hung-up tty reads as 0 for ever (the kernel has swapped its file
  // operations), so only poll tells a hang-up from an empty line.
  struct pollfd p = {fd, POLLIN, 0};
  const int ready = RetryOnEintr([&] { return poll(&p, 1, 0); });
  if (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    return Lost(Status::Error("hang-up", ErrorKind::kIo, EIO));
  }
  return ReadResult();
}

Status TermiosPort::Open(const PortSettings& s) {
  if (fd_) return Status::Error("port already open", ErrorKind::kBusy, EBUSY);
  // Checked before open(): the kernel raises DTR and RTS on open, and a
  // refused combination should not even do that.
  if (Status st = CheckLineSettings(s); !st.ok()) return st;
  if (s.device.empty()) return PosixError("open (no device named)", ENOENT);

  // Looked at before the open: opening a device is not free of effects.
  struct stat seen;
  if (::stat(s.device.c_str(), &seen) == 0) {
    if (Status st = CheckTerminal(s.device, seen); !st.ok()) return st;
  }
  UniqueFd fd(RetryOnEintr(
      [&] { return ::open(s.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }));
  if (!fd) {
    const int err = errno;
    if (err == EBUSY && ::stat(s.device.c_str(), &seen) == 0) {
      const std::string reason = DeviceBusyReason(seen.st_dev, seen.st_ino);
      return PosixError("open " + s.device + ": " + reason, reason, err);
    }
    return PosixError("open " + s.device, err);
  }
  // The name may have been pointed elsewhere between the look and the open.
  struct stat opened;
  if (fstat(fd.get(), &opened) != 0) return PosixError("stat " + s.device, errno);
  if (Status st = CheckTerminal(s.device, opened); !st.ok()) return st;
  bool exclusive = false;
  if (Status st = Configure(fd.get(), s, &exclusive); !st.ok()) {
    // See Close(). Only our own: a device whose flock another Portlark holds
    // is in that Portlark's exclusive mode, which is not ours to end.
    if (exclusive) ioctl(fd.get(), TIOCNXCL);
    return st;  // closing drops the flock, if it was taken
  }
  if (!first_terminal_) {
    first_terminal_ = TerminalSeen{opened.st_rdev, opened.st_ctim, ResolvedName(s.device)};
  }
  fd_ = std::move(fd);
  watcher_.Watch(fd_.get(), [this] {
    if (handler_) handler_();
  });
  watching_ = true;
  return Status::Ok();
}

ReadResult TermiosPort::ReadAll(std::string* out) {
  if (!fd_) return ReadResult();
  ReadResult r = ReadWaiting(fd_.get(), &buffer_, out);
  // A hung-up descriptor stays readable for ever: stop the watch now, so the
  // loop cannot spin on it even if the owner were slow to close.
  if (r.kind == ReadResult::Kind::kLost && watching_) {
    watcher_.Unwatch();
    watching_ = false;
  }
  return r;
}

void TermiosPort::Close() {
  if (!fd_) return;
  // Before close(): the number may be reused at once by the next open().
  if (watching_) {
    watcher_.Unwatch();
    watching_ = false;
  }
  // The exclusive-use flag belongs to the device, not to our descriptor: a
  // device that someone else keeps open (a pseudo-terminal's other side, a
  // modem manager) would otherwise refuse our own next open with EBUSY.
  ioctl(fd_.get(), TIOCNXCL);
  flock(fd_.get(), LOCK_UN);
  fd_.reset();
}

}  // namespace portlark
