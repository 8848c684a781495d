// The real Portlark on fakes, run side by side with a small reference model
// of what it must do to the files, the window and whoever listens for lines.
// Every operation is done to the program first and then to the model; the
// checks after it compare the two.
//
// What the model holds to:
//   - Every byte of an arrival reaches the capture log before the arrival
//     returns: header (when one is due by the monotonic clock) and data, raw
//     or as hexadecimal text. Bytes wait in memory only while the disk is
//     full or the file could not be opened: at most the newest
//     AppendLog::kMaxPendingBytes (with timestamp headers on, a header line
//     counting the dropped bytes stands where they were), written in order
//     as soon as the file takes them (a write is tried again 100 ms after it
//     failed, an open 2 s after). What waits outlives a pause or a hang-up
//     and goes first into the file when the port is back (into its own
//     date's file first); at midnight it goes first into the new date's
//     file; at exit one more attempt is made and what is left is counted in
//     the exit code. While data comes each log is synced at most once per
//     SyncInterval and within it, and once when it closes.
//   - Every complete line of an arrival is taken; the timeout takes only the
//     partial tail; the partial line is dropped when the port closes. The
//     label and the last-line file get the newest line of each batch, the
//     listener and the line log (one CSV record per line, the column names
//     first in a new file) get every line, in order, with the time its first
//     byte arrived.
//   - Logs are open only while the port is; a dated name follows the wall
//     clock's date on the tick after it changes (back as well as forward); a
//     log renamed away or deleted is opened again at its name on the next
//     tick, and what was written meanwhile is in the renamed file or gone.
//   - The port is connected, waiting (retried every 20 ticks) or paused, as
//     the listener is told and the tip shows; after a tick the tip also says
//     whether a log or the last-line file is failing. A last-line file that
//     fails is tried again with the newest line on the next line and 2 s
//     after each failure. The journal grows with events, never with
//     arrivals or ticks.
//
// Files are compared byte for byte after every operation; what matched is
// cut from the fake's file (all but its last byte, so that a file that was
// written never looks new) and from the model, so a run of any length needs
// memory only for what one operation wrote.
//
// Shared by the arrival fuzz target and the soak test.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/append_log.h"
#include "core/controller.h"
#include "core/date_time.h"
#include "core/ini_file.h"
#include "core/line_listener.h"
#include "core/line_splitter.h"
#include "core/separators.h"
#include "fakes.h"

namespace portlark::testing {

// The settings one run uses; Ini() is the settings file that gives them.
struct ArrivalSettings {
  int32_t hex_format = 0;
  int32_t stamp_interval = 0;
  bool log_data = true;
  std::string log_file = "capture.log";  // may hold "%date"
  bool line_extractor = false;
  std::string delimiter = "\r";  // bytes
  int32_t line_timeout = 0;
  std::string output_file = "last.txt";
  std::string line_log;  // empty: none; may hold "%date"
  Separators separators;
  bool port_fails_at_start = false;
  int32_t sync_interval = 1000;  // SyncInterval: 0 never; below 0 the default, with a warning

