/*
 * Puts the simulator's pseudo-terminal and its named link in place and tears them down again.
 * PseudoTerminal::Open builds everything in a local object and moves it into `out` only at the
 * end, so on an early return the UniqueFd members close whatever was already opened.
 * DeviceLink::Create turns the path into an absolute one, checks that whatever is there may be
 * replaced, and installs the link by rename. Remove later unlinks the path only if it still reads
 * as the recorded target.
 */
#include "sim_pty.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

namespace portlark::sim {

namespace {

SimStatus ReadLink(const std::string& path, std::string& out) {
  char buf[4096];
  // readlink does not add a terminating NUL. A result filling the whole buffer may be truncated,
  // so it is refused rather than trusted.
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  if (n < 0) return SimStatus::FromErrno("read the link " + path, errno);
  if (static_cast<std::size_t>(n) == sizeof buf) return SimStatus::Error(path + ": link too long");
  out.assign(buf, static_cast<std::size_t>(n));
  return SimStatus::Ok();
}

// "./x" drops the dot before joining, giving cwd + "/x". Other relative forms such as "../x" are
// joined unchanged. getcwd(nullptr, 0) allocates the buffer, which is freed here.
std::string Absolute(const std::string& path) {
  if (path.starts_with('/')) return path;
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return path;  // still usable: the folder does not change while we run
  std::string abs = cwd;
  std::free(cwd);
  if (path.starts_with("./")) return abs + path.substr(1);
  return abs + "/" + path;
}

// A link may be replaced when nothing is at the path, when it dangles, or when
// it points to a pseudo-terminal: those are earlier simulators' (or a test's
// re-pointing). Anything else belongs to someone and stays.
SimStatus CheckReplaceable(const std::string& path) {
  struct stat st {};
  // lstat looks at the link itself rather than what it points to. ENOENT means nothing is there
  // yet.
  if (lstat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? SimStatus::Ok() : SimStatus::FromErrno("look at " + path, errno);
  }
  if (!S_ISLNK(st.st_mode)) {
    return SimStatus::Error(path + " exists and is not a symbolic link; choose another --link");
  }
  std::string target;
  if (SimStatus s = ReadLink(path, target); !s.ok()) return s;
  // stat follows the link, so ENOENT here means its target is gone. Any other stat failure falls
  // through to the target test.
  if (stat(path.c_str(), &st) != 0 && errno == ENOENT) return SimStatus::Ok();  // stale
  // The test is on the link's text, so a relative link into /dev/pts does not match.
  if (target.starts_with("/dev/pts/")) return SimStatus::Ok();
  return SimStatus::Error(path + " links to " + target +
                          ", which is not a pseudo-terminal; choose another --link");
}

SimStatus MakeRaw(int fd, const std::string& device) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return SimStatus::FromErrno("read the settings of " + device, errno);
  // cfmakeraw turns off echo, line editing and CR/LF translation. CREAD enables receiving and
  // CLOCAL ignores modem control lines. TCSANOW applies the settings before any byte is written.
  cfmakeraw(&t);
  t.c_cflag |= CREAD | CLOCAL;
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    return SimStatus::FromErrno("set raw mode on " + device, errno);
  }
  return SimStatus::Ok();
}

}  // namespace

// The self-move guard keeps reset() from closing the descriptor about to be taken.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

