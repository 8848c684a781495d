// How the logic reaches files: the capture log and the last-line file. The
// program uses the POSIX implementation (posix/posix_file_system.h); tests
// use an in-memory fake or the real one in a temporary folder.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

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

class FileSystem {
 public:
  virtual ~FileSystem() = default;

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
};

}  // namespace portlark
