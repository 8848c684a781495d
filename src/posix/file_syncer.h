// Syncs the logs to the disk on a thread of its own, so that the logic's
// thread, which reads the port, never waits for the disk.
//
// Principles of operation
// -----------------------
// fdatasync can take as long as the disk wants: tens of milliseconds on a
// busy disk, seconds on a slow card, for ever on a network file system that
// went away. Meanwhile the device's buffer fills. So the logic only asks for
// a sync (Request), which costs a mutex held for a few instructions, and
// this thread does it.
//
// The hand-off is a Target: a duplicate of the log's descriptor, made once
// when its first sync is asked for and owned jointly by the log file and
// the queue. The log may close its own descriptor at any moment (pause,
// rotation, midnight); a sync already asked for still runs on the
// duplicate, which is closed when the last owner lets go of it, so a
// descriptor number is never synced after it was given to something else.
// A duplicate shares the file's flock: the log releases the lock itself
// (LOCK_UN) before it closes, so that a Portlark that opens the file next
// is not refused while a sync is still under way.
//
// A target is queued at most once at a time: asking again while it waits
// changes nothing, and a sync that starts after the ask covers every byte
// written before it. However long the disk stalls, the queue holds at most
// one entry per open log.
//
// A failed sync (EIO: the written data may be gone from the page cache
// without ever reaching the disk) is said in the journal, once per change
// of reason per file, and so is the first good sync after it. The journal
// is written from this thread, which the standard-error journal allows (one
// write a line).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/journal.h"
#include "posix/fd.h"

namespace portlark {

class FileSyncer final {
 public:
  // Syncs one descriptor: fdatasync in the program; a test's counter, or a
  // failure it wants, in tests. Returns 0 or -1 with errno set.
  using SyncCall = std::function<int(int fd)>;

  // `journal` (may be null) hears of failed syncs and recoveries.
  FileSyncer(Journal* journal, SyncCall sync);
  // Runs the syncs asked for, then ends the thread: a log closed at exit
  // reaches the disk before the process ends.
  ~FileSyncer();
  FileSyncer(const FileSyncer&) = delete;
  FileSyncer& operator=(const FileSyncer&) = delete;

  class Target;
  // A target for the open descriptor `fd` of the file `path` (named in the
  // journal): `fd` is duplicated, close-on-exec. Null when the duplicate
  // cannot be made (no descriptor left); that is said in the journal.
  std::shared_ptr<Target> Watch(int fd, const std::string& path);
  // Queues a sync of `target` unless one is queued already; returns at once.
  void Request(const std::shared_ptr<Target>& target);

 private:
  void Run();

  Journal* const journal_;
  const SyncCall sync_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Target>> queue_;  // guarded by mutex_
  bool stopping_ = false;                      // guarded by mutex_
  std::thread thread_;                         // started with the first request
};

class FileSyncer::Target {
 public:
  Target(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

 private:
  friend class FileSyncer;
  UniqueFd fd_;
  const std::string path_;
  bool queued_ = false;        // guarded by the syncer's mutex
  std::string shown_failure_;  // the syncer's thread only
};

}  // namespace portlark
