#include "posix/program_folder.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "posix/stderr_journal.h"

namespace portlark {
namespace {

std::string CurrentDirectory() {
  std::vector<char> buf(PATH_MAX);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

}  // namespace

std::string FolderForMessages(const std::string& folder) {
  if (folder.empty()) return ".";  // no folder known: the current directory
  std::string shown = folder;
  while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
  return shown;
}

Status PrepareConfigFolder(const std::string& dir, std::string* folder) {
  std::string cwd;
  if (dir.empty() || dir[0] != '/') {
    cwd = CurrentDirectory();
    // The current directory may have been removed under us; a relative name
    // cannot be placed then.
    if (cwd.empty()) return PosixError(dir, errno != 0 ? errno : ENOENT);
  }
  return PrepareConfigFolder(dir, cwd, folder);
}

Status PrepareConfigFolder(const std::string& dir, const std::string& cwd, std::string* folder) {
  std::string path = dir;
  if (path.empty() || path[0] != '/') path = FolderForMessages(cwd) + "/" + path;
  path = FolderForMessages(path);
  // mkdir -p: each component in turn; those that exist already are passed,
  // and whether the whole is a folder is asked once at the end.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    const std::string part = path.substr(0, i);
    if (part.back() == '/') continue;  // "a//b"
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      return PosixError("cannot create " + part, errno);
    }
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return PosixError(path, errno);
  if (!S_ISDIR(st.st_mode)) return PosixError(path, ENOTDIR);
  *folder = path == "/" ? path : path + "/";
  return Status::Ok();
}

FolderLock::Result FolderLock::Lock(const std::string& folder) {
  fd_.reset();
  const std::string path = folder.empty() ? std::string(".") : folder;
  // O_RDONLY is enough for flock on Linux, and works on a folder we may not
  // write to (a shared, read-only set of settings).
  UniqueFd fd(
      RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!fd) return Result::kUnavailable;
  if (RetryOnEintr([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
    // NFS emulates flock with byte-range locks, which refuse a read-only
    // descriptor (EBADF); such a folder simply goes unguarded.
    return errno == EWOULDBLOCK ? Result::kInUse : Result::kUnavailable;
  }
  fd_ = std::move(fd);
  return Result::kLocked;
}

std::optional<std::string> ClaimProgramFolder(const std::optional<std::string>& config_dir,
                                              const std::function<std::string()>& default_folder,
                                              FolderLock* lock) {
  StderrJournal journal;
  std::string folder;
  if (config_dir) {
    const Status st = PrepareConfigFolder(*config_dir, &folder);
    if (!st.ok()) {
      journal.Note(st.message());
      return std::nullopt;
    }
  } else {
    folder = default_folder();
  }
  if (lock->Lock(folder) == FolderLock::Result::kInUse) {
    journal.Note(FolderForMessages(folder) + " is in use by another Portlark");
    return std::nullopt;
  }
  return folder;
}

}  // namespace portlark
