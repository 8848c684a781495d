// The real Portlark on fakes, run side by side with a small reference model
// of what it must do to the files and its state. Every operation is done to
// the program first and then to the model; the checks compare the two.
//
// The model keeps, per capture log, the list of what must reach the file:
// timestamp headers and the chunks received while that log was open. After
// every tick (which writes the log out) and at every close, the file is
// walked against that list: chunks byte for byte (as hexadecimal text when
// hex is on), headers parsed by their format and their date, time and count
// compared. What matched is dropped from both sides, so a run of any length
// needs memory only for what one tick wrote.
//
// While the disk is full the file may lag behind (a prefix of the list); a
// log closed while the disk is full loses what it had not written yet, and
// the model drops the same. Nothing else may ever be missing, doubled or out
// of order. (A full disk also drops the oldest held bytes beyond
// Capture::kMaxPendingLogBytes; drivers keep below that, the model does not
// follow it.)
//
// Shared by the arrival fuzz target and the soak test.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/date_time.h"
#include "core/ini_file.h"
#include "core/controller.h"
#include "core/capture.h"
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
  Separators separators;
  bool port_fails_at_start = false;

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
           "\nOutputFile=" + output_file + "\n";
  }
};

class ArrivalRig {
 public:
  static constexpr size_t kLineBufferLimit = 32767;

  struct Stats {
    int64_t arrivals = 0;       // non-empty chunks handled
    int64_t received = 0;       // their bytes
    int64_t logged = 0;         // bytes of log files checked
    int64_t headers = 0;        // timestamp headers checked
    int64_t lines = 0;          // lines saved
    int64_t logs_opened = 0;    // capture logs opened
    int64_t lost_to_full = 0;   // bytes a full disk cost at a close
    int64_t largest_chunk = 0;  // bytes
  };

  ArrivalRig(const ArrivalSettings& settings, const LocalTime& start)
      : clock(start), logic(fs, clock, view, port, journal, {.separators = settings.separators}), settings_(settings) {
    hex_ = settings_.hex_format == 1;
    std::string lower = settings_.log_file;
    for (char& c : lower) c = Lower(c);
    dated_ = lower.find("%date") != std::string::npos;
    port.fail_open = port_fails_ = settings_.port_fails_at_start;

    const std::string ini = settings_.Ini();
    logic.Start(StartupEnv{
        .resolve_app_dir = [] { return std::string("/portlark/"); },
        .load_settings = [ini](const std::string&) { return IniFile::Parse(ini); },
        .change_directory = [](const std::string&) {},
    });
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
  void Tick(int n = 1) {
    for (int i = 0; i < n && ok(); ++i) {
      logic.OnTick();
      ModelTick();
      Expect(view.byte_count == std::to_string(rx_), "byte_count_label_ is not the byte count");
      VerifyLogs();
      Check(false);
    }
  }
  void Advance(int64_t ms) { clock.Advance(ms); }
  // The clock jumps to `ms_before` milliseconds before the next midnight.
  void JumpToBeforeMidnight(int64_t ms_before) {
    const int64_t into_day = MillisSinceEpoch(clock.Now()) % kDayMs;
    const int64_t step = kDayMs - into_day - std::clamp<int64_t>(ms_before, 1, kDayMs);
    if (step > 0) clock.Advance(step);
  }
  // The Pause command: pauses when connected or waiting, resumes when paused.
  void Pause() {
    logic.TogglePause();
    if (conn_ == kPaused) {
      Connect();
    } else {
      if (conn_ == kOpen) Event();  // what already arrived is handled first
      conn_ = kPaused;
      CloseLog();
    }
    Check(false);
  }
  // The device goes away (unplugged, hung up).
  void HangUp() {
    port.HangUp();
    hung_ = true;
    if (conn_ == kOpen) Event();
    Check(false);
  }
  void SetPortFails(bool fails) { port.fail_open = port_fails_ = fails; }
  void SetReadError(bool fails) { port.read_errno = fails ? EIO : 0; }
  void SetDiskFull(bool full) { fs.disk_full = full; }
  void SetLastLineFails(bool fails) { fs.fail_replace = fails; }
  // Opening the log under today's name fails (its folder is gone) until
  // cleared.
  void SetLogOpenFails(bool fails) {
    fs.fail_open.clear();
    if (fails) fs.fail_open.insert(LogPathFor(clock.Now()));
  }
  void Exit() {
    logic.Exit();
    if (conn_ == kOpen) Event();
    conn_ = kExited;  // the Pause mark stays as it was
    CloseLog();
    VerifyLogs();
    Expect(fs.open_files == 0, "a file is still open after exit");
    Check(true);
  }

  // ---- checks ---------------------------------------------------------------

  // Compares the program's state with the model's; `full` also compares the
  // whole line buffer.
  void Check(bool full) {
    if (!ok()) return;
    LoggerState& s = logic.state();
    Expect(s.RxTotal == rx_, "RxTotal");
    Expect(s.LineBuffer.size() == line_buffer_.size(), "LineBuffer length");
    Expect(s.LineBuffer.size() <= kLineBufferLimit ||
               s.LineBuffer.size() <= static_cast<size_t>(stats.largest_chunk),
           "LineBuffer above its bound");
    if (full) Expect(s.LineBuffer == line_buffer_, "LineBuffer content");
    Expect(s.IdleMs == idle_, "IdleMs");
    Expect(view.latest_line_sets == label_sets_, "number of lines shown");
    Expect(view.latest_line == label_, "latest_line_label_ is not the last line, cleaned");
    const auto last = fs.files.find(settings_.output_file);
    Expect(last_line_file_ ? last != fs.files.end() && last->second == *last_line_file_
                           : last == fs.files.end(),
           "last-line file is not the last line saved");
    Expect(s.LogOpen == log_path_.has_value(), "LogOpen");
    Expect(fs.open_files == (log_path_ ? 1 : 0), "open capture logs");
    Expect(port.IsOpen() == (conn_ == kOpen), "port open");
    Expect(logic.connection().Waiting() == (conn_ == kWaiting), "waiting for the device");
    if (conn_ != kExited) Expect(view.PauseChecked() == (conn_ == kPaused), "Pause mark");
    Expect(view.closed == (conn_ == kExited), "window closed");
  }

  bool ok() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }

