#include "posix/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <utility>

#include "posix/app_dir.h"
#include "posix/fd.h"
#include "posix/lock_holder.h"

namespace portlark {

struct PosixFileSystem::Outputs {
  struct Entry {
    uint64_t key = 0;
    Identity id;
    std::string path;  // the name it was opened or written under
    std::string what;  // "the log capture.log"
    bool open = true;  // a log closed since is still listed: see Find
  };

  uint64_t Add(const Identity& id, std::string path, std::string what) {
    entries.push_back({++last_key, id, std::move(path), std::move(what)});
    return last_key;
  }
  void Set(uint64_t key, const Identity& id) {
    for (Entry& e : entries) {
      if (e.key == key) e.id = id;
    }
  }
  void Close(uint64_t key) {
    for (Entry& e : entries) {
      if (e.key == key) e.open = false;
    }
  }
  // Another output's entry for the file `id`, other than `except`'s. A log
  // that was closed still counts while its file is at its name: at exit a
  // log that waited makes one more attempt, after the other log has closed,
  // and must not then find the other's file free. Only the same log opened
  // again under the same name (`reopening`, a log's name; empty: none) is
  // let in. A closed log's file that has gone from its name is forgotten:
  // its inode may be given to a new file.
  const Entry* Find(const Identity& id, uint64_t except, const std::string& reopening) {
    std::erase_if(entries, [](const Entry& e) {
      struct stat now;
      return !e.open && (::stat(e.path.c_str(), &now) != 0 || IdentityOf(now) != e.id);
    });
    for (const Entry& e : entries) {
      if (e.id != id || e.key == except || e.id == Identity{}) continue;
      if (!e.open && !reopening.empty() && e.path == reopening) continue;
      return &e;
    }
    return nullptr;
  }
  // Whether an output has the file `id` open now (a log, or the last-line
  // file as last written).
  bool IsOpen(const Identity& id) const {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const Entry& e) { return e.open && e.id == id && e.id != Identity{}; });
  }
  // The log at `path` is open again: its closed entries give way.
  void Reopened(const Identity& id, const std::string& path) {
    std::erase_if(entries, [&](const Entry& e) { return !e.open && e.id == id && e.path == path; });
  }

  std::vector<Entry> entries;
  uint64_t last_key = 0;
};

namespace {

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  return RetryOnEintr([&] { return ::open(path, flags, mode); });
}

// The folder a file name lies in, for stat: "." for a bare name.
std::string FolderToLookAt(const std::string& path) {
  std::string folder = FolderOf(path);
  return folder.empty() ? "." : folder;
}

// The start of the name of a temporary file for `path`: in the target's own
// folder, so the rename never crosses file systems, hidden, and shortened so
// that a long target name still leaves room for the suffix within NAME_MAX.
std::string TempStem(const std::string& path, int64_t pid) {
  const std::string folder = FolderOf(path);
  return folder + "." + path.substr(folder.size(), 64) + "." + std::to_string(pid) + "-";
}

bool IsShared(const struct stat& folder) {
  return S_ISDIR(folder.st_mode) && (folder.st_mode & S_ISVTX) != 0 &&
         (folder.st_mode & S_IWOTH) != 0;
}

// A refusal by one of the rules, said with the name: "open x.log: is the
// settings file ...". EPERM: the system would allow it, Portlark does not.
Status Refused(const std::string& action, const std::string& reason) {
  return Status::Error(action + ": " + reason, reason, ErrorKind::kRefused, EPERM);
}

}  // namespace

// The kernel's may_follow_link and may_create_in_sticky, whatever the
// sysctls say: in a sticky folder that every user may write into, only the
// entry's owner or the folder's owner is trusted with it.
std::string SharedFolderRefusal(const struct stat& folder, const struct stat& entry, uid_t user) {
  if (!IsShared(folder) || entry.st_uid == user || entry.st_uid == folder.st_uid) return {};
  return std::string(S_ISLNK(entry.st_mode) ? "is another user's symbolic link"
                                            : "belongs to another user") +
         " in a shared folder (sticky, writable by all)";
}

