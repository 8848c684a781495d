// The capture log and the last-line file on a POSIX file system.
//
// How it works
// ------------
// The capture log is one descriptor opened with O_APPEND, so every write lands
// at the end of the file whatever else has happened to it (a reader, a
// rotation that truncated it). It is held under flock(LOCK_EX | LOCK_NB) for
// as long as it is open: a second Portlark that names the same log fails its
// open instead of interleaving its bytes with ours. Readers take no lock and
// are never hindered. Only regular files are logged to: a FIFO without a
// reader would stall the program on its first write, and a device is not
// what a log name is for.
//
// A write to the log takes all of its bytes or none. write(2) on a full disk
// (or past RLIMIT_FSIZE, which shows up as EFBIG because the program ignores
// SIGXFSZ) first stores what fits and then fails; those leading bytes are cut
// off again, so that the caller can offer the same bytes once more when there
// is room and the file never holds a piece twice.
//
// A log is synced to the disk only when asked (RequestSync), on the
// syncer's thread (posix/file_syncer.h), never on the caller's.
//
// The last-line file is never written in place: the new content goes into a
// temporary file beside it, which then takes the file's name in one step
// (renameat2 RENAME_EXCHANGE, the old file then unlinked; rename(2) where the
// file does not exist yet or the file system cannot exchange names). Either
// step is atomic, so a program that polls the file finds the previous line or
// the new one, whole, and never an empty or half-written file.
//
// Only Portlark's own files are written. Each rule is checked on what was
// opened, or on what is at the name, by device and inode, never by name:
//
//   - no output is a file named to NeverWrite: the settings file, whose
//     content would be read as settings at the next start;
//   - no two outputs are one file. Each log, and the last-line file as last
//     written, is listed here; another output that reaches a listed file (a
//     hard link, a symbolic link, another spelling of the name) is refused.
//     A closed log stays listed while its file is at its name, so that a
//     log's last attempt at exit cannot take the file of one closed before
//     it; only a log opened again under its own name may have it back;
//   - the last-line file replaces a regular file or nothing. A device node,
//     a FIFO, a socket or a folder at its name is left alone and refused; a
//     symbolic link there is itself replaced (the file it names is not
//     touched);
//   - in a shared folder, one that every user may write into and that has
//     the sticky bit (/tmp, /var/tmp), a symbolic link at the name is
//     followed, and a file at the name is written or replaced, only when it
//     belongs to the running user or to the folder's owner. That is the
//     kernel's own rule under fs.protected_symlinks and fs.protected_regular,
//     applied whatever those are set to: some systems turn them off, and
//     protected_regular does not cover opening an existing file to append.
//
// An old dated log (KeepDays) is removed only by the rules of a state file
// (a regular file of the running user's, not a protected file), and not
// while an output has it open; it is looked at and removed through one
// descriptor of its folder, never through a link (RemoveOldLog).
//
// What is at the last-line file's name is looked at before the rename, and
// the two steps cannot be one. So the rename exchanges the names
// (RENAME_EXCHANGE) and what came out is compared with what was looked at:
// anything else was put there in between, and is put back at once. Where the
// name was free, the rename refuses to replace whatever appeared meanwhile
// (RENAME_NOREPLACE). What remains: whatever someone slips in between the
// look and the exchange spends the microseconds until it is put back under
// the temporary name; and on a file system without these two renames (some
// network file systems), the plain rename replaces what appears in between.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_system.h"
#include "core/journal.h"
#include "posix/fd.h"
#include "posix/file_syncer.h"

namespace portlark {

// Why the entry `entry` (its lstat) in the folder `folder` (its stat) is not
// to be followed or written by the user `user`: the shared-folder rule above.
// Empty when it may be: the folder is not shared, or the entry belongs to
// `user` or to the folder's owner.
std::string SharedFolderRefusal(const struct stat& folder, const struct stat& entry, uid_t user);

// ReadWhole's rules for a file the settings name (FileSystem::Owner::kAnyone),
// for code that has no FileSystem at hand: the MQTT publisher's look into
// its CA file before libmosquitto reads it.
Status ReadNamedFile(const std::string& path, size_t limit, std::string* content);

class PosixFileSystem final : public FileSystem {
 public:
  // `journal` (may be null) hears of syncs that fail, from the syncer's
  // thread; `sync` does a sync (fdatasync; tests count or fail it). The
  // file system must outlive the files it opens; its destructor waits for
  // the syncs they asked for.
  explicit PosixFileSystem(
      Journal* journal = nullptr,
      FileSyncer::SyncCall sync = [](int fd) { return ::fdatasync(fd); });
  ~PosixFileSystem() override;
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  // No output may be the file at `path`, `what` names it in the refusal ("the
  // settings file"). Compared with the file there now and with the file
  // there at each later open or replacement (an editor that saves by
  // renaming gives the file a new inode).
  void NeverWrite(std::string path, std::string what);