  std::string Ini() const {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string delimiter_hex;
    for (const char c : delimiter) {
      delimiter_hex += kHex[static_cast<unsigned char>(c) >> 4];
      delimiter_hex += kHex[static_cast<unsigned char>(c) & 15];
    }
    return "[General]\nVisible=0\nDevice=/dev/fake-port\nLogData=" +
           std::to_string(log_data ? 1 : 0) + "\nLogHexFormat=" + std::to_string(hex_format) +
           "\nLogFile=" + log_file + "\nLogTimeStamps=" + std::to_string(stamp_interval) +
           "\nLineExtractor=" + std::to_string(line_extractor ? 1 : 0) +
           "\nLineDelimiter=" + delimiter_hex + "\nLineTimeout=" + std::to_string(line_timeout) +
           "\nOutputFile=" + output_file + "\nLineLog=" + line_log +
           "\nSyncInterval=" + std::to_string(sync_interval) + "\n";
  }
};

namespace model {

inline constexpr int64_t kDayMs = 86400000;

inline int64_t DayNumber(const LocalTime& t) {
  using namespace std::chrono;
  return sys_days{year{t.year} / t.month / t.day}.time_since_epoch().count();
}

inline int64_t MillisOfDay(const LocalTime& t) {
  return ((int64_t{t.hour} * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond;
}

// The wall clock reading `ms` later (earlier when negative), same offset.
inline LocalTime Shifted(const LocalTime& t, int64_t ms) {
  using namespace std::chrono;
  const int64_t total = DayNumber(t) * kDayMs + MillisOfDay(t) + ms;
  int64_t day = total / kDayMs;
  int64_t rest = total % kDayMs;
  if (rest < 0) {
    rest += kDayMs;
    --day;
  }
  const year_month_day ymd{sys_days{days{day}}};
  return LocalTime{static_cast<int>(ymd.year()),
                   static_cast<int>(static_cast<unsigned>(ymd.month())),
                   static_cast<int>(static_cast<unsigned>(ymd.day())),
                   static_cast<int>(rest / 3600000),
                   static_cast<int>(rest / 60000 % 60),
                   static_cast<int>(rest / 1000 % 60),
                   static_cast<int>(rest % 1000),
                   t.utc_offset_minutes};
}

inline char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

inline bool IsDated(const std::string& name_template) {
  std::string lower = name_template;
  for (char& c : lower) c = Lower(c);
  return lower.find("%date") != std::string::npos;
}

// Every "%date", in any letter case, replaced by yyyy-mm-dd.
inline std::string DatedName(const std::string& name_template, const LocalTime& t) {
  char date[32];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", t.year, t.month, t.day);
  std::string lower = name_template;
  for (char& c : lower) c = Lower(c);
  std::string name;
  size_t from = 0;
  for (size_t at; (at = lower.find("%date", from)) != std::string::npos; from = at + 5) {
    name.append(name_template, from, at - from);
    name += date;
  }
  return name + name_template.substr(from);
}

// "\r\n[yyyy/mm/dd hh:nn:ss.zzz what]\r\n", the time left out only at
// midnight itself, 00:00:00.000.
inline std::string HeaderLine(const LocalTime& t, const std::string& what, const Separators& sep) {
  char buf[128];
  int n = std::snprintf(buf, sizeof buf, "\r\n[%04d%c%02d%c%02d", t.year, sep.date, t.month,
                        sep.date, t.day);
  if (MillisOfDay(t) != 0) {
    n += std::snprintf(buf + n, sizeof buf - n, " %02d%c%02d%c%02d.%03d", t.hour, sep.time,
                       t.minute, sep.time, t.second, t.millisecond);
  }
  std::snprintf(buf + n, sizeof buf - n, " ");
  return buf + what + "]\r\n";
}

// A header before a chunk, with the count of the bytes received before it.
inline std::string HeaderText(const LocalTime& t, int64_t count, const Separators& sep) {
  return HeaderLine(t, std::to_string(count), sep);
}

// "2026-12-12T19:38:53.232+01:00"
inline std::string IsoText(const LocalTime& t) {
  const int offset = t.utc_offset_minutes < 0 ? -t.utc_offset_minutes : t.utc_offset_minutes;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", t.year, t.month,
                t.day, t.hour, t.minute, t.second, t.millisecond,
                t.utc_offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return buf;
}

inline void AppendHex(std::string& out, std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  size_t at = out.size();
  out.resize(at + 2 * bytes.size());
  for (const char c : bytes) {
    out[at++] = kDigits[static_cast<unsigned char>(c) >> 4];
    out[at++] = kDigits[static_cast<unsigned char>(c) & 15];
  }
}

// Control characters other than tab, LF and CR become blanks.
inline void Clean(std::string& line) {
  for (char& c : line) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 && b != '\t' && b != '\n' && b != '\r') c = ' ';
  }
}

// A few bytes, printable, for a failure message.
inline std::string Shown(std::string_view bytes) {
  std::string s;
  for (const char c : bytes.substr(0, 48)) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 32 && b < 127 && b != '\\') {
      s += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      s += hex;
    }
  }
  return s;
}

// What must be in one file.
struct FileModel {
  std::string due;     // bytes the file must hold after those already checked
  size_t checked = 0;  // checked bytes still at the start of the fake's file
  bool written() const { return checked > 0 || !due.empty(); }
};

// The disk as the model sees it: the files, and the faults the test sets.
struct Disk {
  std::map<std::string, FileModel> files;
  std::vector<std::string> dirty;  // paths written since the last check
  std::set<std::string> unopenable;
  bool full = false;
  int64_t lost = 0;  // bytes that reached no file (closed while failing, deleted, over the bound)

  // Bytes reach the file now at `path`, or nowhere once it was deleted.
  void Land(const std::optional<std::string>& path, std::string_view bytes) {
    if (!path) {
      lost += static_cast<int64_t>(bytes.size());
      return;
    }
    files[*path].due.append(bytes);
    if (dirty.empty() || dirty.back() != *path) dirty.push_back(*path);
  }
};

// One log that only grows, as the user is promised it behaves. Its timers
// are deadlines on the monotonic clock: an open is tried again 2 s after it
// failed, a write 100 ms after it failed, the name (and the date) looked at
// on every whole second, and a dated name moves when its date ends.
//
// What waits outlives a stop (pause, hang-up) and goes first into the file
// at the next start, into its own date's file when the date has changed
// meanwhile; at exit one more attempt is made and the rest is counted.
// Past the bound the oldest bytes go, and a marker (where the log has one)
// stands where they were. While data comes the file is synced at once when
// no sync was asked for within the interval, otherwise when the interval is
// up; and once more when it closes.
// The sync interval the logs use for SyncInterval `ms`: below 0 is not
// understood, and the default is used.
inline int64_t SyncMs(int32_t ms) {
  return ms < 0 ? 1000 : ms;
}

class Log {
 public:
  using Marker = std::function<std::string(int64_t dropped)>;

  Log(std::string name_template, std::string first_record, int64_t sync_ms, Marker marker,
      Disk& disk, FakeClock& clock)
      : template_(std::move(name_template)),
        first_record_(std::move(first_record)),
        dated_(IsDated(template_)),
        sync_ms_(sync_ms),
        marker_of_(std::move(marker)),
        disk_(disk),
        clock_(clock) {}

