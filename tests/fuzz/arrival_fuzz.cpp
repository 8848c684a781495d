// Fuzz target: the arrival path. The input is a settings header followed by
// a program of operations (chunks, time passing, clock jumps over midnight, the wall
// clock set back, pause and resume, hang-ups, rotated and deleted logs,
// failing disk, port and files), run against the real Portlark on fakes and
// a reference model (arrival_model.h), which is checked after every
// operation.
//
// Settings header, 8 bytes:
//   0: bits 0-1 LogHexFormat (0, 1, 2, 1); bits 2-4 all set: LogData off;
//      bit 5: start at 23:59:58 on 31 December; bit 6 LineExtractor;
//      bit 7: the port cannot be opened at start
//   1: bits 0-3 LogTimeStamps (table); bits 4-5 regional separators;
//      bits 6-7 offset from UTC (table)
//   2: LineTimeout (table)
//   3: delimiter length 0-3, its bytes in 4-6
//   7: bit 0 no last-line file; bits 1-2 LogFile (table); bits 3-4 LineLog
//      (table); bits 5-7 SyncInterval (table)
// Operations: one byte each, some followed by arguments; see Run().
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "arrival_model.h"

namespace {

using portlark::LocalTime;
using portlark::Separators;
using portlark::testing::ArrivalRig;
using portlark::testing::ArrivalSettings;

// Bytes a run may generate by repetition: enough to pass what a log holds
// back while the disk is full, more would only slow the fuzzer down. So
// would a flood of tiny lines, a microsecond each: generating stops at a
// number of lines far beyond what any path needs.
constexpr size_t kMaxGenerated = portlark::AppendLog::kMaxPendingBytes + (256 << 10);
constexpr int64_t kMaxLinesForGenerating = 50'000;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool empty() const { return p_ == end_; }
  uint8_t Byte() { return p_ == end_ ? 0 : *p_++; }
  std::string_view Bytes(size_t n) {
    n = std::min(n, static_cast<size_t>(end_ - p_));
    const std::string_view s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return s;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

ArrivalSettings ReadSettings(Input& in, LocalTime* start) {
  static constexpr int32_t kStampIntervals[] = {
      0,  0,          1,       50,       100,     250,      1000, 60000,
      -1, 2147483647, 3600000, 86400000, 2000000, 40000000, 7,    999};
  static constexpr int32_t kTimeouts[] = {0, 100, 250, 1000, 5000, -100, 2000000001, 1};
  static constexpr Separators kSeparators[] = {{'/', ':'}, {'-', '.'}, {'.', ':'}, {'/', 'h'}};
  static constexpr int kUtcOffsets[] = {0, 60, -210, 840};
  static const char* const kLogFiles[] = {"cap.log", "cap_%date.log", "x%DaTe%date.bin", "%date"};
  static const char* const kLineLogs[] = {"", "lines.csv", "lines_%Date.csv", "%date.csv"};
  static constexpr int32_t kSyncIntervals[] = {1000, 0, 1, 250, 100, 5000, -1, 60000};
  ArrivalSettings s;
  const uint8_t b0 = in.Byte(), b1 = in.Byte(), b2 = in.Byte(), b3 = in.Byte();
  const std::string_view delimiter = in.Bytes(3);
  const uint8_t b7 = in.Byte();
  s.hex_format = (b0 & 3) == 3 ? 1 : b0 & 3;
  s.log_data = (b0 & 0x1C) != 0x1C;
  s.line_extractor = (b0 & 0x40) != 0;
  s.port_fails_at_start = (b0 & 0x80) != 0;
  s.stamp_interval = kStampIntervals[b1 & 15];
  s.separators = kSeparators[(b1 >> 4) & 3];
  s.line_timeout = kTimeouts[b2 & 7];
  s.delimiter = std::string(delimiter.substr(0, b3 & 3));
  s.output_file = (b7 & 1) != 0 ? "" : "last.txt";
  s.log_file = kLogFiles[(b7 >> 1) & 3];
  s.line_log = kLineLogs[(b7 >> 3) & 3];
  s.sync_interval = kSyncIntervals[b7 >> 5];
  const int offset = kUtcOffsets[b1 >> 6];
  *start = (b0 & 0x20) != 0 ? LocalTime{2021, 12, 31, 23, 59, 58, 0, offset}
                            : LocalTime{2021, 3, 1, 14, 5, 9, 42, offset};
  return s;
}

void Run(ArrivalRig& rig, Input& in) {
  size_t generated = 0;
  bool port_fails = false, read_error = false, disk_full = false, last_fails = false,
       log_fails = false;
  while (!in.empty() && rig.ok()) {
    const uint8_t op = in.Byte();
    switch (op % 24) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 4:
      case 5:
        rig.Arrive(in.Bytes(in.Byte()));
        break;
      case 6: {
        // A long chunk: a short pattern repeated, so that a small input can
        // pass the line buffer's bound and what a log holds back.
        const size_t n = (in.Byte() + size_t{1}) * 1024;
        const std::string_view pattern = in.Bytes(in.Byte() % 8 + 1);
        if (pattern.empty() || generated + n > kMaxGenerated ||
            rig.stats.lines > kMaxLinesForGenerating) {
          break;
        }
        generated += n;
        std::string chunk(pattern);
        while (chunk.size() < n) chunk += chunk;
        chunk.resize(n);
        rig.Arrive(chunk);
        break;
      }
      case 7:
        rig.Feed(in.Bytes(in.Byte()));
        break;
      case 8:
        rig.Arrive({});
        break;
      case 9:
        rig.Timers();  // a late wake-up, after whatever Advance did
        break;
      case 10:
        rig.Wait(in.Byte() * 16);
        break;
      case 11: {
        const int64_t high = in.Byte();
        rig.Advance(high * 256 + in.Byte());
        break;
      }
      case 12:
        rig.JumpToBeforeMidnight(in.Byte() * 4 + 1);
        break;
      case 13:
        rig.SetClockBack(int64_t{600000} * (in.Byte() + 1));  // up to 42 hours back
        break;
      case 14:
        rig.Pause();
        break;
      case 15:
        rig.HangUp();
        break;
      case 16:
        rig.SetPortFails(port_fails = !port_fails);
        break;
      case 17:
        rig.SetDiskFull(disk_full = !disk_full);
        break;
      case 18:
        rig.SetLastLineFails(last_fails = !last_fails);
        break;
      case 19:
        rig.SetReadError(read_error = !read_error);
        break;
      case 20:
        rig.SetLogOpenFails(log_fails = !log_fails);
        break;
      case 21:
        rig.RotateLog((in.Byte() & 1) != 0);
        break;
      case 22:
        rig.DeleteLog((in.Byte() & 1) != 0);
        break;
      case 23: {
        // Time passing as it does, up to about 4.5 hours, the timers run on
        // time.
        const int64_t high = in.Byte();
        rig.Wait((high * 256 + in.Byte()) * 250);
        break;
      }
    }
  }
  if (rig.ok()) rig.Exit();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  Input in(data, size);
  LocalTime start;
  const ArrivalSettings settings = ReadSettings(in, &start);
  ArrivalRig rig(settings, start);
  Run(rig, in);
  if (!rig.ok()) {
    std::fprintf(stderr, "arrival_fuzz: %s\n", rig.failure().c_str());
    std::abort();
  }
  return 0;
}
