// The program folder named on the command line, and the lock that keeps two
// Portlarks out of one folder.
//
// Several Portlarks may record several instruments at once, each with a
// folder of its own (--config). Two in the same folder would read the same
// settings and fight over the same files, so each holds an exclusive flock
// on its folder for as long as it runs: the directory itself is locked, so
// nothing is ever written into the folder for it, and the kernel drops the
// lock when the process ends, however it ends.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/status.h"
#include "posix/fd.h"

namespace portlark {

// The folder given with --config, ready for use: made absolute against the
// current directory when relative (the current directory changes to it
// later, and the folder's name is used again after that), created with its
// parents when missing (mode 0755 before umask), ending in "/".
// Failure: a component cannot be created, or the name is not a folder; the
// Status names the folder and the system's reason, and *folder is unchanged.
Status PrepareConfigFolder(const std::string& dir, std::string* folder);

// The same, with the current directory passed in (for tests); `cwd` is
// absolute.
Status PrepareConfigFolder(const std::string& dir, const std::string& cwd, std::string* folder);

// How a folder is named to the user: without the trailing "/" ("/" stays;
// no folder at all, which means the current directory, is ".").
std::string FolderForMessages(const std::string& folder);

// An exclusive, non-blocking flock on a folder, held for the object's life.
class FolderLock final {
 public:
  enum class Result {
    kLocked,       // held now
    kInUse,        // another process holds it: do not run in this folder
    kUnavailable,  // cannot be locked here (no such folder, a file system
                   // without flock); nobody else can hold it either
  };

  FolderLock() = default;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Locks `folder`, releasing any lock held before. The descriptor is
  // close-on-exec: a program started from Portlark (the user's editor) never
  // inherits the lock and keeps the folder busy after Portlark has ended.
  Result Lock(const std::string& folder);

 private:
  UniqueFd fd_;  // the folder, open while the lock is held
};

// Portlark's folder for this run, locked in *lock: the folder given with
// --config (`config_dir`, prepared as by PrepareConfigFolder), or else
// `default_folder()`. nullopt when the program must not run: the --config
// folder cannot be made, or another Portlark holds the folder. The one line
// that says why has then been written to standard error ("portlark: <folder>
// is in use by another Portlark"), and the program ends with exit code 1.
std::optional<std::string> ClaimProgramFolder(const std::optional<std::string>& config_dir,
                                              const std::function<std::string()>& default_folder,
                                              FolderLock* lock);

}  // namespace portlark
