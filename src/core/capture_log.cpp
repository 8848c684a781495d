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
                       Timers& timers, Separators separators)
    : enabled_(settings.log_data && !settings.log_file.empty()),
      hex_(settings.log_format == LogFormat::kHex),
      stamp_interval_(settings.stamp_interval),
      clock_(clock),
      separators_(separators),
      log_(settings.log_file,
           LogOptions{.what = "capture log",
                      .first_record = "",
                      .other_first_record = "",
                      .sync_interval = settings.sync_interval,
                      .gap_marker = GapMarker(settings, clock, separators),
                      .keep_days = settings.keep_days},
           fs, clock, journal, timers) {}

// Only where timestamp headers are on: a header line is then a part of the
// file's format, and one more says where bytes are missing. Without headers
// the file is exactly the bytes received, and stays so.
std::function<std::string(int64_t)> CaptureLog::GapMarker(const Settings& settings, Clock& clock,
                                                          Separators separators) {
  if (settings.stamp_interval.count() <= 0) return nullptr;
  return [&clock, separators](int64_t dropped) {
    std::string marker;
    AppendHeaderText(marker, clock.Now(), separators, std::to_string(dropped) + " bytes dropped");
    return marker;
  };
}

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
      AppendHeaderText(out_, *header_time, separators_, std::to_string(received_before));
    }
  }
  // A header's date decides a dated log's file, so that a header that reads
  // the new date never ends the old date's file.
  const LocalTime* stamp = header_time ? &*header_time : nullptr;
  const Received received{.markup = out_.size(), .per_byte = hex_ ? 2u : 1u};
  if (hex_) {
    const size_t at = out_.size();
    out_.resize(at + 2 * chunk.size());
    char* p = out_.data() + at;
    for (const char c : chunk) {
      const auto b = static_cast<unsigned char>(c);
      *p++ = kHexDigits[b >> 4];
      *p++ = kHexDigits[b & 0x0F];
    }
    log_.Write(out_, stamp, received);
  } else if (out_.empty()) {
    log_.Write(chunk, stamp);  // the common case needs no copy
  } else {
    out_.append(chunk);
    log_.Write(out_, stamp, received);
  }
  // A huge chunk's copy is not kept for the rest of the run.
  if (out_.capacity() > (size_t{1} << 20)) std::string().swap(out_);
}

// "\r\n[yyyy/mm/dd hh:nn:ss.zzz count]\r\n", the time left out only at
// midnight itself, 00:00:00.000.
void CaptureLog::AppendHeaderText(std::string& out, const LocalTime& t, Separators separators,
                                  std::string_view what) {
  char buf[64];
  char* p = buf;
  *p++ = '\r';
  *p++ = '\n';
  *p++ = '[';
  p = PutPadded(p, t.year, 4);
  *p++ = separators.date;
  p = PutPadded(p, t.month, 2);
  *p++ = separators.date;
  p = PutPadded(p, t.day, 2);
  if (MillisecondOfDay(t) != 0) {
    *p++ = ' ';
    p = PutPadded(p, t.hour, 2);
    *p++ = separators.time;
    p = PutPadded(p, t.minute, 2);
    *p++ = separators.time;
    p = PutPadded(p, t.second, 2);
    *p++ = '.';
    p = PutPadded(p, t.millisecond, 3);
  }
  *p++ = ' ';
  out.append(buf, static_cast<size_t>(p - buf));
  out.append(what);
  out.append("]\r\n");
}

}  // namespace portlark
