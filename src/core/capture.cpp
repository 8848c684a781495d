// One arrival of data: the line buffer, the capture log's header and data,
// the line extraction and the byte count.
#include "core/capture.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <exception>

namespace portlark {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Two upper-case digits per byte into `out`, which holds 2 * in.size() bytes.
void EncodeHex(std::string_view in, char* out) {
  for (const char c : in) {
    const auto b = static_cast<unsigned char>(c);
    *out++ = kHexDigits[b >> 4];
    *out++ = kHexDigits[b & 0x0F];
  }
}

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

Capture::Capture(LoggerState& state, FileSystem& fs, Clock& clock, View& view,
                 Separators separators)
    : state_(state), fs_(fs), clock_(clock), view_(view), separators_(separators) {
  log_buffer_.reserve(kLogBufferBytes);
}

void Capture::OnData(std::string_view chunk) {
  if (chunk.empty()) return;
  state_.IdleMs = 0;
  AppendToLineBuffer(chunk);
  if (state_.LogOpen) {
    // The log's trouble must not cost the line or the count.
    try {
      WriteArrivalToLog(chunk);
    } catch (const std::exception&) {
    }
  }
  if (state_.LineExtractorEnabled && !state_.LineDelimiterBytes.empty()) TakeLine();
  state_.RxTotal += static_cast<int64_t>(chunk.size());
}

void Capture::WriteArrivalToLog(std::string_view chunk) {
  if (state_.StampInterval > 0) {
    const LocalTime t = clock_.Now();
    const int64_t millis = MillisSinceEpoch(t);
    if (ToDateTime(millis) >= state_.NextStampTime) {
      // Through integer milliseconds, so that a chunk exactly one interval
      // later compares equal instead of a rounding error short.
      state_.NextStampTime = ToDateTime(millis + state_.StampInterval);
      WriteTimestampHeader(t);
    }
  }
  if (state_.HexFormat == 1) {
    LogWriteHex(chunk);
  } else {
    LogWrite(chunk);
  }
}

// "\r\n[yyyy/mm/dd hh:nn:ss.zzz count]\r\n", the time left out whole at
// midnight's second, whatever the milliseconds.
void Capture::WriteTimestampHeader(const LocalTime& t) {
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
  p = PutPadded(p, state_.RxTotal, 1);
  *p++ = ']';
  *p++ = '\r';
  *p++ = '\n';
  LogWrite(std::string_view(buf, static_cast<size_t>(p - buf)));
}

void Capture::LogWriteHex(std::string_view chunk) {
  const size_t hex_len = 2 * chunk.size();
  if (!log_failing_ && log_buffer_.size() + hex_len <= kLogBufferBytes) {
    const size_t at = log_buffer_.size();
    log_buffer_.resize(at + hex_len);
    EncodeHex(chunk, log_buffer_.data() + at);
    return;
  }
  // Encoded in slices, so a huge chunk needs no scratch of twice its size and
  // the file still gets large writes.
  constexpr size_t kSlice = 32 * 1024;
  while (!chunk.empty()) {
    const std::string_view part = chunk.substr(0, kSlice);
    hex_scratch_.resize(2 * part.size());
    EncodeHex(part, hex_scratch_.data());
    LogWrite(hex_scratch_);
    chunk.remove_prefix(part.size());
  }
}

}  // namespace portlark
