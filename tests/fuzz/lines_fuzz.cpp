// Fuzz target: lines, from arrivals to the label, the last-line file, the
// listener and the line log. A Recorder on fakes is fed chunks, time passing and
// closes of the port; a reference splitter that looks at one byte at a time
// says which lines must come out, and when each one's first byte arrived.
// The line log is read back as CSV (RFC 4180) and must give every line.
//
// Input: byte 0 picks the case: bit 0 no last-line file, bit 1 its
// replacement fails, bit 2 a line log, bits 3-5 the line timeout (table),
// bits 6-7 the offset from UTC (table). Byte 1: the delimiter's length
// (0-3), its bytes in 2-4. Then operations, one byte each, some followed by
// arguments; see LLVMFuzzerTestOneInput.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "core/line_listener.h"
#include "core/line_splitter.h"
#include "core/recorder.h"
#include "core/settings.h"
#include "fakes.h"

namespace {

using portlark::LocalTime;
using portlark::testing::FakeClock;
using portlark::testing::FakeFileSystem;
using portlark::testing::FakeJournal;
using portlark::testing::FakeView;

constexpr char kLastLine[] = "lastline.txt";
constexpr char kLineLog[] = "lines.csv";

void Expect(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "lines_fuzz: %s\n", what);
  std::abort();
}

// Records what the label showed when the last-line file was replaced.
class WatchedFileSystem : public FakeFileSystem {
 public:
  explicit WatchedFileSystem(const FakeView& view) : view_(view) {}
  portlark::Status ReplaceFile(const std::string& path, std::string_view content) override {
    label_sets_at_replace = view_.latest_line_sets;
    label_at_replace = view_.latest_line;
    return FakeFileSystem::ReplaceFile(path, content);
  }
  int label_sets_at_replace = -1;
  std::string label_at_replace;

 private:
  const FakeView& view_;
};

class Listener : public portlark::LineListener {
 public:
  void OnLine(const portlark::Line& line) override { lines.push_back(line); }
  void OnPortState(portlark::PortState) override {}
  std::deque<portlark::Line> lines;
};

// What cleaning makes of each byte value: control characters other than tab,
// line feed and carriage return become blanks.
std::array<char, 256> CleaningTable() {
  std::array<char, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = static_cast<char>(b);
  for (int b = 0; b <= 31; ++b) {
    if (b != 9 && b != 10 && b != 13) table[b] = ' ';
  }
  return table;
}

std::string Cleaned(std::string_view bytes) {
  static const std::array<char, 256> kClean = CleaningTable();
  std::string s(bytes);
  for (char& c : s) c = kClean[static_cast<unsigned char>(c)];
  return s;
}

// Lines one byte at a time: a line ends where what came since the last one
// first ends in the delimiter.
class ReferenceSplitter {
 public:
  ReferenceSplitter(std::string delimiter, int64_t timeout_ms)
      : delimiter_(std::move(delimiter)), timeout_ms_(timeout_ms) {}

  // The lines `chunk` completes, cleaned; false once the partial line is
  // longer than the splitter keeps (beyond that is the arrival fuzzer's).
  bool Feed(std::string_view chunk, const LocalTime& now, int64_t mono,
            std::vector<portlark::Line>* lines) {
    if (chunk.empty()) return true;
    last_arrival_ = mono;
    for (const char c : chunk) {
      if (line_.empty()) since_ = now;
      line_ += c;
      if (!delimiter_.empty() && line_.size() >= delimiter_.size() &&
          line_.compare(line_.size() - delimiter_.size(), delimiter_.size(), delimiter_) == 0) {
        line_.resize(line_.size() - delimiter_.size());
        lines->push_back(portlark::Line{Cleaned(line_), since_, {}});
        line_.clear();
      }
    }
    return line_.size() <= portlark::LineSplitter::kBufferLimit;
  }
  // The partial line, once `timeout` has passed since the last arrival.
  void OnTimer(int64_t now, std::vector<portlark::Line>* lines) {
    if (timeout_ms_ <= 0 || line_.empty() || now < last_arrival_ + timeout_ms_) return;
    lines->push_back(portlark::Line{Cleaned(line_), since_, {}});
    line_.clear();
  }
  void Drop() { line_.clear(); }

 private:
  const std::string delimiter_;
  const int64_t timeout_ms_;
  std::string line_;
  LocalTime since_;
  int64_t last_arrival_ = 0;  // on the monotonic clock
};