  void Start() {
    in_use_ = true;
    if (!dated_ || !Waiting()) {
      Open(nullptr, Mono());
      return;
    }
    const LocalTime now = clock_.Now();
    if (DayNumber(now) != day_) {
      // Bytes of the old date go to its own file first.
      const LocalTime then = name_time_;
      Open(&then, Mono());
      if (open_) {
        MoveToDate(now, Mono());
        return;
      }
    }
    Open(&now, Mono());
  }
  void Stop() {
    if (!in_use_) return;
    in_use_ = false;
    Close(/*write_out=*/true);
    open_retry_at_ = Mono() + 2000;  // what still waits is offered every 2 s
  }
  // At exit: one more attempt in the file the bytes wait for; returns what
  // never reached a file in the present outage.
  int64_t Finish() {
    Stop();
    if (Waiting()) {
      const LocalTime then = name_time_;
      Open(dated_ ? &then : nullptr, Mono());
      Close(/*write_out=*/true);
    }
    const auto left = static_cast<int64_t>(waiting_.size() - waiting_from_);
    disk_.lost += left;
    const int64_t unwritten = dropped_in_outage_ + Received(waiting_from_, kinds_.size());
    waiting_.clear();
    kinds_.clear();
    waiting_from_ = 0;
    marker_.clear();
    dropped_in_outage_ = 0;
    return unwritten;
  }
  // `stamp`: the local time the bytes belong to, when the writer knows it.
  // `kinds`: one letter a byte, what it stands for in received bytes: 'd' a
  // received byte (or a hexadecimal byte's first digit), 's' its second
  // digit, 'm' none (a header); empty: every byte is a 'd'.
  void Write(std::string_view bytes, const LocalTime* stamp = nullptr,
             std::string_view kinds = {}) {
    if (!in_use_ || bytes.empty()) return;
    const std::string all_received = kinds.empty() ? std::string(bytes.size(), 'd') : "";
    if (kinds.empty()) kinds = all_received;
    if (dated_ && open_) {
      if (stamp != nullptr) {
        if (DayNumber(*stamp) != day_) MoveToDate(*stamp, Mono());
      } else if (Mono() >= date_ends_at_) {
        const LocalTime now = clock_.Now();
        if (DayNumber(now) != day_) {
          MoveToDate(now, Mono());
        } else {
          date_ends_at_ = DateEnd(now, Mono());
        }
      }
    }
    // Behind whatever waits; a retry is the timer's business.
    if (!open_ || Waiting()) {
      Keep(bytes, kinds);
    } else if (disk_.full) {
      Keep(bytes, kinds);
      write_retry_at_ = Mono() + 100;
    } else {
      disk_.Land(landing_, bytes);
      Wrote();
    }
  }

  std::optional<int64_t> NextDeadline() const {
    if (!in_use_) return Waiting() ? std::optional<int64_t>(open_retry_at_) : std::nullopt;
    if (!open_) return open_retry_at_;
    int64_t next = check_at_;
    if (dated_) next = std::min(next, date_ends_at_);
    if (Waiting()) next = std::min(next, write_retry_at_);
    if (unsynced_) next = std::min(next, sync_allowed_at_);
    return next;
  }

  void OnTimer(int64_t now) {
    if (!in_use_) {
      // Stopped (paused, the port away) with bytes waiting: offered to
      // their file, which is closed again at once.
      if (Waiting() && now >= open_retry_at_) {
        const LocalTime then = name_time_;
        Open(dated_ ? &then : nullptr, now);
        Close(/*write_out=*/true);
        open_retry_at_ = now + 2000;
      }
      return;
    }
    if (!open_) {
      if (now >= open_retry_at_) Open(nullptr, now);
      return;
    }
    const bool check = now >= check_at_;
    if (dated_ && (check || now >= date_ends_at_)) {
      const LocalTime wall = clock_.Now();
      if (DayNumber(wall) != day_) {
        // What waits is offered to the old date's file once more, and what
        // still waits then goes first into the new date's file.
        MoveToDate(wall, now);
        return;
      }
      date_ends_at_ = DateEnd(wall, now);
    }
    if (Waiting() && now >= write_retry_at_) Flush();
    if (unsynced_ && now >= sync_allowed_at_) Sync(now);
    if (!check) return;
    check_at_ = NextWholeSecond(now);
    if (landing_ != name_) {
      // Renamed away or deleted: a new file at the name, the waiting bytes
      // go there.
      Close(/*write_out=*/false);
      Open(nullptr, now);
    }
  }

  // The file at `from` is now at `to` (nullopt: deleted).
  void Moved(const std::string& from, const std::optional<std::string>& to) {
    if (open_ && landing_ == from) landing_ = to;
  }

  bool in_use() const { return in_use_; }
  bool open() const { return open_; }
  bool failing() const { return in_use_ && (!open_ || Waiting()); }
  const std::string& name() const { return name_; }
  const std::optional<std::string>& landing() const { return landing_; }
  std::string NameFor(const LocalTime& t) const {
    return dated_ ? DatedName(template_, t) : template_;
  }

  int64_t opened = 0;
  int64_t rollovers = 0;
  int64_t syncs = 0;

 private:
  int64_t Mono() const { return clock_.Monotonic().count(); }
  static int64_t NextWholeSecond(int64_t now) { return (now / 1000 + 1) * 1000; }
  static int64_t DateEnd(const LocalTime& t, int64_t mono) {
    return mono + kDayMs - MillisOfDay(t);
  }

