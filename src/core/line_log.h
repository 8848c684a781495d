// The line log: every line the line extractor takes, with the time its first
// byte arrived, as CSV (RFC 4180) that a spreadsheet, a database import or a
// script opens without help:
//
//   time,line
//   2026-12-12T19:38:53.232+01:00,ST GS    12.335 kg
//
// The time is local, ISO 8601 with milliseconds and the offset from UTC, so
// records stay ordered and unambiguous across daylight saving. A line holding
// a comma, a double quote, a carriage return or a line feed is quoted, its
// quotes doubled. Records end in CR LF.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/append_log.h"
#include "core/line_splitter.h"

namespace portlark {

// "2026-12-12T19:38:53.232+01:00"
std::string IsoTime(const LocalTime& t);

// One record, CR LF included.
std::string CsvRecord(const LocalTime& arrived, std::string_view line);

class LineLog {
 public:
  LineLog(std::string name_template, std::chrono::milliseconds sync_interval, FileSystem& fs,
          Clock& clock, Journal& journal)
      : log_(std::move(name_template),
             LogOptions{.what = "line log",
                        .first_record = "time,line\r\n",
                        .sync_interval = sync_interval,
                        .gap_marker = nullptr},
             fs, clock, journal) {}

  void Start() { log_.Start(); }
  void Stop() { log_.Stop(); }
  // One record per line, in one write (two when the lines straddle midnight).
  void Write(const std::vector<Line>& lines);
  Deadline NextDeadline() const { return log_.NextDeadline(); }
  void OnTimer(MonoTime now) { log_.OnTimer(now); }
  bool failing() const { return log_.failing(); }
  int64_t Finish() { return log_.Finish(); }
  int64_t bytes_dropped() const { return log_.bytes_dropped(); }

 private:
  AppendLog log_;
  std::string record_;  // reused
};

}  // namespace portlark