// "yyyy-mm-ddThh:mm:ss.zzz+hh:mm" read back into its numbers.
bool ParseIsoTime(std::string_view text, LocalTime* t) {
  if (text.size() != 29) return false;
  const std::string s(text);
  char sign = 0;
  int oh = 0, om = 0, used = 0;
  if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c%2d:%2d%n", &t->year, &t->month, &t->day,
                  &t->hour, &t->minute, &t->second, &t->millisecond, &sign, &oh, &om,
                  &used) != 10 ||
      used != 29 || (sign != '+' && sign != '-')) {
    return false;
  }
  t->utc_offset_minutes = (sign == '-' ? -1 : 1) * (oh * 60 + om);
  return true;
}

// One RFC 4180 field at `pos`, which is left after the comma or the record's
// CR LF; `end_of_record` says which.
bool ParseField(std::string_view csv, size_t* pos, std::string* field, bool* end_of_record) {
  field->clear();
  size_t i = *pos;
  if (i < csv.size() && csv[i] == '"') {
    for (++i;; ++i) {
      if (i >= csv.size()) return false;
      if (csv[i] != '"') {
        *field += csv[i];
      } else if (i + 1 < csv.size() && csv[i + 1] == '"') {
        *field += '"';
        ++i;
      } else {
        ++i;
        break;
      }
    }
  } else {
    while (i < csv.size() && csv[i] != ',' && csv[i] != '"' && csv[i] != '\r' && csv[i] != '\n') {
      *field += csv[i++];
    }
  }
  if (i < csv.size() && csv[i] == ',') {
    *end_of_record = false;
    *pos = i + 1;
    return true;
  }
  if (csv.substr(i, 2) == "\r\n") {
    *end_of_record = true;
    *pos = i + 2;
    return true;
  }
  return false;
}