  Stats stats;

  // The fakes and the program; public so that a test can look further.
  FakeFileSystem fs;  // first: the open log refers to it until the end
  FakeClock clock;
  FakeView view;
  FakePort port;
  FakeJournal journal;
  Controller logic;

 private:
  enum Conn { kOpen, kPaused, kWaiting, kExited };
  static constexpr int64_t kDayMs = 86400000;
  static constexpr int kRetryTicks = 20;

  struct Piece {
    bool header = false;
    std::string bytes;  // a chunk as received
    LocalTime time;     // a header's
    int64_t count = 0;  // a header's
  };
  struct Expected {
    std::deque<Piece> pieces;
    size_t done = 0;  // bytes of the front chunk's text already matched
  };

  static char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

  void Expect(bool good, const char* what) {
    if (good || !ok()) return;
    failure_ = what;
    failure_ += " (after " + std::to_string(stats.arrivals) + " arrivals)";
  }
  void Fail(const std::string& what) { Expect(false, what.c_str()); }

  std::string LogPathFor(const LocalTime& today) const {
    if (!dated_) return settings_.log_file;
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", today.year, today.month, today.day);
    std::string lower = settings_.log_file;
    for (char& c : lower) c = Lower(c);
    std::string name;
    size_t from = 0;
    for (size_t at; (at = lower.find("%date", from)) != std::string::npos; from = at + 5) {
      name.append(settings_.log_file, from, at - from);
      name += date;
    }
    return name + settings_.log_file.substr(from);
  }

  void Connect() {
    if (port_fails_) {
      conn_ = kPaused;
      return;
    }
    conn_ = kOpen;
    hung_ = false;
    OpenLog();
  }

  // The device's event: everything waiting is one chunk.
  void Event() {
    if (port.read_errno != 0) return;  // nothing is read; the bytes wait
    const std::string chunk = std::move(pending_);
    pending_.clear();
    OnChunk(chunk);
    if (hung_) {
      conn_ = kWaiting;
      retry_ = kRetryTicks;
      CloseLog();
    }
  }

