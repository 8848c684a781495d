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
#pragma once

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/file_system.h"
#include "core/journal.h"
#include "posix/file_syncer.h"

namespace portlark {

class PosixFileSystem final : public FileSystem {
 public:
  // `journal` (may be null) hears of syncs that fail, from the syncer's
  // thread; `sync` does a sync (fdatasync; tests count or fail it). The
  // file system must outlive the files it opens; its destructor waits for
  // the syncs they asked for.
  explicit PosixFileSystem(
      Journal* journal = nullptr,
      FileSyncer::SyncCall sync = [](int fd) { return ::fdatasync(fd); });

  // Success: `*file` holds the open, locked log. Failure (a missing folder, a
  // folder or a non-regular file at `path`, no permission, the lock held by
  // another process): `*file` is empty, no folder was created, and nothing
  // is left open. A file this call created is left in place even when its
  // lock then cannot be had (someone else got it first).
  Status OpenLog(const std::string& path, std::unique_ptr<WritableFile>* file) override;

  // Success: `path` holds exactly `content`, mode 0644 less the umask.
  // Failure: `path` is as it was and the temporary file has been removed.
  // A relative `path` lies in the current directory. A symbolic link at `path`
  // is itself replaced by the new file; the file it pointed to is left alone.
  Status ReplaceFile(const std::string& path, std::string_view content) override;

 private:
  // Moves the written temporary file `tmp` to `path`. Failure: `path` as it
  // was; `tmp` left for the caller to remove.
  Status SwapIn(const std::string& tmp, const std::string& path);

  int64_t pid_;                 // names the temporary files, with the serial below
  uint64_t temp_serial_ = 0;    // last temporary file name used
  bool exchange_works_ = true;  // cleared once the file system refuses RENAME_EXCHANGE
  bool rename_only_ = false;    // a folder stood at the name; set until a rename succeeds
  FileSyncer syncer_;
};

}  // namespace portlark