// The line log must be the column names and then one record per line given.
void CheckLineLog(std::string_view csv, const std::vector<portlark::Line>& lines) {
  size_t pos = 0;
  std::string time, line;
  bool end = false;
  Expect(ParseField(csv, &pos, &time, &end) && !end && time == "time", "line log: column names");
  Expect(ParseField(csv, &pos, &line, &end) && end && line == "line", "line log: column names");
  for (const portlark::Line& want : lines) {
    Expect(ParseField(csv, &pos, &time, &end) && !end, "line log: a record's time");
    Expect(ParseField(csv, &pos, &line, &end) && end, "line log: a record's line");
    LocalTime t;
    Expect(ParseIsoTime(time, &t), "line log: a time that is not ISO 8601 with the offset");
    Expect(t == want.arrived, "line log: a line's time is not when its first byte arrived");
    Expect(line == want.bytes, "line log: a line differs from the line taken");
  }
  Expect(pos == csv.size(), "line log: more records than lines");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  static constexpr int32_t kTimeouts[] = {0, 0, 100, 250, 1000, -1, 1, 50};
  static constexpr int kUtcOffsets[] = {0, 60, -210, 840};
  const uint8_t mode = data[0];
  const bool named = (mode & 1) == 0;
  const bool line_log = (mode & 4) != 0;

  portlark::Settings settings;
  settings.log_data = false;  // the capture log is the arrival fuzzer's
  settings.line_extractor = true;
  settings.line_delimiter.assign(reinterpret_cast<const char*>(data) + 2, data[1] & 3);
  settings.line_timeout = std::chrono::milliseconds(kTimeouts[(mode >> 3) & 7]);
  settings.output_file = named ? kLastLine : "";
  settings.line_log = line_log ? kLineLog : "";

  FakeView view;
  WatchedFileSystem fs(view);
  fs.files[kLastLine] = "old line";
  fs.fail_replace = (mode & 2) != 0;
  FakeClock clock(LocalTime{2021, 3, 1, 14, 5, 9, 42, kUtcOffsets[mode >> 6]});
  FakeJournal journal;
  Listener listener;
  portlark::StatusReporter status(view);
  portlark::Timers timers;
  portlark::Recorder recorder(settings, fs, clock, view, status, journal, timers);
  recorder.AddLineListener(&listener);
  recorder.StartRecording();
  ReferenceSplitter reference(settings.line_delimiter, settings.line_timeout.count());

  std::vector<portlark::Line> all;  // every line taken, for the line log
  std::string last_line_file = "old line";
  int batches = 0;
  int replaces = 0;  // attempts to write the last-line file
  // A last-line file that could not be written: its newest line is tried
  // again with the next batch, or 2 s after the last attempt.
  bool last_line_failing = false;
  int64_t last_line_retry_at = 0;
  std::string last_line_wanted;
  auto write_last_line = [&](const std::string& line) {
    ++replaces;
    last_line_wanted = line;
    last_line_failing = fs.fail_replace;
    if (last_line_failing) {
      last_line_retry_at = clock.Monotonic().count() + 2000;
    } else {
      last_line_file = line;
    }
  };
  std::vector<portlark::Line> batch;
  // After each arrival or timer: what the reference says came out of it.
  auto check = [&](bool timer) {
    for (const portlark::Line& want : batch) {
      Expect(!listener.lines.empty(), "a line was not given to the listener");
      const portlark::Line& got = listener.lines.front();
      Expect(got.bytes == want.bytes, "the listener got a line other than the reference's");
      Expect(got.arrived == want.arrived, "a line's time is not when its first byte arrived");
      listener.lines.pop_front();
      all.push_back(want);
    }
    Expect(listener.lines.empty(), "the listener got more lines than the reference");
    if (!batch.empty()) {
      ++batches;
      // The label first, then the file: whoever polls the file never sees a
      // line the window does not show yet.
      if (named) {
        Expect(fs.label_sets_at_replace == batches && fs.label_at_replace == batch.back().bytes,
               "the last-line file was written before the label was set");
        write_last_line(batch.back().bytes);
      }
    }
    if (timer && last_line_failing && clock.Monotonic().count() >= last_line_retry_at) {
      write_last_line(last_line_wanted);
    }
    Expect(view.latest_line_sets == batches, "the label was not set once per batch of lines");
    if (batches > 0)
      Expect(view.latest_line == all.back().bytes, "the label is not the newest line");
    Expect(fs.replace_calls == replaces,
           "the last-line file was not written once per batch and per retry, or written without "
           "a name");
    Expect(fs.files[kLastLine] == last_line_file, "the last-line file is not the newest line");
    Expect(!recorder.LogsFailing(), "the line log fails on a good disk");
    batch.clear();
  };

  size_t i = 5;
  auto byte = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
  while (i < size) {
    switch (byte() % 8) {
      case 0:
      case 1:
      case 2:
      case 3: {
        const size_t n = std::min<size_t>(byte(), size - i);
        const std::string_view chunk(reinterpret_cast<const char*>(data) + i, n);
        i += n;
        std::string cleaned(chunk);
        portlark::Recorder::Clean(cleaned);
        Expect(cleaned == Cleaned(chunk), "Clean");
        // Arrivals 5 ms apart, so that the last-line file takes every
        // batch's newest line at once (how it waits when lines come faster
        // is the arrival fuzzer's to check).
        clock.Advance(5);
        recorder.OnData(chunk);
        if (!reference.Feed(chunk, clock.Now(), clock.Monotonic().count(), &batch)) return 0;
        break;
      }
      case 4:
        // Time passes, and the recorder's timers run, on time or late (and
        // never within the last-line file's 5 ms, as above).
        for (int n = byte() % 16 + 1; n > 0; --n) {
          clock.Advance(5 + byte() * 4);
          timers.Run(clock.Monotonic());
          reference.OnTimer(clock.Monotonic().count(), &batch);
          check(/*timer=*/true);
        }
        break;
      case 5:
        // The port closed and opened again: the partial line is gone, and
        // a newest line the last-line file did not take is tried once more.
        recorder.StopRecording();
        recorder.StartRecording();
        reference.Drop();
        if (named && last_line_failing) write_last_line(last_line_wanted);
        break;
      case 6:
        fs.fail_replace = !fs.fail_replace;
        break;
      case 7: {
        const int64_t seconds = byte();
        clock.Advance(seconds * 1000 + byte());
        break;
      }
    }
    check(/*timer=*/false);
  }
  recorder.StopRecording();
  Expect(fs.open_files == 0, "the line log is still open after the port closed");
  // What may be said: the last-line file's failures (the fuzzer makes them),
  // lines cut to the limit, and that there is no last-line file.
  for (const std::string& line : journal.lines) {
    Expect(line.rfind("last-line file ", 0) == 0 || line.rfind("a line of ", 0) == 0 ||
               line == "OutputFile is empty: no last-line file is written",
           "the journal was told of trouble on a good disk");
  }
  if (line_log) {
    CheckLineLog(fs.files[kLineLog], all);
  } else {
    Expect(fs.opened.empty(), "a log was opened without a line log");
  }
  return 0;
}
