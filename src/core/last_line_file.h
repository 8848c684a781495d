// The last-line file: the newest line alone, replaced whole for every line
// (FileSystem::ReplaceFile), for programs that poll it.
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
#include <string>
#include <string_view>

#include "core/deadline.h"
#include "core/file_system.h"
#include "core/journal.h"

namespace portlark {

class LastLineFile {
 public:
  // Between two attempts while the newest line is not in the file.
  static constexpr std::chrono::milliseconds kRetry{2000};

  LastLineFile(std::string path, FileSystem& fs, Journal& journal)
      : path_(std::move(path)), fs_(fs), journal_(journal) {}
  LastLineFile(const LastLineFile&) = delete;
  LastLineFile& operator=(const LastLineFile&) = delete;

  // Puts `line`, the newest, in the file now. When that fails the line is
  // kept and tried again kRetry later, unless a newer one comes first.
  void Write(std::string_view line, MonoTime now);

  // The next retry while the newest line is not in the file; nullopt
  // otherwise.
  Deadline NextDeadline() const;
  // Tries the newest line again when the retry is due by `now`.
  void OnTimer(MonoTime now);
  // Tries the newest line again now, if it is not in the file (at exit).
  void TryAgain(MonoTime now);

  // The newest line did not reach the file.
  bool failing() const { return failing_; }

 private:
  void Attempt(std::string_view line, MonoTime now);

  const std::string path_;
  FileSystem& fs_;
  Journal& journal_;
  bool failing_ = false;
  std::string newest_;  // while failing: the line the file should hold
  MonoTime retry_at_{};
  std::string shown_failure_;  // the reason last noted; empty while all is well
};

}  // namespace portlark
