#include "core/recorder.h"

#include <cstdint>
#include <cstring>
#include <exception>

namespace portlark {

Recorder::Recorder(const Settings& settings, FileSystem& fs, Clock& clock, View& view,
                   Journal& journal, Separators separators)
    : settings_(settings),
      fs_(fs),
      clock_(clock),
      view_(view),
      capture_log_(settings, fs, clock, journal, separators) {
  if (settings.line_extractor) {
    splitter_ = std::make_unique<LineSplitter>(settings.line_delimiter, settings.line_timeout);
    if (!settings.line_log.empty()) {
      line_log_ = std::make_unique<LineLog>(settings.line_log, fs, clock, journal);
    }
  }
}

void Recorder::OnData(std::string_view chunk) {
  if (chunk.empty()) return;
  capture_log_.Write(chunk, received_);
  received_ += static_cast<int64_t>(chunk.size());
  if (!splitter_) return;
  // Without a line log or a listener only the newest line goes anywhere, and
  // no line's time is used: a fast instrument brings thousands of lines in
  // one arrival, and only that one is copied out and cleaned.
  const bool every_line = line_log_ || !listeners_.empty();
  const LocalTime now = every_line ? clock_.Now() : LocalTime{};
  lines_.clear();
  splitter_->Feed(chunk, now, &lines_, /*newest_only=*/!every_line);
  if (!lines_.empty()) TakeLines();
}

void Recorder::TakeLines() {
  for (Line& line : lines_) Clean(line.bytes);
  if (line_log_) line_log_->Write(lines_);
  for (LineListener* listener : listeners_) {
    for (const Line& line : lines_) listener->OnLine(line.bytes, line.arrived);
  }
  // Only the newest line matters to whoever polls the file; the others are
  // in the logs.
  const std::string& newest = lines_.back().bytes;
  view_.ShowLatestLine(newest);
  if (settings_.output_file.empty()) return;
  try {
    // A line that cannot be written is dropped quietly; the next one tries
    // again, and the file keeps the previous line meanwhile.
    (void)fs_.ReplaceFile(settings_.output_file, newest);
  } catch (const std::exception&) {
  }
}

void Recorder::OnTick() {
  view_.ShowByteCount(std::to_string(received_));
  if (splitter_) {
    lines_.clear();
    Line line;
    if (splitter_->OnTick(&line)) {
      lines_.push_back(std::move(line));
      TakeLines();
    }
  }
  capture_log_.OnTick();
  if (line_log_) line_log_->OnTick();
  if (received_ != received_at_tick_) {
    received_at_tick_ = received_;
    silent_ticks_ = 0;
  } else if (silent_ticks_ < kQuietAfterTicks) {
    ++silent_ticks_;
  }
}

void Recorder::StartRecording() {
  capture_log_.Start();
  if (line_log_) line_log_->Start();
}

void Recorder::StopRecording() {
  if (splitter_) splitter_->Drop();
  capture_log_.Stop();
  if (line_log_) line_log_->Stop();
}

bool Recorder::LogsFailing() const {
  return capture_log_.failing() || (line_log_ && line_log_->failing());
}

bool Recorder::Quiet() const {
  // An arrival since the last tick counts at once, before any tick has seen
  // it: the next tick may have a line timeout to run.
  return received_ == received_at_tick_ && silent_ticks_ >= kQuietAfterTicks &&
         (!splitter_ || !splitter_->TimeoutPending()) && !LogsFailing();
}

namespace {

// Whether a byte below 32 is in `s`, eight bytes at a time: an instrument's
// lines hardly ever hold one, and the byte-by-byte loop was a third of the
// instructions a line cost at full speed. (x - 0x20 in each byte) & ~x & 0x80 in each byte is
// nonzero exactly when some byte of x is below 0x20.
bool HasByteBelowBlank(const std::string& s) {
  constexpr uint64_t kEach = 0x0101010101010101ULL;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t x;
    std::memcpy(&x, s.data() + i, 8);
    if (((x - kEach * 0x20) & ~x & (kEach * 0x80)) != 0) return true;
  }
  for (; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) < 32) return true;
  }
  return false;
}

}  // namespace

void Recorder::Clean(std::string& line) {
  if (!HasByteBelowBlank(line)) return;
  for (char& c : line) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 && b != 9 && b != 10 && b != 13) c = ' ';
  }
}

}  // namespace portlark