namespace {

class PosixLogFile final : public WritableFile {
 public:
  PosixLogFile(UniqueFd fd, std::string path, const struct stat& st, FileSyncer& syncer,
               std::function<void()> release)
      : fd_(std::move(fd)),
        syncer_(syncer),
        path_(std::move(path)),
        dev_(st.st_dev),
        ino_(st.st_ino),
        empty_at_open_(st.st_size == 0),
        release_(std::move(release)) {}
  PosixLogFile(const PosixLogFile&) = delete;
  PosixLogFile& operator=(const PosixLogFile&) = delete;
  // The logs close their files themselves and report what that says; this
  // is only for a file dropped on a path that already failed.
  ~PosixLogFile() override { (void)Close(); }

  Status Append(std::string_view data) override {
    if (!fd_) return PosixError("write " + path_, EBADF);
    size_t written = 0;
    Status s = WriteAll(fd_.get(), data, path_, &written);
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

  void RequestSync() override {
    if (!fd_) return;
    if (!sync_target_ && !sync_unavailable_) {
      sync_target_ = syncer_.Watch(fd_.get(), path_);
      sync_unavailable_ = !sync_target_;  // said once by Watch; not tried every second
    }
    syncer_.Request(sync_target_);
  }

  // The log's own descriptor is open for appending only; the head is read
  // through a second one, opened by name and checked to be the same file.
  Status ReadHead(size_t size, std::string* head) const override {
    head->clear();
    UniqueFd fd(OpenRetrying(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return PosixError("open " + path_, errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return PosixError("stat " + path_, errno);
    if (st.st_dev != dev_ || st.st_ino != ino_) {
      return Status::Error("read " + path_ + ": another file is at its name now",
                           "another file is at its name now", ErrorKind::kMissing);
    }
    // A fresh descriptor reads from the start.
    Status read = ReadUpTo(fd.get(), size, path_, head);
    if (!read.ok()) head->clear();
    return read;
  }

  Status Close() override {
    if (!fd_) return Status::Ok();
    // No longer Portlark's: another output may have the file now.
    if (release_) std::exchange(release_, nullptr)();
    if (sync_target_) {
      // The syncer's duplicate shares the lock and may outlive this close
      // by a sync: the lock goes now, so the file can be opened again at
      // once (a pause and resume, a rotation back to the same name).
      (void)::flock(fd_.get(), LOCK_UN);
      sync_target_.reset();
    }
    // close() releases the flock too. EINTR is no failure: Linux has released
    // the descriptor by then, and the data went out with the writes.
    if (fd_.reset() != 0 && errno != EINTR) return PosixError("close " + path_, errno);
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
    const int fd = fd_.get();
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    struct stat st;
    if (end < static_cast<off_t>(count) || ::fstat(fd, &st) != 0 || st.st_size != end) return;
    (void)RetryOnEintr([&] { return ::ftruncate(fd, end - static_cast<off_t>(count)); });
  }

  UniqueFd fd_;
  FileSyncer& syncer_;
  std::shared_ptr<FileSyncer::Target> sync_target_;  // made with the first sync asked for
  bool sync_unavailable_ = false;
  std::string path_;
  dev_t dev_;
  ino_t ino_;
  bool empty_at_open_;
  std::function<void()> release_;  // takes the file off the outputs' list
};

}  // namespace

PosixFileSystem::PosixFileSystem(Journal* journal, FileSyncer::SyncCall sync)
    : pid_(static_cast<int64_t>(::getpid())),
      outputs_(std::make_unique<Outputs>()),
      syncer_(journal, std::move(sync)) {}

PosixFileSystem::~PosixFileSystem() = default;

void PosixFileSystem::NeverWrite(std::string path, std::string what) {
  Protected p{std::move(path), std::move(what), std::nullopt};
  struct stat st;
  if (::stat(p.path.c_str(), &st) == 0) p.at_start = IdentityOf(st);
  protected_.push_back(std::move(p));
}

std::string PosixFileSystem::Conflict(const Identity& id, uint64_t key,
                                      const std::string& reopening) {
  if (std::string why = ProtectedReason(id); !why.empty()) return why;
  if (const Outputs::Entry* other = outputs_->Find(id, key, reopening)) {
    return "is the same file as " + other->what + ": each output needs a file of its own";
  }
  return {};
}

Status PosixFileSystem::OpenLog(const std::string& path, std::unique_ptr<WritableFile>* file) {
  file->reset();
  if (path.empty()) return PosixError("open the capture log", ENOENT);
  const char* p = path.c_str();
  // O_NONBLOCK only so that a FIFO at `path` cannot hang the open; it is
  // refused just below, and cleared for the regular file.
  constexpr int kAppend = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  // In a shared folder a link at the name is looked at before it is followed
  // (O_NOFOLLOW makes the open fail with ELOOP on one).
  struct stat folder;
  const bool shared = ::stat(FolderToLookAt(path).c_str(), &folder) == 0 && IsShared(folder);
  int no_follow = shared ? O_NOFOLLOW : 0;
  int fd = -1;
  int err = 0;
  // Create exclusively when missing; if another process creates it between
  // the two calls, continue its file instead. A dangling symbolic link makes
  // both calls fail for ever, hence the bound.
  for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
    fd = OpenRetrying(p, kAppend | no_follow);
    if (fd >= 0) break;
    err = errno;
    if (err == ELOOP && no_follow != 0) {
      struct stat link;
      if (::lstat(p, &link) == 0 && S_ISLNK(link.st_mode)) {
        const std::string why = SharedFolderRefusal(folder, link, ::geteuid());
        if (!why.empty()) return Refused("open " + path, why + ": not followed");
        // Its owner's or the folder owner's: in a sticky folder nobody else
        // can remove it or put another in its place, so the open that
        // follows it now follows this very link.
        no_follow = 0;
      }
      continue;
    }
    if (err != ENOENT) break;
    fd = OpenRetrying(p, kAppend | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) break;
    err = errno;
    if (err != EEXIST) break;
  }
  if (fd < 0) return PosixError("open " + path, err);
  UniqueFd owned(fd);

  struct stat st;
  if (::fstat(fd, &st) != 0) return PosixError("stat " + path, errno);
  if (!S_ISREG(st.st_mode)) {
    return Status::Error("open " + path + ": not a regular file", "not a regular file",
                         ErrorKind::kRefused, EINVAL);
  }
  // Opened at the name itself (a link was not followed): the file there must
  // be one the user may trust too. (A followed link was its owner's choice.)
  if (shared && no_follow != 0) {
    if (const std::string why = SharedFolderRefusal(folder, st, ::geteuid()); !why.empty()) {
      return Refused("open " + path, why + ": not written");
    }
  }
  if (const std::string why = Conflict(IdentityOf(st), 0, path); !why.empty()) {
    return Refused("open " + path, why);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return PosixError("fcntl " + path, errno);
  }
  if (RetryOnEintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    err = errno;
    if (err != EWOULDBLOCK) return PosixError("lock " + path, err);
    const std::string reason = FlockHeldReason(st.st_dev, st.st_ino);
    return PosixError("lock " + path + ": " + reason, reason, err);
  }
  outputs_->Reopened(IdentityOf(st), path);
  const uint64_t key = outputs_->Add(IdentityOf(st), path, "the log " + path);
  *file = std::make_unique<PosixLogFile>(std::move(owned), path, st, syncer_,
                                         [outputs = outputs_.get(), key] { outputs->Close(key); });
  return Status::Ok();
}

// No fsync: readers poll this file hundreds of times a second and what they
// need is the rename's atomicity, which holds without it. After a power cut
// the file may be empty or hold an older line; the next line repairs it, and
// waiting for the disk on every line would stall arrivals.
Status PosixFileSystem::ReplaceFile(const std::string& path, std::string_view content) {
  if (path.empty() || path.back() == '/') return PosixError("replace " + path, EISDIR);
  LastLineFile& last = last_line_files_[path];
  if (last.key == 0) {
    last.key = outputs_->Add(Identity{}, path, "the last-line file " + path);
    // Worked out once: this runs for every line of a fast instrument.
    last.temp_stem = TempStem(path, pid_);
    last.folder = FolderToLookAt(path);
  }

  // Looked at before anything is written: what must not be replaced costs
  // no temporary file.
  struct stat target;
  bool there = false;
  if (Status s = LookAtTarget(path, last, &target, &there); !s.ok()) return s;

  // Created exclusively (never through a symbolic link someone left there)
  // with the mode a new file gets from the umask: mkostemp would make it
  // 0600 and cost a chmod on every line.
  std::string tmp;
  UniqueFd file;
  for (int attempt = 0; attempt < 100 && !file; ++attempt) {
    tmp = last.temp_stem + std::to_string(++temp_serial_);
    file.reset(OpenRetrying(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644));
    if (!file && errno != EEXIST) break;
  }
  if (!file) return PosixError("create a temporary file for " + path, errno);

  Status s = WriteAll(file.get(), content, tmp);
  struct stat written;
  if (s.ok() && ::fstat(file.get(), &written) != 0) s = PosixError("stat " + tmp, errno);
  // A network file system may report a failed write only here.
  if (file.reset() != 0 && errno != EINTR && s.ok()) s = PosixError("close " + tmp, errno);
  // Something put at the name between the look and the rename is looked at
  // in turn; a name that keeps changing is left for the next line.
  for (int attempt = 0; s.ok(); ++attempt) {
    bool changed = false;
    s = SwapIn(tmp, path, there ? &target : nullptr, &changed);
    if (!changed || attempt == 2) break;
    s = LookAtTarget(path, last, &target, &there);
  }
  if (!s.ok()) {
    ::unlink(tmp.c_str());
    return s;
  }
  outputs_->Set(last.key, IdentityOf(written));
  last.written = IdentityOf(written);
  return Status::Ok();
}

Status PosixFileSystem::LookAtTarget(const std::string& path, const LastLineFile& file,
                                     struct stat* target, bool* there) {
  *there = false;
  if (::lstat(path.c_str(), target) != 0) {
    // Nothing there is fine; a missing folder fails the temporary file.
    if (errno == ENOENT) return Status::Ok();
    return PosixError("replace " + path, errno);
  }
  *there = true;
  // The very file this put there (created exclusively, so nobody else's):
  // the rules below held for it then and hold now. Skipping them saves four
  // system calls of a dozen on every replacement of a fast instrument.
  if (S_ISREG(target->st_mode) && file.written == IdentityOf(*target)) return Status::Ok();
  if (!S_ISREG(target->st_mode) && !S_ISLNK(target->st_mode)) {
    return Refused("replace " + path,
                   "is not a regular file (" + KindOfFile(target->st_mode) + "): left alone");
  }
  struct stat folder;
  if (::stat(file.folder.c_str(), &folder) == 0) {
    if (const std::string why = SharedFolderRefusal(folder, *target, ::geteuid()); !why.empty()) {
      return Refused("replace " + path, why + ": not replaced");
    }
  }
  if (S_ISREG(target->st_mode)) {
    if (const std::string why = Conflict(IdentityOf(*target), file.key, ""); !why.empty()) {
      return Refused("replace " + path, why);
    }
  }
  return Status::Ok();
}

// A plain rename over the old file costs disk I/O on every line on ext4: its
// auto_da_alloc rule writes the new file's data out at once, inside the
// rename, and freeing the old file's blocks may wait for a discard. A line a
// millisecond then stalls on the disk. Exchanging the two names is just as
// atomic for a reader, and the old file, unlinked at once, is gone before it
// ever has blocks on the disk. The exchange also shows what was replaced,
// which must be what was looked at (see the header).
Status PosixFileSystem::SwapIn(const std::string& tmp, const std::string& path,
                               const struct stat* expected, bool* changed) {
  *changed = false;
  const auto unsupported = [](int err) {
    return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;
  };
  if (expected == nullptr && noreplace_works_) {
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
      return Status::Ok();
    }
    const int err = errno;
    *changed = err == EEXIST;
    if (!unsupported(err)) return PosixError("rename " + tmp + " to " + path, err);
    noreplace_works_ = false;
  }
  if (expected != nullptr && exchange_works_) {
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
      struct stat out;
      const bool same = ::lstat(tmp.c_str(), &out) == 0 && IdentityOf(out) == IdentityOf(*expected);
      if (same && ::unlink(tmp.c_str()) == 0) return Status::Ok();
      const int err = errno;
      // Not what was looked at, or it cannot be removed: back where it was.
      if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) {
        return PosixError("put back " + path, errno);
      }
      *changed = !same;
      return same ? PosixError("replace " + path, err)
                  : PosixError("replace " + path + ": changed while it was replaced",
                               "changed while it was replaced", EAGAIN);
    }
    const int err = errno;
    // Gone since the look: a plain rename would now be fine, after a look.
    *changed = err == ENOENT;
    if (!unsupported(err)) return PosixError("rename " + tmp + " to " + path, err);
    exchange_works_ = false;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    return PosixError("rename " + tmp + " to " + path, errno);
  }
  return Status::Ok();
}

