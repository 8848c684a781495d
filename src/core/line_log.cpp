/*
 * Turns lines into CSV records of the line log and reads values back out of such a log. IsoTime
 * and ParseIsoTime convert between local times and fixed-width text. LineLog::Write groups a batch
 * by date and hands each group to AppendLog. LineLogValueParser is a byte-at-a-time state machine
 * whose state lasts across Feed calls, so a record may be split between pieces; it keeps only the
 * first and third fields and judges each record when its line feed arrives.
 */
#include "core/line_log.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace portlark {

std::string IsoTime(const LocalTime& t) {
  // The sign is written on its own, and hours and minutes come from the magnitude: an offset of
  // -330 minutes gives "-05:30".
  const int offset = std::abs(t.utc_offset_minutes);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", t.year, t.month,
                t.day, t.hour, t.minute, t.second, t.millisecond,
                t.utc_offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return buf;
}

namespace {

// The digits of text[at, at + n) as a number; nullopt when one is not a digit.
std::optional<int> Digits(std::string_view text, size_t at, size_t n) {
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

// The longest record the line log writes: a line of LineSplitter's limit
// with every byte a doubled quote, the time and a value. Beyond it a record
// is damaged.
constexpr size_t kLongestRecord = 2 * LineSplitter::kBufferLimit + 512;
// A longer third field is not the line log's.
constexpr size_t kLongestValue = 400;

}  // namespace

std::optional<int64_t> ParseIsoTime(std::string_view text) {
  // yyyy-mm-ddThh:mm:ss.mmm+hh:mm
  if (text.size() != kIsoTimeSize || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
      text[13] != ':' || text[16] != ':' || text[19] != '.' ||
      (text[23] != '+' && text[23] != '-') || text[26] != ':') {
    return std::nullopt;
  }
  const auto year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2),
             hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2),
             ms = Digits(text, 20, 3), offset_h = Digits(text, 24, 2),
             offset_m = Digits(text, 27, 2);
  // Hours, minutes, seconds and the offset are range-checked here; month and day are left to the
  // DateOf check below.
  if (!year || !month || !day || !hour || !minute || !second || !ms || !offset_h || !offset_m ||
      *hour > 23 || *minute > 59 || *second > 59 || *offset_h > 23 || *offset_m > 59) {
    return std::nullopt;
  }
  const LocalTime t{
      *year,   *month,  *day, *hour,
      *minute, *second, *ms,  (text[23] == '-' ? -1 : 1) * (*offset_h * 60 + *offset_m)};
  if (!DateOf(t).ok()) return std::nullopt;
  return EpochMilliseconds(t);
}

std::string CsvRecord(const LocalTime& arrived, std::string_view line, const Reading* reading) {
  std::string r = IsoTime(arrived);
  r += ',';
  // A line with none of these four characters goes in as it is; otherwise the field is quoted and
  // each quote doubled, so a"b becomes "a""b".
  if (line.find_first_of(",\"\r\n") == std::string_view::npos) {
    r += line;
  } else {
    r += '"';
    for (const char c : line) {
      if (c == '"') r += '"';
      r += c;
    }
    r += '"';
  }
  // The comma is written even without a value, so every record of a log with values has three
  // fields, and an empty third field means no value.
  if (reading != nullptr) {
    r += ',';
    if (reading->value) r += ValueText(*reading->value);
  }
  r += "\r\n";
  return r;
}