  void Open(const LocalTime* date, int64_t mono) {
    const LocalTime now = dated_ ? (date != nullptr ? *date : clock_.Now()) : LocalTime{};
    name_ = NameFor(now);
    name_time_ = now;
    day_ = DayNumber(now);
    date_ends_at_ = DateEnd(now, mono);
    if (disk_.unopenable.count(name_) != 0) {
      open_retry_at_ = mono + 2000;
      return;
    }
    open_ = true;
    landing_ = name_;
    check_at_ = NextWholeSecond(mono);
    ++opened;
    FileModel& f = disk_.files[name_];
    if (!first_record_.empty() && !f.written()) {
      waiting_.insert(waiting_from_, first_record_);
      kinds_.insert(waiting_from_, first_record_.size(), 'm');
    }
    Flush();
  }
  void MoveToDate(const LocalTime& now, int64_t mono) {
    ++rollovers;
    Flush();
    Close(/*write_out=*/false);
    Open(&now, mono);
  }
  // Closes the file; with `write_out`, what waits is offered once more.
  // What was written since the last sync is synced.
  void Close(bool write_out) {
    if (!open_) return;
    if (write_out) Flush();
    if (unsynced_) Sync(Mono());
    open_ = false;
  }
  void Flush() {
    if (!Waiting()) return;
    if (disk_.full) {
      write_retry_at_ = Mono() + 100;
      return;
    }
    disk_.Land(landing_, marker_);
    disk_.Land(landing_, std::string_view(waiting_).substr(waiting_from_));
    Wrote();
    waiting_.clear();
    kinds_.clear();
    waiting_from_ = 0;
    marker_.clear();
    dropped_in_outage_ = 0;
  }
  void Wrote() {
    if (sync_ms_ <= 0) return;
    unsynced_ = true;
    if (Mono() >= sync_allowed_at_) Sync(Mono());
  }
  void Sync(int64_t now) {
    ++syncs;
    unsynced_ = false;
    sync_allowed_at_ = now + sync_ms_;
  }
  bool Waiting() const { return waiting_.size() > waiting_from_ || !marker_.empty(); }
  // The received bytes that the waiting bytes from `from` to `to` stand for.
  int64_t Received(size_t from, size_t to) const {
    return std::count(kinds_.begin() + static_cast<std::ptrdiff_t>(from),
                      kinds_.begin() + static_cast<std::ptrdiff_t>(to), 'd');
  }
  // Only the newest kMaxPendingBytes wait; what is dropped is counted as the
  // received bytes it stood for.
  void Keep(std::string_view bytes, std::string_view kinds) {
    waiting_.append(bytes);
    kinds_.append(kinds);
    const size_t held = waiting_.size() - waiting_from_;
    if (held > AppendLog::kMaxPendingBytes) {
      const size_t drop = held - AppendLog::kMaxPendingBytes;
      disk_.lost += static_cast<int64_t>(drop);
      dropped_in_outage_ += Received(waiting_from_, waiting_from_ + drop);
      if (marker_of_) marker_ = marker_of_(dropped_in_outage_);
      waiting_from_ += drop;
      // Dropped bytes are let go of in bulk, not on every arrival.
      if (waiting_from_ > AppendLog::kMaxPendingBytes) {
        waiting_.erase(0, waiting_from_);
        kinds_.erase(0, waiting_from_);
        waiting_from_ = 0;
      }
    }
  }

  const std::string template_;
  const std::string first_record_;
  const bool dated_;
  const int64_t sync_ms_;
  const Marker marker_of_;
  Disk& disk_;
  FakeClock& clock_;
  bool in_use_ = false;
  bool open_ = false;
  std::string name_;
  LocalTime name_time_;
  int64_t day_ = 0;
  std::optional<std::string> landing_;
  std::string waiting_;  // from waiting_from_: bytes no file has taken yet
  std::string kinds_;    // a letter for each byte of waiting_ (Write's `kinds`)
  size_t waiting_from_ = 0;
  std::string marker_;  // stands before the waiting bytes where bytes were dropped
  int64_t dropped_in_outage_ = 0;
  bool unsynced_ = false;
  int64_t sync_allowed_at_ = std::numeric_limits<int64_t>::min() / 2;
  int64_t open_retry_at_ = 0;   // closed: the next attempt
  int64_t write_retry_at_ = 0;  // waiting: the next attempt
  int64_t check_at_ = 0;        // open: the next look at the name and the date
  int64_t date_ends_at_ = 0;    // open and dated: when the file's date ends
};

// Everything the listener is told.
class Listener : public LineListener {
 public:
  void OnLine(const Line& line) override { lines.push_back(line); }
  void OnPortState(PortState s) override { state = s; }
  std::deque<Line> lines;
  std::optional<PortState> state;
};

}  // namespace model

class ArrivalRig {
 public:
  struct Stats {
    int64_t arrivals = 0;       // non-empty chunks handled
    int64_t received = 0;       // their bytes
    int64_t logged = 0;         // bytes of log files checked
    int64_t headers = 0;        // timestamp headers written
    int64_t lines = 0;          // lines taken
    int64_t records = 0;        // line log records written
    int64_t logs_opened = 0;    // log files opened, either kind
    int64_t rollovers = 0;      // dated logs moved to a new date's name
    int64_t lost = 0;           // bytes that reached no file
    int64_t largest_chunk = 0;  // bytes
    int64_t events = 0;         // anything but arrivals and time passing
    int64_t timer_runs = 0;     // wake-ups for a deadline
  };

  ArrivalRig(const ArrivalSettings& settings, const LocalTime& start)
      : clock(start),
        logic(ReadSettings(IniFile::Parse(settings.Ini(), SettingsScope()), &warnings_),
              "/portlark/",
              Platform{.files = fs, .clock = clock, .view = view, .port = port, .journal = journal},
              ControllerOptions{.separators = settings.separators}),
        settings_(settings),
        hex_(settings.hex_format == 1),
        capture_(settings.log_file, "", model::SyncMs(settings.sync_interval),
                 settings.stamp_interval > 0 ? model::Log::Marker([this](int64_t dropped) {
                   return model::HeaderLine(clock.Now(), std::to_string(dropped) + " bytes dropped",
                                            settings_.separators);
                 })
                                             : nullptr,
                 disk_, clock) {
    if (settings_.line_extractor && !settings_.line_log.empty()) {
      line_log_.emplace(settings_.line_log, "time,line\r\n", model::SyncMs(settings_.sync_interval),
                        nullptr, disk_, clock);
    }
    port.fail_open = port_fails_ = settings_.port_fails_at_start;
    logic.AddLineListener(&listener_);
    logic.Start();
    // Only the warnings that a rig may well deserve: lines on, without a
    // delimiter or a timeout; a SyncInterval below 0.
    for (const std::string& w : warnings_) {
      Expect(w.find("no line will ever end") != std::string::npos ||
                 w.find("SyncInterval=-") != std::string::npos,
             "the rig's settings are not understood");
    }
    Connect();
    Check(true);
  }
  ArrivalRig(const ArrivalRig&) = delete;
  ArrivalRig& operator=(const ArrivalRig&) = delete;