namespace {

class PosixReadableFile final : public ReadableFile {
 public:
  PosixReadableFile(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  Status Size(int64_t* size) const override {
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) return PosixError("stat " + path_, errno);
    *size = static_cast<int64_t>(st.st_size);
    return Status::Ok();
  }

  Status ReadAt(int64_t offset, size_t count, std::string* bytes) const override {
    bytes->resize(count);
    size_t got = 0;
    while (got < count) {
      const ssize_t n = RetryOnEintr([&] {
        return ::pread(fd_.get(), bytes->data() + got, count - got,
                       static_cast<off_t>(offset + static_cast<int64_t>(got)));
      });
      if (n < 0) {
        bytes->clear();
        return PosixError("read " + path_, errno);
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    bytes->resize(got);
    return Status::Ok();
  }

 private:
  UniqueFd fd_;
  std::string path_;
};

}  // namespace

std::string PosixFileSystem::ProtectedReason(const Identity& id) const {
  for (const Protected& p : protected_) {
    struct stat now;
    if ((p.at_start && *p.at_start == id) ||
        (::stat(p.path.c_str(), &now) == 0 && IdentityOf(now) == id)) {
      return "is " + p.what + ", which Portlark never writes";
    }
  }
  return {};
}

namespace {

// The rules of ReadWhole but for the protected files.
Status OpenCheckedToRead(const std::string& path, FileSystem::Owner owner, UniqueFd* fd,
                         struct stat* st) {
  struct stat folder;
  const bool shared = ::stat(FolderToLookAt(path).c_str(), &folder) == 0 && IsShared(folder);
  // A memo of Portlark's own is never reached through a link: whoever could
  // place one could make Portlark read, and publish, a file of theirs. In a
  // shared folder any link is looked at first, as for the logs.
  const bool own = owner == FileSystem::Owner::kPortlark;
  int no_follow = own || shared ? O_NOFOLLOW : 0;
  // O_NONBLOCK: a FIFO at the name opens at once, and is refused below.
  constexpr int kRead = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  fd->reset(OpenRetrying(path.c_str(), kRead | no_follow));
  if (!*fd && errno == ELOOP && no_follow != 0) {
    struct stat link;
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      if (own) return Refused("read " + path, "is a symbolic link: not read");
      if (const std::string why = SharedFolderRefusal(folder, link, ::geteuid()); !why.empty()) {
        return Refused("read " + path, why + ": not followed");
      }
      no_follow = 0;
      fd->reset(OpenRetrying(path.c_str(), kRead));
    } else {
      errno = ELOOP;
    }
  }
  if (!*fd) return PosixError("read " + path, errno);
  if (::fstat(fd->get(), st) != 0) return PosixError("stat " + path, errno);
  if (!S_ISREG(st->st_mode)) {
    return Refused("read " + path, "is not a regular file (" + KindOfFile(st->st_mode) + ")");
  }
  if (own && st->st_uid != ::geteuid()) {
    return Refused("read " + path, "belongs to another user: not Portlark's own");
  }
  if (shared && no_follow != 0) {
    if (const std::string why = SharedFolderRefusal(folder, *st, ::geteuid()); !why.empty()) {
      return Refused("read " + path, why + ": not read");
    }
  }
  return Status::Ok();
}

// Reads what `fd` (opened by OpenCheckedToRead, `st` its fstat) holds, up to `limit`.
Status ReadOpened(const std::string& path, int fd, const struct stat& st, size_t limit,
                  std::string* content) {
  const std::string too_large = "is larger than " + std::to_string(limit) + " bytes: not read";
  if (st.st_size > static_cast<off_t>(limit)) return Refused("read " + path, too_large);
  // One byte more than allowed tells a file that grew since the look.
  Status read = ReadUpTo(fd, limit + 1, path, content);
  if (read.ok() && content->size() > limit) read = Refused("read " + path, too_large);
  if (!read.ok()) content->clear();
  return read;
}

}  // namespace

Status ReadNamedFile(const std::string& path, size_t limit, std::string* content) {
  content->clear();
  UniqueFd fd;
  struct stat st;
  if (Status s = OpenCheckedToRead(path, FileSystem::Owner::kAnyone, &fd, &st); !s.ok()) return s;
  return ReadOpened(path, fd.get(), st, limit, content);
}

Status PosixFileSystem::OpenToRead(const std::string& path, Owner owner, UniqueFd* fd,
                                   struct stat* st) const {
  if (Status s = OpenCheckedToRead(path, owner, fd, st); !s.ok()) return s;
  // A memo's content is trusted: the settings file is never one.
  if (owner == Owner::kPortlark) {
    if (const std::string why = ProtectedReason(IdentityOf(*st)); !why.empty()) {
      return Refused("read " + path, why);
    }
  }
  return Status::Ok();
}

Status PosixFileSystem::ReadWhole(const std::string& path, size_t limit, Owner owner,
                                  std::string* content) {
  content->clear();
  UniqueFd fd;
  struct stat st;
  if (Status s = OpenToRead(path, owner, &fd, &st); !s.ok()) return s;
  return ReadOpened(path, fd.get(), st, limit, content);
}

Status PosixFileSystem::OpenForReading(const std::string& path,
                                       std::unique_ptr<ReadableFile>* file) {
  file->reset();
  UniqueFd fd;
  struct stat st;
  if (Status s = OpenToRead(path, Owner::kAnyone, &fd, &st); !s.ok()) return s;
  *file = std::make_unique<PosixReadableFile>(std::move(fd), path);
  return Status::Ok();
}

std::string PosixFileSystem::NotAStateFile(const struct stat& entry) const {
  if (!S_ISREG(entry.st_mode)) return "is not a regular file (" + KindOfFile(entry.st_mode) + ")";
  if (entry.st_uid != ::geteuid()) return "belongs to another user: not Portlark's own";
  return ProtectedReason(IdentityOf(entry));
}

Status PosixFileSystem::WriteStateFile(const std::string& path, std::string_view content) {
  struct stat there;
  if (::lstat(path.c_str(), &there) == 0) {
    if (const std::string why = NotAStateFile(there); !why.empty()) {
      return Refused("replace " + path, why + ": left alone");
    }
  } else if (errno != ENOENT) {
    return PosixError("replace " + path, errno);
  }
  // Beside it, so that the rename is one step on one file system; created
  // exclusively, never through a link someone left at the name.
  const std::string tmp = TempStem(path, pid_) + "s" + std::to_string(++state_serial_);
  UniqueFd file(
      OpenRetrying(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644));
  if (!file) return PosixError("create " + tmp, errno);
  Status s = WriteAll(file.get(), content, tmp);
  if (file.reset() != 0 && errno != EINTR && s.ok()) s = PosixError("close " + tmp, errno);
  if (s.ok() && ::rename(tmp.c_str(), path.c_str()) != 0) {
    s = PosixError("rename " + tmp + " to " + path, errno);
  }
  if (!s.ok()) ::unlink(tmp.c_str());
  return s;
}

Status PosixFileSystem::RemoveStateFile(const std::string& path) {
  struct stat there;
  if (::lstat(path.c_str(), &there) != 0) {
    return errno == ENOENT ? Status::Ok() : PosixError("remove " + path, errno);
  }
  if (const std::string why = NotAStateFile(there); !why.empty()) {
    return Refused("remove " + path, why + ": left alone");
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return PosixError("remove " + path, errno);
  }
  return Status::Ok();
}

Status PosixFileSystem::ListFolder(const std::string& folder, size_t limit,
                                   std::vector<std::string>* names, bool* more) {
  names->clear();
  *more = false;
  const std::string at = folder.empty() ? std::string(".") : folder;
  UniqueFd fd(OpenRetrying(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
  if (!fd) return PosixError("list " + at, errno);
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd.get()), ::closedir);
  if (!dir) return PosixError("list " + at, errno);
  fd.release();  // the DIR has it now
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno == 0) break;
      const int err = errno;
      names->clear();
      return PosixError("list " + at, err);
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (names->size() == limit) {
      *more = true;
      break;
    }
    names->emplace_back(name);
  }
  return Status::Ok();
}

