// The one door through which Portlark reaches files: the logs, the last-line
// file, the small files it keeps for itself (the MQTT discovery memo), the
// settings template, the line log read back for the readings window, and
// files the settings name for reading (a CA file). Every rule of what
// Portlark may open lives behind it (posix/posix_file_system.h): only
// regular files, never the settings file as an output, never another user's
// file or link in a shared folder, bounded reads, opens that cannot wait on
// a FIFO. Code outside the OS layer opens no file by itself
// (tests/door_test.sh). Tests use an in-memory fake or the real one in a
// temporary folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"

namespace portlark {

// One open file that only grows. Owns its descriptor (and lock); the
// destructor closes it.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes all of `data` at the end of the file, or fails. Unbuffered: the
  // caller keeps whatever buffer it wants. After a failure the file stays
  // open and a later Append may succeed (a disk that had room again).
  // A failed Append leaves none of `data` in the file, so the caller may offer
  // the same bytes again without doubling any of them.
  virtual Status Append(std::string_view data) = 0;
  // Releases the lock and the descriptor. The file is released even when the
  // result is a failure. Calling it twice is harmless.
  virtual Status Close() = 0;
  // True while the file at `path` is this open file. False once it was
  // renamed away or deleted (log rotation, a user tidying up), so that the
  // caller can open a new file at the name instead of writing into one
  // nobody will find.
  virtual bool IsAt(const std::string& path) const = 0;
  // True when the file held no byte when it was opened (new, or emptied).
  virtual bool WasEmptyAtOpen() const = 0;
  // Asks for everything appended so far to reach the disk (fdatasync), and
  // returns at once: the caller is the logic's thread, which must never wait
  // for the disk. The sync happens elsewhere, also when the file is closed
  // right after this call; a sync that fails is reported by the file system
  // itself, since the caller has long moved on by then.
  virtual void RequestSync() = 0;
  // Reads up to `size` bytes from the start of the file into `*head` (fewer
  // when the file is shorter), so that a log can tell whether a file it
  // continues is one of its own kind. Appending is not affected. On failure
  // `*head` is empty.
  virtual Status ReadHead(size_t size, std::string* head) const = 0;
};

// One regular file opened for reading only.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // The file's size now (fstat on the open file: it never waits on a FIFO
  // or a device, which are never opened for reading).
  virtual Status Size(int64_t* size) const = 0;
  // Up to `count` bytes from `offset` into *bytes (fewer at the end of the
  // file); on failure *bytes is empty.
  virtual Status ReadAt(int64_t offset, size_t count, std::string* bytes) const = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Who a file that is read must belong to.
  enum class Owner {
    kPortlark,  // the running user: a file Portlark wrote for itself
    kAnyone,    // a file the settings name (a CA file)
  };

  // Opens the capture log `path` for writing at its end. An existing regular
  // file is continued (every byte in it is kept); a missing one is created
  // exclusively, mode 0644 before umask. The file is held under an exclusive
  // advisory lock, so a second Portlark cannot write into it; readers are not
  // hindered. No folder is ever created. On failure `*file` is left empty.
  virtual Status OpenLog(const std::string& path, std::unique_ptr<WritableFile>* file) = 0;

  // Replaces the content of `path` with `content` so that a reader always
  // finds the old content or the new one, whole: a temporary file created
  // exclusively in the same folder, written, then renamed over `path`. On
  // failure `path` is untouched and no temporary file is left behind.
  virtual Status ReplaceFile(const std::string& path, std::string_view content) = 0;

  // The calls below may be made from any thread; none of them can wait on a
  // FIFO or a device, since only regular files are opened.

  // Reads the whole of `path` into *content. Only a regular file of at most
  // `limit` bytes; for Owner::kPortlark only one that belongs to the running
  // user and is not reached through a symbolic link, since its content is
  // trusted as Portlark's own; never another user's link or file in a
  // shared folder. A missing file fails with ErrorKind::kMissing. On failure
  // *content is empty.
  virtual Status ReadWhole(const std::string& path, size_t limit, Owner owner,
                           std::string* content) = 0;

  // Opens `path` for reading (the line log, read back): a regular file,
  // never another user's link or file in a shared folder; a missing file fails
  // with ErrorKind::kMissing.
  virtual Status OpenForReading(const std::string& path, std::unique_ptr<ReadableFile>* file) = 0;

  // Replaces `path` with `content`, whole (a temporary file renamed over
  // it): a small file Portlark keeps for itself, or one the user saves (the
  // readings window's picture and values). Only over nothing or a regular
  // file of the running user's, never a protected file.
  virtual Status WriteStateFile(const std::string& path, std::string_view content) = 0;

  // Removes the small file `path` that Portlark keeps for itself; only a
  // regular file of the running user's. Nothing at the name is success.
  virtual Status RemoveStateFile(const std::string& path) = 0;

  // The names in the folder `folder` (empty: the current folder), "." and
  // ".." left out, in the order the folder gives them: at most `limit`,
  // *more set when there were more. Only the folder is read; nothing in it
  // is opened or looked at. On failure *names is empty.
  virtual Status ListFolder(const std::string& folder, size_t limit,
                            std::vector<std::string>* names, bool* more) = 0;

  // Removes the old log `path` (a dated log past its keeping): only a
  // regular file of the running user's, looked at without following a link
  // and removed from the very folder it was looked at in; never a link,
  // never a folder or another kind of file, never a protected file, never
  // a file an output of this Portlark has open. Nothing at the name fails
  // with ErrorKind::kMissing; a refusal by these rules with kRefused.
  virtual Status RemoveOldLog(const std::string& path) = 0;

  // Creates `path` with `content` only where nothing is at the name yet
  // (exclusively, never through a link): the settings template, written
  // once for a user who has no settings file. Something at the name already
  // is left alone, and is success. A file that cannot be written whole is
  // removed again: half a template would be taken for the whole.
  virtual Status CreateNewFile(const std::string& path, std::string_view content) = 0;
};

}  // namespace portlark
