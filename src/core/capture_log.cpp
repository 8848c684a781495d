#include "core/capture_log.h"

#include <charconv>
#include <cstring>

namespace portlark {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// `value` in decimal, zero-padded on the left to at least `width` digits.
char* PutPadded(char* p, int64_t value, int width) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  const int len = static_cast<int>(end - digits);
  for (int i = len; i < width; ++i) *p++ = '0';
  std::memcpy(p, digits, static_cast<size_t>(len));
  return p + len;
}

}  // namespace

CaptureLog::CaptureLog(const Settings& settings, FileSystem& fs, Clock& clock, Journal& journal,
                       Separators separators)
    : enabled_(settings.log_data),
      hex_(settings.log_format == LogFormat::kHex),
      stamp_interval_(settings.stamp_interval),
      clock_(clock),
      separators_(separators),
      log_(settings.log_file, "capture log", "", fs, clock, journal) {}

void CaptureLog::Start() {
  if (enabled_) log_.Start();
}

void CaptureLog::Stop() {
  log_.Stop();
}

void CaptureLog::Write(std::string_view chunk, int64_t received_before) {
  if (!log_.in_use() || chunk.empty()) return;
  out_.clear();
  std::optional<LocalTime> header_time;
  if (stamp_interval_.count() > 0) {
    // Due by the monotonic clock, so that a wall clock set back (daylight
    // saving's end, an NTP step) does not hold the headers back; the wall
    // clock gives only their text.
    const std::chrono::milliseconds now = clock_.Monotonic();
    if (!next_stamp_ || now >= *next_stamp_) {
      next_stamp_ = now + stamp_interval_;
      header_time = clock_.Now();
      AppendHeader(*header_time, received_before);
    }
  }
  // A header's date decides a dated log's file, so that a header that reads
  // the new date never ends the old date's file.
  const LocalTime* stamp = header_time ? &*header_time : nullptr;
  if (hex_) {
    const size_t at = out_.size();
    out_.resize(at + 2 * chunk.size());
    char* p = out_.data() + at;
    for (const char c : chunk) {
      const auto b = static_cast<unsigned char>(c);
      *p++ = kHexDigits[b >> 4];
      *p++ = kHexDigits[b & 0x0F];
    }
    log_.Write(out_, stamp);
  } else if (out_.empty()) {
    log_.Write(chunk, stamp);  // the common case needs no copy
  } else {
    out_.append(chunk);
    log_.Write(out_, stamp);
  }
  // A huge chunk's copy is not kept for the rest of the run.
  if (out_.capacity() > (size_t{1} << 20)) std::string().swap(out_);
}

// "\r\n[yyyy/mm/dd hh:nn:ss.zzz count]\r\n", the time left out whole at
// midnight's second, whatever the milliseconds.
void CaptureLog::AppendHeader(const LocalTime& t, int64_t received_before) {
  char buf[96];
  char* p = buf;
  *p++ = '\r';
  *p++ = '\n';
  *p++ = '[';
  p = PutPadded(p, t.year, 4);
  *p++ = separators_.date;
  p = PutPadded(p, t.month, 2);
  *p++ = separators_.date;
  p = PutPadded(p, t.day, 2);
  if (t.hour != 0 || t.minute != 0 || t.second != 0) {
    *p++ = ' ';
    p = PutPadded(p, t.hour, 2);
    *p++ = separators_.time;
    p = PutPadded(p, t.minute, 2);
    *p++ = separators_.time;
    p = PutPadded(p, t.second, 2);
    *p++ = '.';
    p = PutPadded(p, t.millisecond, 3);
  }
  *p++ = ' ';
  p = PutPadded(p, received_before, 1);
  *p++ = ']';
  *p++ = '\r';
  *p++ = '\n';
  out_.append(buf, static_cast<size_t>(p - buf));
}

}  // namespace portlark
