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
//             (tried every 100 ms)
//   closed    the file could not be opened (a missing folder, no
//             permission, held by another Portlark): tried again every
//             2 s; what arrives meanwhile waits in memory as above
// A file that is renamed away or deleted while open is noticed within a
// second and a new one is opened at the name. A dated log moves to the new
// date's file at midnight to the millisecond, and within a second when the
// wall clock is set to another day.
//
// Bytes that wait outlive Stop: a port that is lost or paused while the disk
// is full does not take them with it. While the log is stopped they are
// offered to their file every 2 s (opened, written, closed again), so that a
// disk that has room again gets them without waiting for the port; what is
// left goes first into the file when the log is started again (into its own
// date's file first, when the date has changed meanwhile), and at exit
// Finish makes one last attempt and says how many bytes never reached the
// file.
//
// An outage is the time from a failure until everything that waited is
// written. Past the bound, the oldest bytes of an outage are dropped: said
// once when it begins, counted when the outage ends, and, where the owner
// gives a gap marker, marked in the file where the bytes are missing.
//
// While data comes the file is synced to the disk at most once per sync
// interval, and when it is closed, so that a power cut loses at most about
// that much. The sync runs off this thread (WritableFile::RequestSync).
// A log of two kinds (the line log, with and without values) never mixes
// them in one file: a file that begins with the other kind's column names
// is left as it is, and the log goes to the first numbered name that is free
// or holds a file of its own kind: "lines.csv", then "lines-2.csv",
// "lines-3.csv", up to "-99", the number before the last extension of the
// file's name. This is said in the journal when it happens.
//
// With KeepDays, a dated log's old files are removed when the log starts and
// whenever its date changes (log_retention.h).
//
// Each change between these states is one line in the journal.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/date_time.h"
#include "core/deadline.h"
#include "core/file_system.h"
#include "core/journal.h"
#include "core/log_retention.h"
#include "core/timers.h"

namespace portlark {

// What a write's bytes stand for in received bytes, so that bytes dropped
// are counted as the bytes received that are missing, which is what the
// capture log's next headers count too: the first `markup` bytes stand for
// none (a timestamp header), the rest for one received byte every
// `per_byte` bytes (2 in hexadecimal).
struct Received {
  size_t markup = 0;
  size_t per_byte = 1;
};

struct LogOptions {
  // Names the log in the journal ("capture log").
  std::string what;
  // Written at the start of every file that is empty when opened (the line
  // log's column names); may be empty.
  std::string first_record;
  // A file that begins with this (the other kind's column names), when it
  // is not empty, is not continued (above).
  std::string other_first_record;
  // The least time between two syncs while data comes; 0: never synced.
  std::chrono::milliseconds sync_interval{0};
  // The bytes put where an outage dropped bytes, given how many were
  // dropped; null: nothing marks the gap (the file stays the bytes received,
  // exactly).
  std::function<std::string(int64_t dropped)> gap_marker;
  // A dated log's files of its own names are removed once their date is this
  // many days or more before the log's (log_retention.h); 0: all are kept.
  int keep_days = 0;
};

class AppendLog final : public Timed {
 public:
  // While writes fail, received output waits in memory up to this many
  // bytes, the oldest dropped first.
  static constexpr size_t kMaxPendingBytes = 1 << 20;
  // Between two attempts to open a file that could not be opened, and
  // between two attempts to write to a file that refused bytes.
  static constexpr std::chrono::milliseconds kOpenRetry{2000};
  static constexpr std::chrono::milliseconds kWriteRetry{100};

  AppendLog(std::string name_template, LogOptions options, FileSystem& fs, Clock& clock,
            Journal& journal, Timers& timers);
  AppendLog(const AppendLog&) = delete;
  AppendLog& operator=(const AppendLog&) = delete;
  ~AppendLog();

  // Puts the log in use and opens the file for today's date; what waited
  // since the last Stop goes first.
  void Start();
  // Writes out what waits, if it can, and closes the file. What could not
  // be written waits for the next Start (or for Finish).
  void Stop();
  // At exit: stops, tries once more to write what waits, then gives it up.
  // Returns the bytes of the present outage that never reached the file
  // (dropped or still waiting, counted as received bytes), said in one
  // journal line when not 0.
  int64_t Finish();

  // Hands `bytes` to the kernel now, after anything still waiting. Never
  // fails towards the caller. `stamp`, when given, is the local time the
  // bytes belong to (a line's first byte): a dated log moves to the stamp's
  // date first, so that every record lands in the file of its own date.
  void Write(std::string_view bytes, const LocalTime* stamp = nullptr, Received received = {});