  // ---- operations -----------------------------------------------------------

  // Bytes reach the device and its arrival event fires.
  void Arrive(std::string_view bytes) {
    port.Arrive(std::string(bytes));
    pending_.append(bytes);
    if (conn_ == kOpen) Event();
    Check(false);
  }
  // Bytes reach the device; the event comes later, with whatever follows.
  void Feed(std::string_view bytes) {
    port.Feed(std::string(bytes));
    pending_.append(bytes);
  }
  // The loop wakes, on time or late after a busy spell, and whatever is due
  // by now runs.
  void Timers() {
    if (!ok()) return;
    ++stats.timer_runs;
    logic.OnTimer();
    ModelTimers();
    CheckTimed();
  }
  // `ms` pass with no event: the loop sleeps until each deadline in turn and
  // runs what is due, and the program must name the same deadlines as the
  // model, to the millisecond.
  void Wait(int64_t ms) {
    const int64_t end = Mono() + ms;
    while (ok()) {
      const Deadline got = logic.NextDeadline();
      const std::optional<int64_t> want = ModelDeadline();
      if (got.has_value() != want.has_value() || (got && got->count() != *want)) {
        Fail("the next deadline is " + (got ? std::to_string(got->count() - Mono()) : "none") +
             " ms away, not " + (want ? std::to_string(*want - Mono()) : "none"));
        return;
      }
      if (!want || *want > end) break;
      if (*want > Mono()) Advance(*want - Mono());
      Timers();
    }
    if (end > Mono()) Advance(end - Mono());
  }
  // Both clocks move on, and nothing runs: the loop is busy elsewhere.
  void Advance(int64_t ms) { clock.Advance(ms); }
  // Both clocks jump to `ms_before` milliseconds before the next midnight.
  void JumpToBeforeMidnight(int64_t ms_before) {
    ++stats.events;
    const int64_t step = model::kDayMs - model::MillisOfDay(clock.Now()) -
                         std::clamp<int64_t>(ms_before, 1, model::kDayMs);
    if (step > 0) Advance(step);
  }
  // The wall clock alone is set back (daylight saving's end, an NTP step).
  void SetClockBack(int64_t ms) {
    ++stats.events;
    clock.Set(model::Shifted(clock.Now(), -ms));
  }
  // The Pause command: pauses when connected or waiting, resumes when paused.
  void Pause() {
    ++stats.events;
    logic.TogglePause();
    if (conn_ == kPaused) {
      Connect();
    } else {
      if (conn_ == kOpen) Event();  // what already arrived is handled first
      StopRecording();
      conn_ = kPaused;
    }
    Check(false);
  }
  // The device goes away (unplugged, hung up).
  void HangUp() {
    ++stats.events;
    port.HangUp();
    hung_ = true;
    if (conn_ == kOpen) Event();
    Check(false);
  }
  void SetPortFails(bool fails) {
    ++stats.events;
    port.fail_open = port_fails_ = fails;
  }
  void SetReadError(bool fails) {
    ++stats.events;
    port.read_errno = fails ? EIO : 0;
  }
  void SetDiskFull(bool full) {
    ++stats.events;
    fs.disk_full = disk_.full = full;
  }
  void SetLastLineFails(bool fails) {
    ++stats.events;
    fs.fail_replace = fails;
  }
  // Opening either log under today's name fails (its folder is gone) until
  // cleared.
  void SetLogOpenFails(bool fails) {
    ++stats.events;
    fs.fail_open.clear();
    disk_.unopenable.clear();
    if (!fails) return;
    const LocalTime now = clock.Now();
    for (const model::Log* log : Logs()) {
      fs.fail_open.insert(log->NameFor(now));
      disk_.unopenable.insert(log->NameFor(now));
    }
  }
  // Log rotation: the log's file is renamed to a name nobody uses again.
  void RotateLog(bool line_log) {
    ++stats.events;
    const std::string from = LogName(line_log);
    if (from.empty() || fs.files.count(from) == 0) return;
    const std::string to = from + ".rotated" + std::to_string(++rotations_);
    fs.Rename(from, to);
    disk_.files[to] = std::move(disk_.files[from]);
    disk_.files.erase(from);
    rotated_.insert(to);
    for (model::Log* log : Logs()) log->Moved(from, to);
    Check(false);
  }
  // A user tidying up: the log's file is deleted.
  void DeleteLog(bool line_log) {
    ++stats.events;
    const std::string path = LogName(line_log);
    if (path.empty() || fs.files.count(path) == 0) return;
    fs.Remove(path);
    disk_.files.erase(path);
    for (model::Log* log : Logs()) log->Moved(path, std::nullopt);
    Check(false);
  }
  void Exit() {
    ++stats.events;
    logic.Exit();
    if (conn_ == kOpen) Event();
    StopRecording();
    // One more attempt for the newest line and for what waits for the logs;
    // what the logs still cannot take is counted.
    if (last_line_waiting_ || last_line_failing_) WriteLastLine();
    int64_t unwritten = capture_.Finish();
    if (line_log_) unwritten += line_log_->Finish();
    conn_ = kExited;
    Expect(logic.bytes_not_written() == unwritten, "the bytes not written at exit");
    Expect(logic.exit_code() == (unwritten > 0 ? 1 : 0), "the exit code");
    Check(true);
    Expect(fs.open_files == 0, "a file is still open after exit");
  }