  void OnChunk(const std::string& chunk) {
    if (chunk.empty()) return;
    ++stats.arrivals;
    stats.received += static_cast<int64_t>(chunk.size());
    stats.largest_chunk = std::max(stats.largest_chunk, static_cast<int64_t>(chunk.size()));
    idle_ = 0;
    // The newest bytes of what was there and the chunk, as many as the
    // bound allows, but never less than the chunk itself.
    line_buffer_ += chunk;
    const size_t keep = std::max(kLineBufferLimit, chunk.size());
    if (line_buffer_.size() > keep) line_buffer_.erase(0, line_buffer_.size() - keep);

    if (log_path_) {
      Expected& e = expected_[*log_path_];
      if (settings_.stamp_interval > 0) {
        const LocalTime t = clock.Now();
        const int64_t ms = MillisSinceEpoch(t);
        if (ms >= next_stamp_ms_) {
          next_stamp_ms_ = ms + settings_.stamp_interval;
          e.pieces.push_back(Piece{true, {}, t, rx_});
        }
      }
      e.pieces.push_back(Piece{false, chunk, {}, 0});
    }
    if (settings_.line_extractor && !settings_.delimiter.empty()) {
      const size_t at = line_buffer_.find(settings_.delimiter);
      if (at != std::string::npos) {
        std::string line = line_buffer_.substr(0, at);
        line_buffer_.erase(0, at + settings_.delimiter.size());
        SaveLine(std::move(line));
      }
    }
    rx_ += static_cast<int64_t>(chunk.size());
  }

