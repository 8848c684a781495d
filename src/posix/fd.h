// The few things every POSIX call site here needs: a descriptor that closes
// itself, the retry of a call interrupted by a signal, a write that takes
// short writes in its stride, errno as text, and the two descriptors an event
// loop waits on beside its real work (a doorbell rung from other threads,
// and signals taken as data).
//
// How it works
// ------------
// Each class owns one descriptor and closes it in its destructor; none can
// be copied. EventFd is an eventfd(2) used as a doorbell: any thread rings
// it, the thread that polls it sees it readable until it drains it. SignalFd
// blocks a set of signals and reads them from a signalfd(2), so that a
// signal arrives as data in the loop instead of interrupting whatever the
// program was doing (a write to the log half done).
//
// Contracts
// ---------
// UniqueFd::reset      closes what was held (never retried, see below) and
//                      takes the new one; returns close()'s result.
// WriteAll             all of `data` or a Status; *written is right either way.
// ReadUpTo             up to `limit` bytes, fewer only at the end, or a Status.
// EventFd::Open        success: a fresh doorbell, not rung. Failure: Status
//                      from eventfd(2); nothing held, Signal and Drain then do
//                      nothing and fd() is -1. Any doorbell held before is
//                      closed either way.
// EventFd::Signal      thread-safe, never blocks; fd() stays readable until
//                      the next Drain.
// EventFd::Drain       fd() is not readable again until the next Signal.
// SignalFd::Open       success: the signals `numbers` are blocked in the
//                      calling thread (and in every thread it starts later)
//                      and wait in fd().
//                      Failure: Status from the failing call; the signals
//                      keep their old disposition and block state, nothing is
//                      held. A set held before is closed first (Close).
// SignalFd::Close      the descriptor is closed, signals still pending are
//                      taken off (once unblocked, their default action would
//                      end the process just after a clean exit), and the set
//                      is unblocked in the calling thread. Nothing when closed.
#pragma once

#include <cerrno>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/status.h"

namespace portlark {

// Owns a descriptor; closes it on destruction. close() is never retried on
// EINTR: Linux has released the descriptor by then, and a retry could close
// one that another thread has just been given.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held (if any) and takes `fd`; returns close()'s
  // result, 0 when nothing was held.
  int reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Calls `call` again for as long as it fails with EINTR.
template <typename F>
auto RetryOnEintr(F call) -> decltype(call()) {
  decltype(call()) r;
  do {
    r = call();
  } while (r < 0 && errno == EINTR);
  return r;
}

// Writes all of `data` to `fd`, across short writes and interrupted calls.
// `*written` (may be null) says how many bytes went out, also on failure;
// `what` names the file in the failure's text.
Status WriteAll(int fd, std::string_view data, const std::string& what, size_t* written = nullptr);

// Reads from `fd` until its end or until `limit` bytes are in *bytes (which
// then holds what was read), across short reads and interrupted calls.
// `what` names the file in the failure's text.
Status ReadUpTo(int fd, size_t limit, const std::string& what, std::string* bytes);

// strerror's text for `err`, thread-safe: the one place errno becomes words.
std::string ErrnoText(int err);

// The kind the logic decides by, for the system's error number `err`.
ErrorKind KindOfErrno(int err);

// A failure of a system call, made where the call failed: "context: text",
// its kind from `err`, and `err` kept as the code. The second form takes
// the whole message and the reason as they are.
Status PosixError(const std::string& context, int err);
Status PosixError(std::string message, std::string reason, int err);

// What kind of file `mode` (st_mode) is, in words for a message: "a regular
// file", "a folder", "a FIFO", "a device", "a socket", "a symbolic link".
std::string KindOfFile(unsigned int mode);

// A doorbell between threads: an eventfd, non-blocking and close-on-exec.
class EventFd final {
 public:
  EventFd() = default;  // no descriptor until Open
  EventFd(const EventFd&) = delete;
  EventFd& operator=(const EventFd&) = delete;

  Status Open();
  int fd() const { return fd_.get(); }  // poll for POLLIN; -1 when not open
  void Signal() const;
  void Drain() const;

 private:
  UniqueFd fd_;
};

// Signals taken from their default action and read as data: a signalfd,
// non-blocking and close-on-exec. Open before any other thread starts: a
// thread that does not block the signals would still take them the old way.
class SignalFd final {
 public:
  SignalFd() = default;  // no descriptor until Open
  ~SignalFd() { Close(); }
  SignalFd(const SignalFd&) = delete;
  SignalFd& operator=(const SignalFd&) = delete;

  Status Open(std::initializer_list<int> numbers);
  int fd() const { return fd_.get(); }  // poll for POLLIN; -1 when not open
  // The next signal waiting, in the order they came; nullopt when none is.
  std::optional<int> Read() const;
  void Close();

 private:
  UniqueFd fd_;
  std::vector<int> signals_;  // the set blocked by Open
};

}  // namespace portlark
