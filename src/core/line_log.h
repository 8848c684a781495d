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
//
// With values on (Values=1 or ValuePattern), a third column holds each
// line's value (reading.h's ValueText), empty for a line without one:
//
//   time,line,value
//   2026-12-12T19:38:53.232+01:00,ST GS    12.335 kg,12.335
//
// Without values the file is exactly as above, so that existing readers
// are unaffected. The two kinds are never mixed in one file: a file that
// begins with the other kind's column names is left as it is and the log
// goes to the next free numbered name (append_log.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/append_log.h"
#include "core/line_splitter.h"
#include "core/reading.h"

namespace portlark {

inline constexpr std::string_view kLineLogColumns = "time,line\r\n";
inline constexpr std::string_view kValueLogColumns = "time,line,value\r\n";

// "2026-12-12T19:38:53.232+01:00"
std::string IsoTime(const LocalTime& t);

// The time IsoTime wrote, as milliseconds since the epoch; nullopt for any
// other text.
std::optional<int64_t> ParseIsoTime(std::string_view text);
// The length of the times the line log writes (yyyy-mm-ddThh:mm:ss.mmm+hh:mm).
inline constexpr size_t kIsoTimeSize = 29;

// One record, CR LF included. With `reading`, the value column too.
std::string CsvRecord(const LocalTime& arrived, std::string_view line,
                      const Reading* reading = nullptr);

// Reads the values back from a line log with a value column, as its bytes
// come (a file read in pieces, from its start or from any byte within it).
// Every record with a time and a value is handed on; the column names, a
// record without a value, and a record that is damaged or not the line
// log's (a piece cut at the start of a read, a row a person added) are
// passed over. A record longer than any the log writes ends at the next line
// feed, so a stray double quote cannot swallow the rest of the file.
class LineLogValueParser {
 public:
  using OnValue = std::function<void(int64_t ms, double value)>;

  void Feed(std::string_view bytes, const OnValue& on_value);
  // Records passed over because they were damaged or foreign.
  int64_t skipped() const { return skipped_; }

 private:
  enum class State { kFieldStart, kUnquoted, kQuoted, kQuoteInQuoted, kSkipToLineEnd };
  void StartRecord();
  void EndField();
  void EndRecord(const OnValue& on_value);
  // Where the current field's bytes go: the time and the value are kept,
  // the line's own field is not, nor anything of a damaged record.
  std::string* Field() {
    if (damaged_) return nullptr;
    return fields_ == 0 ? &time_ : fields_ == 2 ? &value_ : nullptr;
  }

  State state_ = State::kFieldStart;
  int fields_ = 0;     // fields ended in this record
  std::string time_;   // the first field
  std::string value_;  // the third field
  size_t record_bytes_ = 0;
  bool damaged_ = false;
  int64_t skipped_ = 0;
};

class LineLog {
 public:
  // `with_values`: the value column is written (each Line's reading);
  // `keep_days`: as LogOptions says. The log's retries and checks are timed
  // through `timers`.
  LineLog(std::string name_template, bool with_values, std::chrono::milliseconds sync_interval,
          FileSystem& fs, Clock& clock, Journal& journal, Timers& timers, int keep_days = 0)
      : with_values_(with_values),
        log_(
            std::move(name_template),
            LogOptions{
                .what = "line log",
                .first_record = std::string(with_values ? kValueLogColumns : kLineLogColumns),
                .other_first_record = std::string(with_values ? kLineLogColumns : kValueLogColumns),
                .sync_interval = sync_interval,
                .gap_marker = nullptr,
                .keep_days = keep_days},
            fs, clock, journal, timers) {}

  void Start() { log_.Start(); }
  void Stop() { log_.Stop(); }
  // One record per line, in one write (two when the lines straddle midnight).
  void Write(const std::vector<Line>& lines);
  bool failing() const { return log_.failing(); }
  int64_t Finish() { return log_.Finish(); }
  int64_t bytes_dropped() const { return log_.bytes_dropped(); }

 private:
  const bool with_values_;
  AppendLog log_;
  std::string record_;  // reused
};

}  // namespace portlark