  // When the log next needs OnTimer: an open or write retry, a sync, the
  // date's end, the once-a-second look at the file's name; while not in use
  // only the retry of bytes that still wait, else nullopt.
  Deadline NextDeadline() const override;
  // Runs whatever is due by `now`.
  void OnTimer(MonoTime now) override;

  bool in_use() const { return in_use_; }
  // In use, and bytes are not reaching the file.
  bool failing() const { return in_use_ && (!file_ || write_failing_); }
  // Bytes dropped over the bound since the program started, counted as the
  // received bytes they stood for (Received).
  int64_t bytes_dropped() const { return dropped_total_; }

  // The template with every "%date", in any letter case, replaced by the
  // date as yyyy-mm-dd.
  static std::string DatedName(std::string_view name_template, const LocalTime& today);

  // The name's `number`th choice: the name itself for 1, otherwise "-2",
  // "-3"... before the last extension of the file's name ("lines.csv" gives
  // "lines-2.csv", "data/lines" gives "data/lines-2").
  static std::string NumberedName(std::string_view name, int number);
  // How many numbered names a log tries before it gives up on a date.
  static constexpr int kMaxNameNumber = 99;

 private:
  // Opens the file for the date of `date`, or of the present moment when
  // null (the wall clock is read only for a dated name).
  void Open(const LocalTime* date, MonoTime mono);
  // Whether `file` may be continued: it does not begin with the other
  // kind's first record.
  bool IsOwnKind(const WritableFile& file) const;
  void MoveToDate(const LocalTime& now, MonoTime mono);
  // Not in use: offers what waits to its file once, and closes it again.
  void WriteOutStopped(MonoTime now);
  // When the date of `now` ends, on the monotonic clock.
  static MonoTime DateEnd(const LocalTime& now, MonoTime mono);
  // Closes the open file; with `write_out`, what waits is offered once more
  // first. What was written and not yet synced is handed to the sync.
  void CloseFile(bool write_out);
  // Appends to the open file and, when that works, notes it for the sync.
  Status Append(std::string_view bytes);
  void Sync(MonoTime now);
  bool WritePending();
  void KeepPending(std::string_view bytes, Received received);
  // Lets go of the first `count` bytes' pieces; returns the received bytes
  // they stood for.
  int64_t DropPieces(size_t count);
  std::string_view Pending() const { return std::string_view(pending_).substr(pending_from_); }
  bool Waiting() const { return pending_.size() > pending_from_ || !gap_marker_.empty(); }
  void ClearPending();
  void NoteFailure(const Status& status);
  void NoteRecovery();

  const std::string template_;
  const LogOptions options_;
  const bool dated_;
  FileSystem& fs_;
  Clock& clock_;
  Journal& journal_;
  // Dated and keeping files for KeepDays only.
  std::optional<LogRetention> retention_;
  Timers::Entry timer_;

  bool in_use_ = false;
  std::unique_ptr<WritableFile> file_;
  std::string name_;
  std::chrono::year_month_day date_{};  // the date `name_` was made for
  LocalTime name_time_;                 // the reading `name_` was made from
  // Bytes the file has not taken yet: pending_ from pending_from_ on (the
  // dropped front is let go of in bulk, not on every arrival).
  std::string pending_;
  size_t pending_from_ = 0;
  // The writes the waiting bytes came in, oldest first, for counting what
  // is dropped (only while bytes wait: a few per outage's megabyte).
  struct Piece {
    size_t size = 0;
    Received received;
    size_t gone = 0;  // bytes of it dropped already
  };
  std::deque<Piece> pieces_;
  std::string gap_marker_;         // goes before the pending bytes; empty: no gap
  int64_t dropped_in_outage_ = 0;  // bytes of the present outage dropped over the bound
  int64_t dropped_total_ = 0;
  bool write_failing_ = false;
  std::string shown_failure_;  // the failure last noted; empty while all is well
  std::string last_reason_;    // the reason of the last failure, for Finish
  bool unsynced_ = false;      // bytes written since the last sync was asked for
  MonoTime sync_allowed_at_{std::numeric_limits<int64_t>::min() / 2};
  MonoTime open_retry_at_{};   // closed, or stopped with bytes waiting: the next attempt
  MonoTime write_retry_at_{};  // failing: the next attempt
  MonoTime check_at_{};        // open: the next look at the name (and the date)
  MonoTime date_ends_at_{};    // open and dated: when the file's date ends
};

}  // namespace portlark