  // Success: `*file` holds the open, locked log. Failure (a missing folder, a
  // folder or a non-regular file at `path`, no permission, the lock held by
  // another process, one of the rules above): `*file` is empty, no folder
  // was created, and nothing is left open. A file this call created is left
  // in place even when its lock then cannot be had (someone else got it
  // first). The reason of a lock held elsewhere names the holder ("in use by
  // another Portlark (pid 1234)").
  Status OpenLog(const std::string& path, std::unique_ptr<WritableFile>* file) override;

  // Success: `path` holds exactly `content`, mode 0644 less the umask.
  // Failure: `path` is as it was and the temporary file has been removed.
  // A relative `path` lies in the current directory. A symbolic link at `path`
  // is itself replaced by the new file; the file it pointed to is left alone.
  // Anything else but a regular file at `path` is refused, as are the rules
  // above; the reason says why ("is not a regular file (a device)").
  Status ReplaceFile(const std::string& path, std::string_view content) override;

  // As the interface says, with the rules above; thread-safe (they read only
  // the protected files, which are named before any other thread starts).
  Status ReadWhole(const std::string& path, size_t limit, Owner owner,
                   std::string* content) override;
  Status OpenForReading(const std::string& path, std::unique_ptr<ReadableFile>* file) override;
  Status WriteStateFile(const std::string& path, std::string_view content) override;
  Status RemoveStateFile(const std::string& path) override;
  Status CreateNewFile(const std::string& path, std::string_view content) override;
  Status ListFolder(const std::string& folder, size_t limit, std::vector<std::string>* names,
                    bool* more) override;
  // As the interface says; a refusal's reason is NotAStateFile's, or that an
  // output has the file open.
  Status RemoveOldLog(const std::string& path) override;

 private:
  struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
  };
  struct Outputs;  // the files the outputs have; each open log takes itself off on closing
  struct Protected {
    std::string path;
    std::string what;
    std::optional<Identity> at_start;
  };

  static Identity IdentityOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

  // Why the file `id` is one never to be touched: a protected file. Empty
  // when it is not. Reads protected_ only, so any thread may ask.
  std::string ProtectedReason(const Identity& id) const;
  // Opens `path` for reading by the rules of ReadWhole; *st is its fstat.
  Status OpenToRead(const std::string& path, Owner owner, UniqueFd* fd, struct stat* st) const;
  // Why the entry at `path` (its lstat) is not a state file Portlark may
  // replace or remove; empty when it is.
  std::string NotAStateFile(const struct stat& entry) const;

  // Why the file `id` must not become an output (the output listed under
  // `key`; 0 for one not listed yet; `reopening`: the name of a log being
  // opened): a protected file, or another output's. Empty when it may.
  std::string Conflict(const Identity& id, uint64_t key, const std::string& reopening);
  // A last-line file: its key in outputs_, and the file it last put at its
  // name.
  struct LastLineFile {
    uint64_t key = 0;
    std::optional<Identity> written;
    std::string temp_stem;  // the temporary files' names without their serial number
    std::string folder;     // the folder to look at for its sharing rules
  };
  // What is at the last-line file's name `path`: *there false when nothing
  // is, else *target holds its lstat. Fails when it must not be replaced.
  Status LookAtTarget(const std::string& path, const LastLineFile& file, struct stat* target,
                      bool* there);
  // Moves the written temporary file `tmp` to `path`, where `expected` (null:
  // nothing) was looked at. Failure: `path` as it was; `tmp` left for the
  // caller to remove; *changed set when something else was found at `path`
  // by then, so that a new look may be worth it.
  Status SwapIn(const std::string& tmp, const std::string& path, const struct stat* expected,
                bool* changed);

  int64_t pid_;                            // names the temporary files, with the serial below
  uint64_t temp_serial_ = 0;               // last temporary file name used
  std::atomic<uint64_t> state_serial_{0};  // the same for state files, from any thread
  bool exchange_works_ = true;             // cleared once the file system refuses RENAME_EXCHANGE
  bool noreplace_works_ = true;            // cleared once it refuses RENAME_NOREPLACE
  std::vector<Protected> protected_;
  std::unique_ptr<Outputs> outputs_;
  std::map<std::string, LastLineFile> last_line_files_;  // by name
  FileSyncer syncer_;
};

}  // namespace portlark
