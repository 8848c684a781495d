// The last-line file: the newest line alone, replaced whole
// (FileSystem::ReplaceFile), for programs that poll it.
//
// At most one replacement every 5 ms: a line that comes 5 ms or more after
// the last replacement is written at once; one that comes sooner waits until
// those 5 ms are up, and only the newest of the lines that came meanwhile is
// written then. An instrument at up to 200 lines a second thus has every
// line in the file with no delay, a faster one costs at most 200
// replacements a second, and the file is never more than 5 ms behind. Every
// line still goes, in order, to the logs and to whoever listens.
//
// A file that holds an old line while newer ones arrive misleads whoever
// reads it (an old weight taken for the present one), so a failure is never
// quiet: it is one line in the journal per change of reason, the status
// line and the tray tip say "last line not written" while it lasts, and the
// newest line is tried again with the next line and at least every 2 s, so
// that the file is right again as soon as it can be. The recovery is said
// too.
#pragma once

#include <chrono>
#include <limits>
#include <string>
#include <string_view>

#include "core/deadline.h"
#include "core/file_system.h"
#include "core/journal.h"
#include "core/timers.h"

namespace portlark {

class LastLineFile final : public Timed {
 public:
  // The least time between two replacements.
  static constexpr std::chrono::milliseconds kMinInterval{5};
  // Between two attempts while the newest line is not in the file.
  static constexpr std::chrono::milliseconds kRetry{2000};

  LastLineFile(std::string path, FileSystem& fs, Journal& journal, Timers& timers)
      : path_(std::move(path)), fs_(fs), journal_(journal), timer_(timers, *this) {}
  LastLineFile(const LastLineFile&) = delete;
  LastLineFile& operator=(const LastLineFile&) = delete;

  // `line` is the newest: into the file now, or once kMinInterval has passed
  // since the last replacement. When that fails the line is kept and tried
  // again with the next line or kRetry later.
  void Write(std::string_view line, MonoTime now);

  // When a waiting line is due, or the next retry while the newest line is
  // not in the file; nullopt when the file holds the newest line.
  Deadline NextDeadline() const override;
  // Writes the waiting line, or tries the newest again, when that is due.
  void OnTimer(MonoTime now) override;
  // Writes the newest line now if the file does not hold it yet (a line
  // still waiting its turn, or one that failed): the port is closing, or the
  // program ending.
  void Flush(MonoTime now);

  // The newest line did not reach the file.
  bool failing() const { return failing_; }

 private:
  void Attempt(std::string_view line, MonoTime now);

  const std::string path_;
  FileSystem& fs_;
  Journal& journal_;
  Timers::Entry timer_;
  bool waiting_ = false;  // newest_ waits for kMinInterval to pass
  bool failing_ = false;  // newest_ failed; tried again at retry_at_
  std::string newest_;    // the line the file should hold, while it does not
  MonoTime last_attempt_{std::numeric_limits<MonoTime::rep>::min() / 2};
  MonoTime retry_at_{};
  std::string shown_failure_;  // the reason last noted; empty while all is well
};

}  // namespace portlark
