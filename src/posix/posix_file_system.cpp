#include "posix/posix_file_system.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "posix/fd.h"

namespace portlark {

namespace {

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  return RetryOnEintr([&] { return ::open(path, flags, mode); });
}

class PosixLogFile final : public WritableFile {
 public:
  PosixLogFile(int fd, std::string path, const struct stat& st)
      : fd_(fd),
        path_(std::move(path)),
        dev_(st.st_dev),
        ino_(st.st_ino),
        empty_at_open_(st.st_size == 0) {}
  PosixLogFile(const PosixLogFile&) = delete;
  PosixLogFile& operator=(const PosixLogFile&) = delete;
  ~PosixLogFile() override { (void)Close(); }

  Status Append(std::string_view data) override {
    if (fd_ < 0) return Status::FromErrno("write " + path_, EBADF);
    size_t written = 0;
    Status s = WriteAll(fd_, data, path_, &written);
    if (!s.ok() && written > 0) CutBack(written);
    return s;
  }

  // The name is looked up again (a stat a second), not watched with inotify:
  // one descriptor fewer, and it works the same on every file system.
  bool IsAt(const std::string& path) const override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    return st.st_dev == dev_ && st.st_ino == ino_;
  }

  bool WasEmptyAtOpen() const override { return empty_at_open_; }

  // The log's own descriptor is open for appending only; the head is read
  // through a second one, opened by name and checked to be the same file.
  Status ReadHead(size_t size, std::string* head) const override {
    head->clear();
    UniqueFd fd(OpenRetrying(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return Status::FromErrno("open " + path_, errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return Status::FromErrno("stat " + path_, errno);
    if (st.st_dev != dev_ || st.st_ino != ino_) {
      return Status::Error("read " + path_ + ": another file is at its name now",
                           "another file is at its name now", 0);
    }
    std::string bytes(size, '\0');
    size_t got = 0;
    while (got < size) {
      const ssize_t n = RetryOnEintr([&] {
        return ::pread(fd.get(), bytes.data() + got, size - got, static_cast<off_t>(got));
      });
      if (n < 0) return Status::FromErrno("read " + path_, errno);
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    *head = std::move(bytes);
    return Status::Ok();
  }

  Status Close() override {
    if (fd_ < 0) return Status::Ok();
    const int fd = fd_;
    fd_ = -1;
    // close() releases the flock too. It is not retried on EINTR: Linux has
    // released the descriptor by then, and a retry could close another one.
    if (::close(fd) != 0 && errno != EINTR) return Status::FromErrno("close " + path_, errno);
    return Status::Ok();
  }

 private:
  // Removes the `count` bytes that a failed Append left at the end. With
  // O_APPEND the offset sits just after our last byte; the cut is made only
  // when that is still the end of the file, so it can never take anyone
  // else's bytes. Shrinking a file needs no free space. Should the cut itself
  // fail, the piece stays and a retry writes it again: a doubled piece is
  // the lesser harm against losing it.
  void CutBack(size_t count) {
    const off_t end = ::lseek(fd_, 0, SEEK_CUR);
    struct stat st;
    if (end < static_cast<off_t>(count) || ::fstat(fd_, &st) != 0 || st.st_size != end) return;
    (void)RetryOnEintr([&] { return ::ftruncate(fd_, end - static_cast<off_t>(count)); });
  }

  int fd_;
  std::string path_;
  dev_t dev_;
  ino_t ino_;
  bool empty_at_open_;
};

}  // namespace

PosixFileSystem::PosixFileSystem() : pid_(static_cast<int64_t>(::getpid())) {}

Status PosixFileSystem::OpenLog(const std::string& path, std::unique_ptr<WritableFile>* file) {
  file->reset();
  if (path.empty()) return Status::FromErrno("open the capture log", ENOENT);
  const char* p = path.c_str();
  // O_NONBLOCK only so that a FIFO at `path` cannot hang the open; it is
  // refused just below, and cleared for the regular file.
  constexpr int kAppend = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = -1;
  int err = 0;
  // Create exclusively when missing; if another process creates it between
  // the two calls, continue its file instead. A dangling symbolic link makes
  // both calls fail for ever, hence the bound.
  for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
    fd = OpenRetrying(p, kAppend);
    if (fd >= 0) break;
    err = errno;
    if (err != ENOENT) break;
    fd = OpenRetrying(p, kAppend | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) break;
    err = errno;
    if (err != EEXIST) break;
  }
  if (fd < 0) return Status::FromErrno("open " + path, err);
  UniqueFd owned(fd);

  struct stat st;
  if (::fstat(fd, &st) != 0) return Status::FromErrno("stat " + path, errno);
  if (!S_ISREG(st.st_mode)) {
    return Status::Error("open " + path + ": not a regular file", "not a regular file", EINVAL);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Status::FromErrno("fcntl " + path, errno);
  }
  if (RetryOnEintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    return Status::FromErrno("lock " + path, errno);
  }
  *file = std::make_unique<PosixLogFile>(owned.release(), path, st);
  return Status::Ok();
}

// No fsync: readers poll this file hundreds of times a second and what they
// need is the rename's atomicity, which holds without it. After a power cut
// the file may be empty or hold an older line; the next line repairs it, and
// waiting for the disk on every line would stall arrivals.
Status PosixFileSystem::ReplaceFile(const std::string& path, std::string_view content) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return Status::FromErrno("replace " + path, EISDIR);

  // In the target's own folder, so the rename never crosses file systems. The
  // name is shortened so that a long target name still leaves room for the
  // suffix within NAME_MAX. Created exclusively (never through a symbolic
  // link someone left there) with the mode a new file gets from the umask:
  // mkostemp would make it 0600 and cost a chmod on every line.
  const std::string stem = folder + "." + name.substr(0, 64) + "." + std::to_string(pid_) + "-";
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = stem + std::to_string(++temp_serial_);
    fd = OpenRetrying(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Status::FromErrno("create a temporary file for " + path, errno);

  size_t written = 0;
  Status s = WriteAll(fd, content, tmp, &written);
  // A network file system may report a failed write only here.
  if (::close(fd) != 0 && errno != EINTR && s.ok()) s = Status::FromErrno("close " + tmp, errno);
  if (s.ok()) s = SwapIn(tmp, path);
  if (!s.ok()) ::unlink(tmp.c_str());
  return s;
}

// A plain rename over the old file costs disk I/O on every line on ext4: its
// auto_da_alloc rule writes the new file's data out at once, inside the
// rename, and freeing the old file's blocks may wait for a discard. A line a
// millisecond then stalls on the disk. Exchanging the two names is just as
// atomic for a reader, and the old file, unlinked at once, is gone before it
// ever has blocks on the disk.
Status PosixFileSystem::SwapIn(const std::string& tmp, const std::string& path) {
  if (exchange_works_ && !rename_only_) {
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
      if (::unlink(tmp.c_str()) == 0) return Status::Ok();
      const int err = errno;
      // A folder at `path` was swapped out: put it back. A plain rename
      // would have refused it, and so do we; the next lines rename, which
      // refuses without moving the folder away for a moment each time.
      rename_only_ = true;
      if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) {
        return Status::FromErrno("put back " + path, errno);
      }
      return Status::FromErrno("replace " + path, err);
    }
    // No file there yet (ENOENT) takes the plain rename below; a file system
    // that cannot exchange names says so once, and then renames for good.
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) exchange_works_ = false;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    return Status::FromErrno("rename " + tmp + " to " + path, errno);
  }
  rename_only_ = false;
  return Status::Ok();
}

}  // namespace portlark
