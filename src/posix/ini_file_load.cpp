// Loading an IniFile from disk: the OS half of ini_file.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "core/ini_file.h"
#include "posix/fd.h"

namespace portlark {
namespace {

// Feeds what it can read of `path` to `builder`, a buffer at a time, so that
// a large file never sits in memory whole. After a failure the builder has
// had whatever was read before it.
Status FeedFile(const std::string& path, IniFile::Builder* builder) {
  // Anything but a regular file is refused before it is opened: opening a
  // serial device would change its modem lines. fstat below still guards the
  // read against a file swapped in between.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return Status::Error(path + " is not a regular file");
  }
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer,
  // and start-up must never stall on a wrong file.
  const UniqueFd file(RetryOnEintr(
      [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }));
  if (!file) return Status::FromErrno("open " + path, errno);
  const int fd = file.get();

  if (::fstat(fd, &st) != 0) return Status::FromErrno("stat " + path, errno);
  // A folder, a FIFO, a device or a socket is no settings file (/dev/zero
  // would never end).
  if (!S_ISREG(st.st_mode)) return Status::Error(path + " is not a regular file");

  // Read until the end rather than st_size bytes: files under /proc report
  // 0, and a file may change while it is read.
  std::vector<char> buffer(size_t{1} << 20);
  size_t total = 0;
  while (total < IniFile::kMaxFileBytes) {
    const size_t want = std::min(buffer.size(), IniFile::kMaxFileBytes - total);
    const ssize_t n = RetryOnEintr([&] { return ::read(fd, buffer.data(), want); });
    if (n < 0) return Status::FromErrno("read " + path, errno);
    if (n == 0) break;
    builder->Feed(std::string_view(buffer.data(), static_cast<size_t>(n)));
    total += static_cast<size_t>(n);
  }
  return Status::Ok();
}

}  // namespace

IniFile IniFile::Load(const std::string& path, const Scope& scope, Status* status) {
  Builder builder(scope);
  const Status read = FeedFile(path, &builder);
  if (status != nullptr) *status = read;
  return builder.Finish();
}

}  // namespace portlark
