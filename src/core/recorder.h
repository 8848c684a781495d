// Everything done with received bytes: the capture log, the byte count, the
// lines, the last-line file, the line log, and whoever listens for lines.
//
// All of it runs on the logic's one thread; an arrival never runs inside
// another arrival or inside a tick, so nothing here is locked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/capture_log.h"
#include "core/line_listener.h"
#include "core/line_log.h"
#include "core/line_splitter.h"
#include "core/separators.h"
#include "core/settings.h"
#include "core/view.h"

namespace portlark {

class Recorder {
 public:
  Recorder(const Settings& settings, FileSystem& fs, Clock& clock, View& view, Journal& journal,
           Separators separators = {});
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // One arrival, after the port layer has read what was waiting into
  // `chunk`. Every byte is handed to the kernel before this returns; every
  // complete line is taken, and the newest is shown and written to the
  // last-line file. An empty chunk changes nothing.
  void OnData(std::string_view chunk);

  // The 100 ms tick: the byte count, the line timeout, the logs' retries and
  // their date.
  void OnTick();

  // The port opened: the logs are opened for today.
  void StartRecording();
  // The port closed: the partial line is dropped, the logs are closed.
  void StopRecording();

  // A log is in use but bytes are not reaching it.
  bool LogsFailing() const;

  // Nothing arrived over the last kQuietAfterTicks ticks nor since the last
  // one, and nothing waits for a tick: no partial line to time out, no log to
  // open again or to write. The tick may slow down while this holds.
  bool Quiet() const;
  static constexpr int kQuietAfterTicks = 20;

  void AddLineListener(LineListener* listener) { listeners_.push_back(listener); }

  int64_t bytes_received() const { return received_; }

  // Control characters other than tab, line feed and carriage return become
  // blanks: they would upset the label and the programs that read the file.
  // The length stays as received.
  static void Clean(std::string& line);

 private:
  void TakeLines();

  const Settings& settings_;
  FileSystem& fs_;
  Clock& clock_;
  View& view_;
  CaptureLog capture_log_;
  std::unique_ptr<LineSplitter> splitter_;  // only while the extractor is on
  std::unique_ptr<LineLog> line_log_;       // only while the extractor is on and LineLog is set
  std::vector<LineListener*> listeners_;
  std::vector<Line> lines_;  // the lines of one arrival, reused
  int64_t received_ = 0;
  int64_t received_at_tick_ = 0;  // received_ at the last tick
  int silent_ticks_ = 0;          // ticks since bytes last came, up to kQuietAfterTicks
};

}  // namespace portlark
