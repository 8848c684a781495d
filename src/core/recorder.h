// Everything done with received bytes: the capture log, the byte count, the
// lines, their values, the last-line file, the line log, and whoever listens
// for lines.
//
// All of it runs on the logic's one thread; an arrival never runs inside
// another arrival or inside a timer, so nothing here is locked.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/capture_log.h"
#include "core/deadline.h"
#include "core/last_line_file.h"
#include "core/line_listener.h"
#include "core/line_log.h"
#include "core/line_splitter.h"
#include "core/reading.h"
#include "core/separators.h"
#include "core/settings.h"
#include "core/status_report.h"
#include "core/timers.h"
#include "core/view.h"

namespace portlark {

class Recorder final : public Timed {
 public:
  // Whether the logs are written goes to `status` whenever it may have
  // changed. With `values` (not owned; it must outlive the recorder) each
  // line's reading is taken, written to the line log's value column and
  // handed to the listeners with the line; without, values are off. The
  // logs, the last-line file and the recorder itself are timed through
  // `timers`.
  Recorder(const Settings& settings, FileSystem& fs, Clock& clock, View& view,
           StatusReporter& status, Journal& journal, Timers& timers, Separators separators = {},
           const ValueReader* values = nullptr);
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // One arrival, after the port layer has read what was waiting into
  // `chunk`. Every byte is handed to the kernel before this returns; every
  // complete line is taken, and the newest is shown and written to the
  // last-line file. An empty chunk changes nothing.
  void OnData(std::string_view chunk);

  // The recorder's own deadlines: the byte count's next showing and the
  // line timeout (the logs and the last-line file have entries of their
  // own). Its entry is made before theirs: a line the timeout takes goes to
  // the last-line file before that file's own timer writes an older one.
  Deadline NextDeadline() const override;
  void OnTimer(MonoTime now) override;

  // The port opened: the logs are opened for today.
  void StartRecording();
  // The port closed: the partial line is dropped, the logs are closed.
  void StopRecording();

  // A log is in use but bytes are not reaching it.
  bool LogsFailing() const;

  // At exit, once the port is closed: the logs' last attempt for what
  // still waits, and the last-line file's for its newest line. Returns the
  // log bytes that never reached their files; each log that lost some has
  // said so in the journal.
  int64_t Finish();

  // The byte count is shown at most this often: a busy line would otherwise
  // redraw the window on every arrival.
  static constexpr std::chrono::milliseconds kCountInterval{100};

  void AddLineListener(LineListener* listener) { listeners_.push_back(listener); }
  // Every listener, in the order added: the one list of them, which the
  // controller also tells of the port's state and of the exit.
  const std::vector<LineListener*>& listeners() const { return listeners_; }

  int64_t bytes_received() const { return received_; }
  // The monotonic time of the newest arrival that brought bytes; nullopt
  // before the first. Kept from the clock reading every arrival makes
  // anyway, so that whoever watches for silence costs nothing per arrival.
  std::optional<MonoTime> last_arrival() const { return last_arrival_; }

  // Control characters other than tab, line feed and carriage return become
  // blanks: they would upset the label and the programs that read the file.
  // The length stays as received.
  static void Clean(std::string& line);

  // The name template of the line log that is written: empty without the
  // line extractor, without LineLog, or when LineLog names the capture log's
  // file (two logs must not share one).
  static std::string LineLogTemplate(const Settings& settings);

 private:
  // Whether the line log or a listener wants every line now, rather than
  // only each arrival's newest.
  bool EveryLineWanted() const;
  void TakeLines(MonoTime now, bool every_line);
  void ShowCount(MonoTime now);
  // Says that the line just taken had lost its start, if it had.
  void NoteCutLine();
  // The logs' and the last-line file's state, to the status line.
  void ReportFiles();

  Clock& clock_;
  View& view_;
  StatusReporter& status_;
  Journal& journal_;
  const ValueReader* const values_;
  Timers::Entry timer_;  // before the files' entries: see NextDeadline
  CaptureLog capture_log_;
  std::optional<LastLineFile> last_line_file_;  // only while the extractor is on and OutputFile set
  std::optional<LineSplitter> splitter_;        // only while the extractor is on
  std::optional<LineLog> line_log_;             // only while the extractor is on and LineLog is set
  std::vector<LineListener*> listeners_;
  std::vector<Line> lines_;  // the lines of one arrival, reused
  int64_t received_ = 0;
  std::optional<MonoTime> last_arrival_;
  int64_t count_shown_ = 0;
  MonoTime count_shown_at_{std::numeric_limits<int64_t>::min() / 2};
  // The files' state goes to the status line after their own timers have
  // run (a retry may have mended or broken one), so its entry is made last.
  struct FilesReport final : Timed {
    explicit FilesReport(Recorder& r) : recorder(r) {}
    Deadline NextDeadline() const override { return std::nullopt; }
    void OnTimer(MonoTime) override { recorder.ReportFiles(); }
    Recorder& recorder;
  };
  FilesReport files_report_{*this};
  std::optional<Timers::Entry> files_report_timer_;
};

}  // namespace portlark
