// Keeping a dated log's files for a number of days (KeepDays): the files of
// the log's own names whose date is that many days or more before the log's
// date are removed, at the log's start and whenever its date changes. With
// KeepDays=7 on 2026-12-13 the files of 2026-12-07 to 2026-12-13 are kept,
// and 2026-12-06 and older go: today and the six days before it.
//
// A file counts as the log's own only by its name: the log's name template
// with a date in place of every "%date" (the same date in each), or, for a
// log that makes numbered names (a line log beside a file of other columns,
// append_log.h), one of those numbered names of it. Anything else in the
// folder, however alike (another prefix or suffix, the date spelt
// otherwise, an impossible date), is never touched. What passes the name is
// still removed only by the file system's rules (FileSystem::RemoveOldLog):
// never a link, a folder, another user's file, the settings file or a file
// that is open. Files dated after the log's date (a wall clock set back)
// are kept. A wall clock set years ahead would make every file old: the
// date is the only thing a file's age is told by.
//
// Only the log's own folder is looked in. A template whose folder holds
// "%date" has a folder a day, and folders are never removed: such a log is
// left as it is, and that is said once.
//
// Where it runs: on the logic's thread, from the log's timer, since a pass
// is small and bounded. It reads at most kMaxNames names of the folder (a
// few hundred KiB of directory, a few milliseconds even from a cold disk,
// once a day), and removes at most kMaxRemovalsPerStep files at each of the
// log's once-a-second looks at its name, the oldest first, so that the
// first pass over years of files kept does not hold the port's data up for
// long at any one time, and needs no wake-up of its own. A folder with more
// names than that is looked at only in the first kMaxNames it gives, which
// is said once. A thread of its own would cost more than it saves: the log
// itself opens, writes and closes its files on this thread too.
//
// Each file removed is one line in the journal; a file that cannot be
// removed, or a folder that cannot be read, is said once per change of
// reason, and said again only after a pass in which nothing failed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/deadline.h"
#include "core/file_system.h"
#include "core/journal.h"

namespace portlark {

class LogRetention {
 public:
  static constexpr size_t kMaxNames = 10000;
  static constexpr size_t kMaxRemovalsPerStep = 16;

  // `what` names the log in the journal ("capture log"); `name_template`
  // holds "%date"; `numbered`: the log also makes numbered names of a date
  // (AppendLog::NumberedName). `keep_days` is 1 or more.
  LogRetention(std::string what, std::string_view name_template, bool numbered, int keep_days,
               FileSystem& fs, Journal& journal);

  // The log's file is now the one of `date`: a pass for it is due, unless
  // the last pass was for the same date.
  void NewDate(std::chrono::year_month_day date);
  // Runs what is due by `now`: the due pass's listing, and then a step of
  // its removals at each whole second of the monotonic clock.
  void Continue(MonoTime now);
  // A pass is due or not yet done.
  bool busy() const { return due_ || !old_files_.empty(); }

  // The date of `name` (a name in the folder, without the folder) when it is
  // one of the names the log makes from `file_template` (the template
  // without its folder); nullopt for every other name.
  static std::optional<std::chrono::year_month_day> DateOfName(std::string_view file_template,
                                                               bool numbered,
                                                               std::string_view name);
  // Whether a file of `date` is past its keeping on `today`: `keep_days` or
  // more days before it.
  static bool Expired(std::chrono::year_month_day date, std::chrono::year_month_day today,
                      int keep_days);

 private:
  struct OldFile {
    std::string name;
    std::chrono::year_month_day date;
  };
  void List();
  void Remove(const OldFile& file);
  void NoteFailure(const std::string& text, const std::string& reason);

  const std::string what_;
  const bool numbered_;
  const int keep_days_;
  FileSystem& fs_;
  Journal& journal_;
  std::string folder_;         // with its trailing slash; empty: the current folder
  std::string file_template_;  // the template without its folder
  bool active_ = false;        // false: "%date" is in the folder's name

  std::optional<std::chrono::year_month_day> pass_date_;  // the date of the last pass
  bool due_ = false;
  std::vector<OldFile> old_files_;  // the pass's files still to remove, the oldest last
  MonoTime next_step_at_{std::numeric_limits<int64_t>::min() / 2};
  bool failed_in_pass_ = false;
  // The reasons said since the last pass in which nothing failed: a few
  // kinds at most (a link, another user's file, a folder).
  std::set<std::string> shown_reasons_;
  bool said_too_many_ = false;
};

}  // namespace portlark
