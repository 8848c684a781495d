/*
 * Implements the descriptor helpers declared in fd.h: the owning UniqueFd, loops that carry write
 * and read across short transfers and EINTR, errno turned into text and an ErrorKind, and the two
 * descriptors an event loop waits on. PosixError is where errno becomes a Status, built from
 * ErrnoText and KindOfErrno, and WriteAll and ReadUpTo report their failures through it. EventFd
 * and SignalFd keep their descriptor in a UniqueFd, so a failed Open leaves -1 and their other
 * methods then return early. SignalFd also records the set it blocked, which Close needs in order
 * to drain and unblock exactly that set.
 */
#include "posix/fd.h"

#include <signal.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

namespace portlark {
namespace {

// The same list gives the same set in Open and in Close.
sigset_t SetOf(const std::vector<int>& numbers) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : numbers) sigaddset(&set, sig);
  return set;
}

}  // namespace

int UniqueFd::reset(int fd) {
  int r = 0;
  // close() is called once, and fd_ is replaced whether or not it failed.
  if (fd_ >= 0) r = ::close(fd_);
  fd_ = fd;
  return r;
}

Status WriteAll(int fd, std::string_view data, const std::string& what, size_t* written) {
  size_t done = 0;
  Status result;
  while (done < data.size()) {
    // Each pass writes what is left, starting after the bytes already taken. For 10 bytes written
    // as 6 and then 4, done goes 6 and then 10.
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // 0 for a non-empty write means no progress; an I/O error rather than
      // a loop for ever.
      result = PosixError("write " + what, n < 0 ? errno : EIO);
      break;
    }
  }
  if (written != nullptr) *written = done;
  return result;
}

Status ReadUpTo(int fd, size_t limit, const std::string& what, std::string* bytes) {
  // The buffer is sized to limit up front so read() fills it in place, and then it is shrunk to
  // the bytes got. For limit 10 with a read of 4 and then end of file, *bytes ends with 4 bytes.
  bytes->resize(limit);
  size_t got = 0;
  while (got < limit) {
    const ssize_t n = ::read(fd, bytes->data() + got, limit - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      bytes->resize(got);
      return PosixError("read " + what, errno);
    }
  }
  bytes->resize(got);
  return Status::Ok();
}

std::string ErrnoText(int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  return ::strerror_r(err, buf, sizeof buf);
}

ErrorKind KindOfErrno(int err) {
  switch (err) {
    // 0 is no error at all, so it gets no specific kind.
    case 0:
      return ErrorKind::kOther;
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return ErrorKind::kMissing;
    case EACCES:
    case EPERM:
    case EROFS:
      return ErrorKind::kNoPermission;
    case EBUSY:
    case EAGAIN:
    case ENOBUFS:
      return ErrorKind::kBusy;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ErrorKind::kNoSpace;
    case EEXIST:
      return ErrorKind::kExists;
    case EINVAL:
      return ErrorKind::kInvalid;
    case EIO:
      return ErrorKind::kIo;
    default:
      return ErrorKind::kOther;
  }
}

Status PosixError(const std::string& context, int err) {
  std::string text = ErrnoText(err);
  // The message is "context: text" and the reason is the text alone. For example, context "write
  // standard output" gives "write standard output: " followed by strerror's words.
  std::string message = context + ": " + text;
  return Status::Error(std::move(message), std::move(text), KindOfErrno(err), err);
}

Status PosixError(std::string message, std::string reason, int err) {
  return Status::Error(std::move(message), std::move(reason), KindOfErrno(err), err);
}

std::string KindOfFile(unsigned int mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  // stat() follows links, so only a mode taken from lstat() reaches this case.
  if (S_ISLNK(mode)) return "a symbolic link";
  return "no file";
}

Status EventFd::Open() {
  // reset closes any doorbell held before. On failure eventfd returns -1, which reset stores,
  // leaving nothing held.
  fd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!fd_) return PosixError("eventfd", errno);
  return Status::Ok();
}

void EventFd::Signal() const {
  if (!fd_) return;
  const uint64_t one = 1;
  // The one failure possible is EAGAIN, when the counter is about to
  // overflow: the doorbell is rung already, which is all a Signal asks.
  [[maybe_unused]] const ssize_t n = ::write(fd_.get(), &one, sizeof one);
}

void EventFd::Drain() const {
  if (!fd_) return;
  uint64_t count = 0;
  // One read resets the counter to zero. EAGAIN: it was zero already.
  [[maybe_unused]] const ssize_t n = ::read(fd_.get(), &count, sizeof count);
}

Status SignalFd::Open(std::initializer_list<int> numbers) {
  Close();
  const std::vector<int> wanted(numbers);
  const sigset_t set = SetOf(wanted);
  sigset_t before;
  // Blocked first: one that arrives between the two calls then waits for the
  // signalfd instead of taking its default action.
  if (const int err = ::pthread_sigmask(SIG_BLOCK, &set, &before); err != 0) {
    return PosixError("block signals", err);
  }
  // -1 asks for a new descriptor rather than a new set on an existing one.
  fd_.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!fd_) {
    // errno is kept before the mask is restored, so the Status reports signalfd's failure.
    const int err = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return PosixError("signalfd", err);
  }
  signals_ = wanted;
  return Status::Ok();
}

std::optional<int> SignalFd::Read() const {
  if (!fd_) return std::nullopt;
  struct signalfd_siginfo info;
  const ssize_t n = RetryOnEintr([&] { return ::read(fd_.get(), &info, sizeof info); });
  // The descriptor is non-blocking, so with no signal waiting, read fails with EAGAIN. That case,
  // like a short read, gives nullopt.
  if (n != static_cast<ssize_t>(sizeof info)) return std::nullopt;
  return static_cast<int>(info.ssi_signo);
}

void SignalFd::Close() {
  if (!fd_) return;
  // The descriptor goes first while the signals are still blocked, so none of them acts while the
  // pending ones are taken off.
  fd_.reset();
  const sigset_t set = SetOf(signals_);
  const struct timespec now = {0, 0};
  // A zero timeout makes sigtimedwait poll: it returns a signal number while one of the set is
  // pending, and -1 once none is.
  while (::sigtimedwait(&set, nullptr, &now) > 0) {
  }
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  signals_.clear();
}

}  // namespace portlark
