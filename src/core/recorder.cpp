#include "core/recorder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace portlark {

Recorder::Recorder(const Settings& settings, FileSystem& fs, Clock& clock, View& view,
                   StatusReporter& status, Journal& journal, Timers& timers, Separators separators,
                   const ValueReader* values)
    : clock_(clock),
      view_(view),
      status_(status),
      journal_(journal),
      values_(values),
      timer_(timers, *this),
      capture_log_(settings, fs, clock, journal, timers, separators) {
  // Present but empty means no file at all; said once, in plain words,
  // rather than as an open that fails for ever.
  if (settings.log_data && settings.log_file.empty()) {
    journal.Note("LogFile is empty: no capture log is written");
  }
  if (settings.line_extractor) {
    splitter_.emplace(settings.line_delimiter, settings.line_timeout);
    if (settings.output_file.empty()) {
      journal.Note("OutputFile is empty: no last-line file is written");
    } else {
      last_line_file_.emplace(settings.output_file, fs, journal, timers);
    }
    if (const std::string line_log = LineLogTemplate(settings); !line_log.empty()) {
      line_log_.emplace(line_log, values_ != nullptr, settings.sync_interval, fs, clock, journal,
                        timers, settings.keep_days);
    } else if (!settings.line_log.empty()) {
      journal.Note("LineLog " + settings.line_log +
                   " is the capture log's file too: no line log is written");
    }
  }
  files_report_timer_.emplace(timers, files_report_);
}

std::string Recorder::LineLogTemplate(const Settings& settings) {
  if (!settings.line_extractor) return {};
  // The same name as the capture log's: the file system keeps two outputs
  // out of one file by what they opened, but a log opened again under its
  // own name is let in, so two logs of one name would share the file
  // whenever one of them happened to be closed (at exit, after a pause).
  const bool capture_log = settings.log_data && !settings.log_file.empty();
  if (capture_log && AppendLog::DatedName(settings.line_log, LocalTime{}) ==
                         AppendLog::DatedName(settings.log_file, LocalTime{})) {
    return {};
  }
  return settings.line_log;
}

void Recorder::OnData(std::string_view chunk) {
  if (chunk.empty()) return;
  capture_log_.Write(chunk, received_);
  status_.SetLogsFailing(LogsFailing());
  received_ += static_cast<int64_t>(chunk.size());
  const MonoTime mono = clock_.Monotonic();
  last_arrival_ = mono;
  if (mono - count_shown_at_ >= kCountInterval) ShowCount(mono);
  if (!splitter_) return;
  // Without a line log or a listener no line's time is used. A listener that
  // wants no lines now still gets them timed: a line that starts now may end
  // after the readings window has opened.
  const LocalTime now = line_log_ || !listeners_.empty() ? clock_.Now() : LocalTime{};
  const bool every_line = EveryLineWanted();
  lines_.clear();
  splitter_->Feed(chunk, now, mono, &lines_, /*newest_only=*/!every_line);
  NoteCutLine();
  if (!lines_.empty()) TakeLines(mono, every_line);
}

bool Recorder::EveryLineWanted() const {
  return line_log_ || std::any_of(listeners_.begin(), listeners_.end(),
                                  [](const LineListener* l) { return l->WantsLines(); });
}

void Recorder::NoteCutLine() {
  // Once per line, when it ends: a stream that never brings a delimiter
  // says nothing per arrival, and loses nothing the capture log does not
  // have.
  if (const std::optional<LineSplitter::CutLine> cut = splitter_->TakeCutLine()) {
    journal_.Note("a line of " + std::to_string(cut->received) + " bytes was cut to its last " +
                  std::to_string(cut->kept) + " bytes");
  }
}

void Recorder::TakeLines(MonoTime now, bool every_line) {
  // Values go where every line goes; the newest line alone has no use for
  // one.
  const bool read_values = values_ != nullptr && every_line;
  for (Line& line : lines_) {
    Clean(line.bytes);
    if (read_values) line.reading = values_->Read(line.bytes);
  }
  if (line_log_) {
    line_log_->Write(lines_);
    status_.SetLogsFailing(LogsFailing());
  }
  for (LineListener* listener : listeners_) {
    for (const Line& line : lines_) listener->OnLine(line);
  }
  // Only the newest line matters to whoever polls the file; the others are
  // in the logs.
  const std::string& newest = lines_.back().bytes;
  view_.ShowLatestLine(newest);
  if (last_line_file_) {
    last_line_file_->Write(newest, now);
    status_.SetLastLineFailing(last_line_file_->failing());
  }
}

void Recorder::ShowCount(MonoTime now) {
  count_shown_ = received_;
  count_shown_at_ = now;
  view_.ShowByteCount(std::to_string(received_));
}

Deadline Recorder::NextDeadline() const {
  Deadline next;
  if (received_ != count_shown_) next = count_shown_at_ + kCountInterval;
  if (splitter_) next = Earliest(next, splitter_->TimeoutDeadline());
  return next;
}

void Recorder::OnTimer(MonoTime now) {
  if (received_ != count_shown_ && now - count_shown_at_ >= kCountInterval) ShowCount(now);
  if (splitter_) {
    Line line;
    if (splitter_->TakeTimedOut(now, &line)) {
      NoteCutLine();
      lines_.clear();
      lines_.push_back(std::move(line));
      TakeLines(now, EveryLineWanted());
    }
  }
}

void Recorder::ReportFiles() {
  status_.SetLogsFailing(LogsFailing());
  if (last_line_file_) status_.SetLastLineFailing(last_line_file_->failing());
  // Not after every arrival: bytes are dropped on every arrival of an
  // outage, and the timers run ten times a second then anyway.
  status_.SetBytesDropped(capture_log_.bytes_dropped() +
                          (line_log_ ? line_log_->bytes_dropped() : 0));
}

int64_t Recorder::Finish() {
  if (last_line_file_) last_line_file_->Flush(clock_.Monotonic());
  int64_t lost = capture_log_.Finish();
  if (line_log_) lost += line_log_->Finish();
  ReportFiles();
  return lost;
}

void Recorder::StartRecording() {
  capture_log_.Start();
  if (line_log_) line_log_->Start();
  ReportFiles();
}

void Recorder::StopRecording() {
  if (splitter_) splitter_->Drop();
  // The newest line, if it still waits its turn, before the port closes: a
  // reader must find it whatever comes next.
  if (last_line_file_) last_line_file_->Flush(clock_.Monotonic());
  capture_log_.Stop();
  if (line_log_) line_log_->Stop();
  ReportFiles();
}

bool Recorder::LogsFailing() const {
  return capture_log_.failing() || (line_log_ && line_log_->failing());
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