void UniqueFd::reset() {
  // No retry on EINTR: on Linux the descriptor is gone either way.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

SimStatus PseudoTerminal::Open(PseudoTerminal& out) {
  PseudoTerminal pty;
  // O_NOCTTY keeps the terminal from becoming the controlling terminal, and O_CLOEXEC keeps the
  // descriptors out of executed children.
  pty.master_ = UniqueFd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (pty.master_.get() < 0) return SimStatus::FromErrno("open a pseudo-terminal", errno);
  const int m = pty.master_.get();
  // grantpt and unlockpt must both succeed before the device side can be opened.
  if (grantpt(m) != 0) return SimStatus::FromErrno("grantpt", errno);
  if (unlockpt(m) != 0) return SimStatus::FromErrno("unlockpt", errno);
  char name[128];
  // ptsname_r returns its error number instead of setting errno, so that number is passed on.
  if (const int err = ptsname_r(m, name, sizeof name); err != 0) {
    return SimStatus::FromErrno("ptsname", err);
  }
  pty.device_ = name;
  pty.held_device_ = UniqueFd(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (pty.held_device_.get() < 0) return SimStatus::FromErrno("open " + pty.device_, errno);
  // The settings live with the device; setting them through our own hold on
  // it is the same as through the master.
  if (SimStatus s = MakeRaw(pty.held_device_.get(), pty.device_); !s.ok()) return s;
  // Only the master is made non-blocking; the held device is used here only for TIOCINQ and
  // closing.
  const int flags = fcntl(m, F_GETFL);
  if (flags < 0 || fcntl(m, F_SETFL, flags | O_NONBLOCK) != 0) {
    return SimStatus::FromErrno("make the master non-blocking", errno);
  }
  out = std::move(pty);
  return SimStatus::Ok();
}

SimStatus PseudoTerminal::Unread(int& out) const {
  int n = 0;
  // TIOCINQ on the device side counts bytes queued for whoever reads the device.
  if (ioctl(held_device_.get(), TIOCINQ, &n) != 0) {
    return SimStatus::FromErrno("count the unread bytes of " + device_, errno);
  }
  out = n;
  return SimStatus::Ok();
}

SimStatus PseudoTerminal::Write(const char* data, std::size_t size, std::size_t& written) {
  written = 0;
  for (;;) {
    // A single write may take only part of the data; `written` reports how much. EINTR retries,
    // and a full master returns Ok with 0 written.
    const ssize_t n = write(master_.get(), data, size);
    if (n >= 0) {
      written = static_cast<std::size_t>(n);
      return SimStatus::Ok();
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return SimStatus::Ok();
    return SimStatus::FromErrno("write to " + device_, errno);
  }
}

SimStatus PseudoTerminal::DiscardInput(std::uint64_t& total) {
  char buf[4096];
  // Reads until the master would block. `total` is added to, never reset, so it sums over every
  // call.
  for (;;) {
    const ssize_t n = read(master_.get(), buf, sizeof buf);
    if (n > 0) {
      total += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) return SimStatus::Ok();
    return SimStatus::FromErrno("read from " + device_, errno);
  }
}

void PseudoTerminal::Close() {
  master_.reset();
  held_device_.reset();
}

DeviceLink::DeviceLink(DeviceLink&& other) noexcept
    : path_(std::move(other.path_)), target_(std::move(other.target_)) {
  other.path_.clear();
}

DeviceLink& DeviceLink::operator=(DeviceLink&& other) noexcept {
  if (this != &other) {
    // This object's own link is dropped before it takes over the other's.
    Remove();
    path_ = std::move(other.path_);
    target_ = std::move(other.target_);
    other.path_.clear();
  }
  return *this;
}

SimStatus DeviceLink::Create(const std::string& path, const std::string& target, DeviceLink& out) {
  const std::string abs = Absolute(path);
  if (SimStatus s = CheckReplaceable(abs); !s.ok()) return s;
  // The pid suffix keeps simultaneous simulators from sharing a temporary name. symlink does not
  // overwrite, so a leftover temporary file makes it fail.
  const std::string temp = abs + ".new-" + std::to_string(getpid());
  if (symlink(target.c_str(), temp.c_str()) != 0) {
    return SimStatus::FromErrno("make the link " + temp, errno);
  }
  // rename replaces whatever is at the path in one step. On failure the temporary link is removed,
  // so the path is left as it was.
  if (rename(temp.c_str(), abs.c_str()) != 0) {
    const int err = errno;
    unlink(temp.c_str());
    return SimStatus::FromErrno("put the link at " + abs, err);
  }
  out.Remove();
  out.path_ = abs;
  out.target_ = target;
  return SimStatus::Ok();
}

void DeviceLink::Remove() {
  if (path_.empty()) return;
  std::string now;
  // The path is cleared even when nothing is unlinked, so a second call does nothing.
  if (ReadLink(path_, now).ok() && now == target_) unlink(path_.c_str());
  path_.clear();
}

}  // namespace portlark::sim
