// A log file that only grows, as both the capture log and the line log are:
// its name may hold "%date" (the file then moves to the new date's name at
// midnight), every byte is handed to the kernel as soon as it is given, and
// whatever goes wrong is retried, shown and never silent.
//
// States, while the log is in use (between Start and Stop):
//   writing   the file is open and takes every write
//   failing   a write failed (a full disk): what it held and everything
//             after it waits in memory, bounded, oldest dropped first, and
//             is written, in order, as soon as the file takes bytes again
//             (tried on every tick)
//   closed    the file could not be opened (a missing folder, no
//             permission, held by another Portlark): tried again every
//             2 s; what arrives meanwhile waits in memory as above
// A file that is renamed away or deleted while open is noticed within a
// second and a new one is opened at the name.
//
// Each change between these states is one line in the journal.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/date_time.h"
#include "core/file_system.h"
#include "core/journal.h"

namespace portlark {

class AppendLog {
 public:
  // While writes fail, received output waits in memory up to this many
  // bytes, the oldest dropped first.
  static constexpr size_t kMaxPendingBytes = 1 << 20;

  // `what` names the log in the journal ("capture log"); `first_record` is
  // written at the start of every file that is empty when opened (the line
  // log's column names), may be empty.
  AppendLog(std::string name_template, std::string what, std::string first_record, FileSystem& fs,
            Clock& clock, Journal& journal);
  AppendLog(const AppendLog&) = delete;
  AppendLog& operator=(const AppendLog&) = delete;
  ~AppendLog();

  // Puts the log in use and opens the file for today's date.
  void Start();
  // Writes out what waits, if it can, and closes the file. What could not be
  // written is dropped: it must not turn up in whichever file is opened next.
  void Stop();

  // Hands `bytes` to the kernel now, after anything still waiting. Never
  // fails towards the caller.
  void Write(std::string_view bytes);

  // Every 100 ms tick while in use: the date's name, the open retry, the
  // write retry, the check that the file is still at its name.
  void OnTick();

  bool in_use() const { return in_use_; }
  // In use, and bytes are not reaching the file.
  bool failing() const { return in_use_ && (!file_ || write_failing_); }
  // The file's present name.
  const std::string& name() const { return name_; }

  // The template with every "%date", in any letter case, replaced by the
  // date as yyyy-mm-dd.
  static std::string DatedName(std::string_view name_template, const LocalTime& today);

 private:
  void Open();
  void Close();
  bool WritePending();
  void KeepPending(std::string_view bytes);
  void NoteFailure(const Status& status);
  void NoteRecovery();

  const std::string template_;
  const std::string what_;
  const std::string first_record_;
  const bool dated_;
  FileSystem& fs_;
  Clock& clock_;
  Journal& journal_;

  bool in_use_ = false;
  std::unique_ptr<WritableFile> file_;
  std::string name_;
  std::chrono::year_month_day date_{};  // the date `name_` was made for
  std::string pending_;                 // bytes the file has not taken yet
  bool write_failing_ = false;
  std::string shown_failure_;  // the failure last noted; empty while all is well
  int ticks_to_open_ = 0;
};

}  // namespace portlark