  // ---- checks ---------------------------------------------------------------

  // Compares the program with the model; `full` also looks at every file.
  void Check(bool full) {
    if (!ok()) return;
    for (const std::string& path : disk_.dirty) VerifyFile(path);
    disk_.dirty.clear();
    if (full) {
      for (const auto& [path, content] : fs.files) {
        if (path != settings_.output_file && !content.empty() && disk_.files.count(path) == 0) {
          Fail("bytes in " + path + ", which no log wrote");
        }
      }
      std::vector<std::string> paths;
      for (const auto& entry : disk_.files) paths.push_back(entry.first);
      for (const std::string& path : paths) VerifyFile(path);
      // The fake looks a written file up among every identity it ever gave
      // out; weeks of dated logs would make each write slower and slower. A
      // closed file's identity matters to nobody (reopened, it gets a new one).
      for (auto it = fs.ids.begin(); it != fs.ids.end();) {
        bool open = false;
        for (const model::Log* log : Logs())
          open = open || (log->open() && log->landing() == it->first);
        it = open ? std::next(it) : fs.ids.erase(it);
      }
      Expect(journal.lines.size() <= 8 * static_cast<size_t>(stats.events) + 16,
             "the journal grows with arrivals or ticks");
    }
    CheckLines();
    Expect(view.byte_count == std::to_string(count_shown_), "the byte count shown");
    Expect(fs.open_files == OpenLogs(), "open log files");
    Expect(fs.syncs == capture_.syncs + (line_log_ ? line_log_->syncs : 0), "the syncs asked for");
    Expect(port.IsOpen() == (conn_ == kOpen), "port open");
    const PortState want = conn_ == kOpen      ? PortState::kConnected
                           : conn_ == kWaiting ? PortState::kWaiting
                                               : PortState::kPaused;
    Expect(listener_.state == want, "the port state the listener was told");
    if (conn_ != kExited) {
      const std::string tip = conn_ == kOpen      ? "Portlark (/dev/fake-port)"
                              : conn_ == kWaiting ? "Portlark [waiting for /dev/fake-port]"
                                                  : "Portlark [paused]";
      Expect(view.tip.compare(0, tip.size(), tip) == 0, "the tip does not show the port's state");
      Expect(view.pause_checked == (conn_ == kPaused), "Pause mark");
    }
    Expect(view.closed == (conn_ == kExited), "window closed");
    stats.logs_opened = capture_.opened + (line_log_ ? line_log_->opened : 0);
    stats.rollovers = capture_.rollovers + (line_log_ ? line_log_->rollovers : 0);
    stats.lost = disk_.lost;
  }

