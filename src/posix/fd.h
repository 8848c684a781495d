// The few things every POSIX call site here needs: a descriptor that closes
// itself, the retry of a call interrupted by a signal, a write that takes
// short writes in its stride, and errno as text.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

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

// strerror's text for `err`, thread-safe.
std::string ErrnoText(int err);

}  // namespace portlark