void LineLogValueParser::Feed(std::string_view bytes, const OnValue& on_value) {
  for (const char c : bytes) {
    if (state_ == State::kSkipToLineEnd) {
      if (c == '\n') StartRecord();
      continue;
    }
    // Once a record passes kLongestRecord it counts as skipped once, and everything up to the next
    // line feed is dropped, whatever quote was open.
    if (++record_bytes_ > kLongestRecord) {
      ++skipped_;
      state_ = State::kSkipToLineEnd;
      if (c == '\n') StartRecord();
      continue;
    }
    std::string* const field = Field();
    switch (state_) {
      // An opening quote is not stored; any other first byte is handled by the unquoted case, so
      // an empty field followed by a comma also works.
      case State::kFieldStart:
        if (c == '"') {
          state_ = State::kQuoted;
          break;
        }
        state_ = State::kUnquoted;
        [[fallthrough]];
      case State::kUnquoted:
        if (c == ',') {
          EndField();
        } else if (c == '\n') {
          EndRecord(on_value);
        } else if (field != nullptr) {
          *field += c;
        }
        break;
      case State::kQuoted:
        if (c == '"') {
          state_ = State::kQuoteInQuoted;
        } else if (field != nullptr) {
          *field += c;
        }
        break;
      // After a quote inside quotes, a second quote is a literal one, a comma or line feed ends
      // the field, and a CR is ignored, so the CR LF after a closing quote ends the record.
      case State::kQuoteInQuoted:
        if (c == '"') {
          if (field != nullptr) *field += c;
          state_ = State::kQuoted;
        } else if (c == ',') {
          EndField();
        } else if (c == '\n') {
          EndRecord(on_value);
        } else if (c != '\r') {
          damaged_ = true;  // text after a closing quote: not the log's CSV
          state_ = State::kUnquoted;
        }
        break;
      case State::kSkipToLineEnd:
        break;
    }
    if (field != nullptr && field->size() > kLongestValue) damaged_ = true;
  }
}

void LineLogValueParser::StartRecord() {
  state_ = State::kFieldStart;
  fields_ = 0;
  record_bytes_ = 0;
  damaged_ = false;
  time_.clear();
  value_.clear();
}

void LineLogValueParser::EndField() {
  ++fields_;
  state_ = State::kFieldStart;
}

void LineLogValueParser::EndRecord(const OnValue& on_value) {
  // The record's CR before its LF, outside quotes.
  std::string* last = Field();
  // Only an unquoted field can still end in the record's CR, because a CR after a closing quote
  // was already dropped.
  if (last != nullptr && state_ == State::kUnquoted && !last->empty() && last->back() == '\r') {
    last->pop_back();
  }
  const int fields = fields_ + 1;
  const bool column_names = fields == 3 && time_ == "time" && value_ == "value";
  // A blank record (LF or CR LF, so at most two bytes) and the column-names row are passed over
  // without counting as skipped.
  if (!column_names && !(fields == 1 && time_.empty() && record_bytes_ <= 2)) {
    const std::optional<int64_t> ms =
        time_.size() == kIsoTimeSize ? ParseIsoTime(time_) : std::nullopt;
    double value = 0;
    bool has_value = false;
    bool good = !damaged_ && fields == 3 && ms.has_value();
    // An empty third field makes a good record with no value: it is neither handed on nor skipped.
    // A value must parse whole and be finite, so "12.3kg" or "inf" counts as skipped.
    if (good && !value_.empty()) {
      const char* end = value_.data() + value_.size();
      const auto [ptr, ec] = std::from_chars(value_.data(), end, value);
      good = ec == std::errc() && ptr == end && std::isfinite(value);
      has_value = good;
    }
    if (!good) {
      ++skipped_;
    } else if (has_value) {
      on_value(*ms, value);
    }
  }
  StartRecord();
}

void LineLog::Write(const std::vector<Line>& lines) {
  if (!log_.in_use()) return;
  // One write per date: a batch that straddles midnight puts each record in
  // the file of the date its line began.
  for (size_t i = 0; i < lines.size();) {
    const LocalTime& first = lines[i].arrived;
    record_.clear();
    for (; i < lines.size() && DateOf(lines[i].arrived) == DateOf(first); ++i) {
      record_ +=
          CsvRecord(lines[i].arrived, lines[i].bytes, with_values_ ? &lines[i].reading : nullptr);
    }
    log_.Write(record_, &first);
  }
}

}  // namespace portlark