  void SaveLine(std::string line) {
    for (char& c : line) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 32 && b != '\t' && b != '\n' && b != '\r') c = ' ';
    }
    ++stats.lines;
    ++label_sets_;
    if (!settings_.output_file.empty() && !fs.fail_replace) last_line_file_ = line;
    label_ = std::move(line);
  }

  void ModelTick() {
    const LocalTime now = clock.Now();
    if (settings_.log_data && dated_ && conn_ == kOpen &&
        DaysSinceEpoch(now.year, now.month, now.day) != log_date_) {
      OpenLog();  // closes the old one first
    }
    if (settings_.line_extractor && settings_.line_timeout > 0) {
      if (idle_ >= settings_.line_timeout && !line_buffer_.empty()) {
        SaveLine(line_buffer_);
        line_buffer_.clear();
      }
      if (idle_ < 2000000000) idle_ += 100;
    }
    if (conn_ == kWaiting && --retry_ <= 0) {
      retry_ = kRetryTicks;
      if (!port_fails_) Connect();
    }
  }

  void OpenLog() {
    CloseLog();
    if (!settings_.log_data) return;
    const LocalTime now = clock.Now();
    if (dated_) log_date_ = DaysSinceEpoch(now.year, now.month, now.day);
    const std::string path = LogPathFor(now);
    if (fs.fail_open.count(path) != 0) return;
    log_path_ = path;
    expected_[path];
    ++stats.logs_opened;
  }

  void CloseLog() {
    if (!log_path_) return;
    const std::string path = *log_path_;
    log_path_.reset();
    VerifyLog(path, /*closed=*/true);
  }

  void VerifyLogs() {
    for (auto it = expected_.begin(); it != expected_.end() && ok();) {
      const std::string path = it->first;
      ++it;
      VerifyLog(path, false);
    }
    // No bytes anywhere else.
    for (const auto& [path, content] : fs.files) {
      if (path == settings_.output_file || content.empty()) continue;
      if (expected_.count(path) == 0) Fail("bytes in " + path + ", where no log was open");
    }
  }

  // Walks the file against what must be in it, drops what matched from both,
  // and forgets a closed log once it is settled.
  void VerifyLog(const std::string& path, bool closed) {
    if (!ok()) return;
    Expected& e = expected_[path];
    std::string& file = fs.files[path];
    const bool must_be_whole = !fs.disk_full;
    size_t pos = 0;
    while (!e.pieces.empty() && ok()) {
      const Piece& p = e.pieces.front();
      if (p.header) {
        if (pos == file.size()) break;  // not written yet
        const size_t used = MatchHeader(file, pos, p);
        if (used == 0) break;
        pos += used;
        ++stats.headers;
        e.pieces.pop_front();
        continue;
      }
      const size_t text_size = hex_ ? 2 * p.bytes.size() : p.bytes.size();
      const size_t n = std::min(text_size - e.done, file.size() - pos);
      for (size_t i = 0; i < n; ++i) {
        if (file[pos + i] != TextByte(p.bytes, e.done + i)) {
          Fail("capture log " + path + " differs from the chunks received, at byte " +
               std::to_string(stats.logged + static_cast<int64_t>(pos + i)));
          return;
        }
      }
      pos += n;
      e.done += n;
      if (e.done < text_size) break;
      e.done = 0;
      e.pieces.pop_front();
    }
    if (pos != file.size()) {
      Fail("capture log " + path + " holds bytes that were not received (or not in order)");
    }
    if (!e.pieces.empty() && must_be_whole) {
      Fail("capture log " + path + " is missing bytes that were received");
    }
    stats.logged += static_cast<int64_t>(pos);
    file.erase(0, pos);
    if (closed) {
      for (const Piece& p : e.pieces) {
        stats.lost_to_full += static_cast<int64_t>(p.bytes.size());
      }
      e.pieces.clear();
      e.done = 0;
    }
    if (e.pieces.empty() && log_path_ != path) {
      expected_.erase(path);
      if (file.empty()) fs.files.erase(path);
    }
  }

  char TextByte(const std::string& bytes, size_t i) const {
    if (!hex_) return bytes[i];
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const auto b = static_cast<unsigned char>(bytes[i / 2]);
    return kDigits[i % 2 == 0 ? b >> 4 : b & 15];
  }

  // Parses "\r\n[yyyy/mm/dd hh:nn:ss.zzz count]\r\n" (the time left out at
  // the very second of midnight) at `pos`; returns its length, or 0 after
  // reporting a failure.
  size_t MatchHeader(const std::string& file, size_t pos, const Piece& p) {
    size_t i = pos;
    bool good = true;
    auto at = [&file](size_t k) { return k < file.size() ? file[k] : '\0'; };
    auto lit = [&](char c) {
      good = good && at(i) == c;
      if (good) ++i;
    };
    // Decimal digits, at least `min` and at most `max` of them; a longer
    // number must not start with 0.
    auto number = [&](size_t min, size_t max, bool no_leading_zero) -> int64_t {
      int64_t v = 0;
      const size_t start = i;
      while (good && i - start < max && at(i) >= '0' && at(i) <= '9')
        v = v * 10 + (file[i++] - '0');
      good = good && i - start >= min && !(no_leading_zero && i - start > 1 && file[start] == '0');
      return v;
    };
    const Separators& sep = settings_.separators;
    lit('\r');
    lit('\n');
    lit('[');
    const int64_t year = number(4, 4, false);
    lit(sep.date);
    const int64_t month = number(2, 2, false);
    lit(sep.date);
    const int64_t day = number(2, 2, false);
    lit(' ');
    // Then either "hh:nn:ss.zzz count" or the count alone.
    const bool has_time = good && at(i + 2) == sep.time;
    int64_t hour = 0, minute = 0, second = 0, milli = 0;
    if (has_time) {
      hour = number(2, 2, false);
      lit(sep.time);
      minute = number(2, 2, false);
      lit(sep.time);
      second = number(2, 2, false);
      lit('.');
      milli = number(3, 3, false);
      lit(' ');
    }
    const int64_t count = number(1, 19, true);
    lit(']');
    lit('\r');
    lit('\n');
    if (!good) {
      Fail("a malformed timestamp header in the capture log");
      return 0;
    }
    const LocalTime& t = p.time;
    const bool want_time = t.hour != 0 || t.minute != 0 || t.second != 0;
    if (year != t.year || month != t.month || day != t.day || has_time != want_time ||
        (want_time &&
         (hour != t.hour || minute != t.minute || second != t.second || milli != t.millisecond))) {
      Fail("a timestamp header with the wrong date or time");
      return 0;
    }
    if (count != p.count) {
      Fail("a timestamp header with the wrong count");
      return 0;
    }
    return i - pos;
  }

  ArrivalSettings settings_;
  bool hex_ = false;
  bool dated_ = false;
  std::string failure_;

  // The model.
  Conn conn_ = kPaused;
  int retry_ = 0;
  bool hung_ = false;
  bool port_fails_ = false;
  std::string pending_;  // in the device, not read yet
  int64_t rx_ = 0;
  int32_t idle_ = 0;
  std::string line_buffer_;
  std::string label_;
  int label_sets_ = 0;
  std::optional<std::string> last_line_file_;
  int64_t next_stamp_ms_ = 0;
  int64_t log_date_ = 0;
  std::optional<std::string> log_path_;
  std::map<std::string, Expected> expected_;
};

}  // namespace portlark::testing
