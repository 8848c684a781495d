#include "posix/fd.h"

#include <string.h>
#include <unistd.h>

namespace portlark {

int UniqueFd::reset(int fd) {
  int r = 0;
  if (fd_ >= 0) r = ::close(fd_);
  fd_ = fd;
  return r;
}

Status WriteAll(int fd, std::string_view data, const std::string& what, size_t* written) {
  size_t done = 0;
  Status result;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // 0 for a non-empty write means no progress; an I/O error rather than
      // a loop for ever.
      result = Status::FromErrno("write " + what, n < 0 ? errno : EIO);
      break;
    }
  }
  if (written != nullptr) *written = done;
  return result;
}

std::string ErrnoText(int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  return ::strerror_r(err, buf, sizeof buf);
}

}  // namespace portlark