  bool ok() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }

  Stats stats;

  // The fakes and the program; public so that a test can look further.
  FakeFileSystem fs;  // first: the open logs refer to it until the end
  FakeClock clock;
  FakeView view;
  FakePort port;
  FakeJournal journal;

 private:
  model::Listener listener_;           // before the program, which refers to it
  std::vector<std::string> warnings_;  // what reading the rig's settings said

 public:
  Controller logic;

 private:
  enum Conn { kOpen, kPaused, kWaiting, kExited };
  static constexpr int64_t kPortRetryMs = 2000;
  static constexpr int64_t kCountMs = 100;
  static constexpr int64_t kLastLineMs = 5;

  int64_t Mono() { return clock.Monotonic().count(); }

  void Expect(bool good, const char* what) {
    if (good || !ok()) return;
    failure_ = what;
    failure_ += " (after " + std::to_string(stats.arrivals) + " arrivals)";
  }
  void Fail(const std::string& what) { Expect(false, what.c_str()); }

  std::vector<model::Log*> Logs() {
    std::vector<model::Log*> logs{&capture_};
    if (line_log_) logs.push_back(&*line_log_);
    return logs;
  }
  std::string LogName(bool line_log) const {
    if (line_log) return line_log_ ? line_log_->name() : std::string();
    return capture_.name();
  }
  int OpenLogs() const { return (capture_.open() ? 1 : 0) + (line_log_ && line_log_->open()); }
  bool LogsFailing() const { return capture_.failing() || (line_log_ && line_log_->failing()); }

  void Connect() {
    if (port_fails_) {
      conn_ = kWaiting;
      retry_at_ = Mono() + kPortRetryMs;
      return;
    }
    conn_ = kOpen;
    hung_ = false;
    if (settings_.log_data && !settings_.log_file.empty()) capture_.Start();
    if (line_log_) line_log_->Start();
  }

  void StopRecording() {
    partial_.clear();
    // A line still waiting its turn for the last-line file goes first.
    if (last_line_waiting_ || last_line_failing_) WriteLastLine();
    capture_.Stop();
    if (line_log_) line_log_->Stop();
  }

  // The device's event: everything waiting is one chunk.
  void Event() {
    if (port.read_errno != 0) return;  // nothing is read; the bytes wait
    const std::string chunk = std::move(pending_);
    pending_.clear();
    if (!chunk.empty()) OnChunk(chunk);
    if (hung_) {
      StopRecording();
      conn_ = kWaiting;
      retry_at_ = Mono() + kPortRetryMs;
    }
  }

  void OnChunk(const std::string& chunk) {
    ++stats.arrivals;
    stats.received += static_cast<int64_t>(chunk.size());
    stats.largest_chunk = std::max(stats.largest_chunk, static_cast<int64_t>(chunk.size()));
    const LocalTime now = clock.Now();

    if (capture_.in_use()) {
      out_.clear();
      bool header = false;
      if (settings_.stamp_interval > 0 && (!next_stamp_ || Mono() >= *next_stamp_)) {
        next_stamp_ = Mono() + settings_.stamp_interval;
        out_ += model::HeaderText(now, rx_, settings_.separators);
        ++stats.headers;
        header = true;
      }
      std::string kinds(out_.size(), 'm');
      if (hex_) {
        model::AppendHex(out_, chunk);
        for (size_t i = 0; i < chunk.size(); ++i) kinds += "ds";
      } else {
        out_ += chunk;
        kinds.append(chunk.size(), 'd');
      }
      // A header's date decides a dated log's file.
      capture_.Write(out_, header ? &now : nullptr, kinds);
    }
    rx_ += static_cast<int64_t>(chunk.size());
    if (Mono() - count_shown_at_ >= kCountMs) ShowCount();

    if (!settings_.line_extractor) return;
    last_arrival_ = Mono();
    if (partial_.empty()) partial_since_ = now;
    partial_ += chunk;
    lines_.clear();
    const std::string& delimiter = settings_.delimiter;
    size_t start = 0;
    for (size_t at;
         !delimiter.empty() && (at = partial_.find(delimiter, start)) != std::string::npos;
         start = at + delimiter.size()) {
      lines_.push_back(Line{partial_.substr(start, at - start), partial_since_, {}});
      partial_since_ = now;  // whatever follows came in this chunk
    }
    partial_.erase(0, start);
    if (partial_.size() > LineSplitter::kBufferLimit) {
      partial_.erase(0, partial_.size() - LineSplitter::kBufferLimit);
    }
    if (!lines_.empty()) TakeLines();
  }

  void TakeLines() {
    std::string records;
    std::optional<LocalTime> records_of;  // the first line of `records`
    for (Line& line : lines_) {
      model::Clean(line.bytes);
      if (line_log_) {
        // One write per date: each record goes to the file of its own date.
        if (records_of && model::DayNumber(*records_of) != model::DayNumber(line.arrived)) {
          line_log_->Write(records, &*records_of);
          records.clear();
        }
        if (records.empty()) records_of = line.arrived;
        if (iso_of_ != line.arrived) {
          iso_of_ = line.arrived;
          iso_ = model::IsoText(line.arrived);
        }
        records += iso_;
        records += ',';
        if (line.bytes.find_first_of(",\"\r\n") == std::string::npos) {
          records += line.bytes;
        } else {
          records += '"';
          for (const char c : line.bytes) {
            if (c == '"') records += '"';
            records += c;
          }
          records += '"';
        }
        records += "\r\n";
        if (line_log_->in_use()) ++stats.records;
      }
      taken_.push_back(line);
    }
    if (line_log_ && records_of) line_log_->Write(records, &*records_of);
    stats.lines += static_cast<int64_t>(lines_.size());
    label_ = lines_.back().bytes;
    ++label_sets_;
    if (!settings_.output_file.empty()) {
      want_last_line_ = label_;
      if (Mono() - last_line_attempt_at_ >= kLastLineMs) {
        WriteLastLine();
      } else {
        last_line_waiting_ = true;
      }
    }
  }

  // The newest line to the last-line file, at most once every 5 ms; when
  // that fails, again with the next line or 2 s later.
  void WriteLastLine() {
    last_line_attempt_at_ = Mono();
    last_line_waiting_ = false;
    if (fs.fail_replace) {
      last_line_failing_ = true;
      last_line_retry_at_ = Mono() + 2000;
    } else {
      last_line_ = want_last_line_;
      last_line_failing_ = false;
    }
  }

  void ShowCount() {
    count_shown_ = rx_;
    count_shown_at_ = Mono();
  }

  // What the program's timers do at the present moment, in its order: the
  // byte count, the line timeout, the logs, the port.
  void ModelTimers() {
    const int64_t now = Mono();
    if (rx_ != count_shown_ && now - count_shown_at_ >= kCountMs) ShowCount();
    if (settings_.line_extractor && settings_.line_timeout > 0 && !partial_.empty() &&
        now >= last_arrival_ + settings_.line_timeout) {
      lines_.clear();
      lines_.push_back(Line{std::move(partial_), partial_since_, {}});
      partial_.clear();
      TakeLines();
    }
    if (last_line_waiting_ ? now - last_line_attempt_at_ >= kLastLineMs
                           : last_line_failing_ && now >= last_line_retry_at_) {
      WriteLastLine();
    }
    capture_.OnTimer(now);
    if (line_log_) line_log_->OnTimer(now);
    if (conn_ == kWaiting && now >= retry_at_) {
      if (port_fails_) {
        retry_at_ = now + kPortRetryMs;
      } else {
        Connect();
      }
    }
  }

  // When the program's next deadline must be.
  std::optional<int64_t> ModelDeadline() const {
    std::optional<int64_t> next;
    auto earliest = [&next](std::optional<int64_t> d) {
      if (d && (!next || *d < *next)) next = d;
    };
    if (conn_ == kExited) return std::nullopt;
    if (rx_ != count_shown_) earliest(count_shown_at_ + kCountMs);
    if (settings_.line_extractor && settings_.line_timeout > 0 && !partial_.empty()) {
      earliest(last_arrival_ + settings_.line_timeout);
    }
    if (last_line_waiting_) {
      earliest(last_line_attempt_at_ + kLastLineMs);
    } else if (last_line_failing_) {
      earliest(last_line_retry_at_);
    }
    earliest(capture_.NextDeadline());
    if (line_log_) earliest(line_log_->NextDeadline());
    if (conn_ == kWaiting) earliest(retry_at_);
    return next;
  }

  void CheckTimed() {
    Check(false);
    if (conn_ == kOpen) {
      const bool logs = LogsFailing();
      Expect(view.tip == "Portlark (/dev/fake-port)" +
                             std::string(logs && last_line_failing_
                                             ? " - log and last line not written"
                                         : logs               ? " - log not written"
                                         : last_line_failing_ ? " - last line not written"
                                                              : ""),
             "the tip does not say whether the logs and the last-line file are written");
    }
  }

  void CheckLines() {
    while (!taken_.empty() && !listener_.lines.empty() && ok()) {
      const Line& want = taken_.front();
      const Line& got = listener_.lines.front();
      if (got.bytes != want.bytes) {
        Fail("the listener got line \"" + model::Shown(got.bytes) + "\", not \"" +
             model::Shown(want.bytes) + "\"");
      }
      Expect(got.arrived == want.arrived, "a line's time is not when its first byte arrived");
      taken_.pop_front();
      listener_.lines.pop_front();
    }
    Expect(taken_.empty(), "the listener missed lines");
    Expect(listener_.lines.empty(), "the listener got lines that were not taken");
    Expect(view.latest_line_sets == label_sets_, "number of lines shown");
    Expect(view.latest_line == label_, "the label is not the newest line, cleaned");
    const auto last = fs.files.find(settings_.output_file);
    Expect(
        last_line_ ? last != fs.files.end() && last->second == *last_line_ : last == fs.files.end(),
        "the last-line file is not the newest line written");
  }

  // The fake's file must be what was checked before plus what is due; then
  // both forget what matched. A rotated file that no log writes any more is
  // forgotten whole.
  void VerifyFile(const std::string& path) {
    if (!ok()) return;
    const auto m = disk_.files.find(path);
    if (m == disk_.files.end()) return;
    model::FileModel& want = m->second;
    const auto f = fs.files.find(path);
    static const std::string kNone;
    const std::string& got = f == fs.files.end() ? kNone : f->second;
    if (got.size() != want.checked + want.due.size() ||
        got.compare(want.checked, std::string::npos, want.due) != 0) {
      size_t at = 0;
      while (want.checked + at < got.size() && at < want.due.size() &&
             got[want.checked + at] == want.due[at]) {
        ++at;
      }
      const std::string_view g(got);
      Fail(path + " holds " + std::to_string(got.size() - std::min(got.size(), want.checked)) +
           " new bytes, not " + std::to_string(want.due.size()) + "; from byte " +
           std::to_string(at) + " it reads \"" +
           model::Shown(g.substr(std::min(g.size(), want.checked + at))) + "\", not \"" +
           model::Shown(std::string_view(want.due).substr(at)) + "\"");
      return;
    }
    stats.logged += static_cast<int64_t>(want.due.size());
    want.checked += want.due.size();
    want.due.clear();
    // What matched is forgotten but for the file's head, which a log reads
    // to know a file of its own kind, and the last byte.
    constexpr size_t kHead = 32;
    if (want.checked > kHead + 1) {
      f->second.erase(kHead, want.checked - 1 - kHead);
      want.checked = kHead + 1;
    }
    if (rotated_.count(path) != 0) {
      bool written = false;
      for (const model::Log* log : Logs()) written = written || log->landing() == path;
      if (!written) {
        rotated_.erase(path);
        disk_.files.erase(m);
        fs.files.erase(path);
      }
    }
  }

  const ArrivalSettings settings_;
  const bool hex_;
  std::string failure_;

  // The model.
  model::Disk disk_;
  model::Log capture_;
  std::optional<model::Log> line_log_;
  Conn conn_ = kPaused;
  int64_t retry_at_ = 0;  // waiting: the next open attempt
  bool hung_ = false;
  bool port_fails_ = false;
  std::string pending_;  // in the device, not read yet
  int64_t rx_ = 0;
  int64_t count_shown_ = 0;
  int64_t count_shown_at_ = std::numeric_limits<int64_t>::min() / 2;
  std::optional<int64_t> next_stamp_;  // on the monotonic clock
  std::string out_;                    // one arrival's capture log bytes
  int64_t last_arrival_ = 0;           // on the monotonic clock
  std::string partial_;
  LocalTime partial_since_;
  std::vector<Line> lines_;          // taken by one arrival or tick
  std::deque<Line> taken_;           // not yet matched with the listener's
  std::optional<LocalTime> iso_of_;  // the time iso_ shows
  std::string iso_;
  std::string label_;
  int label_sets_ = 0;
  std::optional<std::string> last_line_;  // what the last-line file holds
  std::string want_last_line_;            // the newest line, for the file
  bool last_line_failing_ = false;
  int64_t last_line_retry_at_ = 0;
  bool last_line_waiting_ = false;  // the newest line waits for its 5 ms
  int64_t last_line_attempt_at_ = std::numeric_limits<int64_t>::min() / 2;
  std::set<std::string> rotated_;
  int rotations_ = 0;
};

}  // namespace portlark::testing