// The entry is looked at and removed through one descriptor of its folder,
// so both steps reach the same folder however its path is changed
// meanwhile, and neither follows a link at the name: unlinkat removes a
// link itself, never what it points to. Between the look and the removal
// someone who may write into the folder can put something else at the
// name; but that someone could as well remove the name, and in a shared
// (sticky) folder the kernel lets Portlark remove only its own entries.
Status PosixFileSystem::RemoveOldLog(const std::string& path) {
  const std::string folder = FolderToLookAt(path);
  const std::string name = path.substr(FolderOf(path).size());
  if (name.empty() || name == "." || name == "..") {
    return Refused("remove " + path, "names no file in a folder");
  }
  const UniqueFd dir(OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
  if (!dir) return PosixError("remove " + path, errno);
  struct stat there;
  if (::fstatat(dir.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
    return PosixError("remove " + path, errno);
  }
  std::string why = NotAStateFile(there);
  if (why.empty() && outputs_->IsOpen(IdentityOf(there))) why = "is open as Portlark's output";
  if (!why.empty()) return Refused("remove " + path, why);
  if (::unlinkat(dir.get(), name.c_str(), 0) != 0) return PosixError("remove " + path, errno);
  return Status::Ok();
}

Status PosixFileSystem::CreateNewFile(const std::string& path, std::string_view content) {
  UniqueFd file(OpenRetrying(
      path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644));
  if (!file) return errno == EEXIST ? Status::Ok() : PosixError("create " + path, errno);
  Status s = WriteAll(file.get(), content, path);
  if (file.reset() != 0 && errno != EINTR && s.ok()) s = PosixError("close " + path, errno);
  // Half a file would be taken for the whole next time: none at all instead.
  if (!s.ok()) ::unlink(path.c_str());
  return s;
}

}  // namespace portlark
