// Everything done with received bytes and with time: one arrival of data, the
// capture log, the line buffer and the last-line file, and the 100 ms tick.
//
// All of it runs on the main thread; an arrival never runs inside another
// arrival or inside a tick, so nothing here is locked.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/date_time.h"
#include "core/file_system.h"
#include "core/logger_state.h"
#include "core/view.h"

namespace portlark {

// The one-character date and time separators of the user's locale, used in
// the capture log's timestamp headers.
struct Separators {
  char date = '/';
  char time = ':';
};

class Capture {
 public:
  // Many small arrivals are gathered up to this many bytes before they are
  // written; a larger piece of output goes to the file at once.
  static constexpr size_t kLogBufferBytes = 8192;
  // While the capture log cannot be written (a full disk, a file-size limit),
  // received output waits in memory up to this many bytes, the oldest dropped
  // first, and is written when the file takes bytes again.
  static constexpr size_t kMaxPendingLogBytes = 1 << 20;
  // The line buffer's limit; a single longer chunk is kept whole.
  static constexpr size_t kLineBufferLimit = 32767;

  Capture(LoggerState& state, FileSystem& fs, Clock& clock, View& view, Separators separators = {});
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // One arrival, after the port layer has read every waiting byte into
  // `chunk`: an empty chunk changes nothing; otherwise the idle time is reset,
  // the chunk goes to the line buffer, to the capture log when it is open
  // (with a timestamp header when one is due, raw or as hexadecimal), at most
  // one line is taken, and the chunk is counted.
  void OnData(std::string_view chunk);

  // Opens the capture log for the present settings and date (closing an open
  // one first). A failure leaves LogOpen false and is not reported.
  void OpenLog();
  // Writes out what is buffered and closes the capture log; does nothing when
  // it is closed. The file is released also when the write-out fails.
  void CloseLog();
  // Writes out what is buffered, leaving the log open.
  void FlushLog();

  // Cleans a copy of `line`, shows it in latest_line_label_, then replaces the last-line
  // file with it. Never fails towards its caller.
  void SaveLine(std::string line);

  // The 100 ms tick's capture duties, in this order: hide countdown, byte
  // counter, date rollover of a dated log (not while `paused`), line timeout,
  // and writing out the capture log's buffer.
  void OnTick(bool paused);

 private:
  // Arrival steps.
  void AppendToLineBuffer(std::string_view chunk);
  void WriteArrivalToLog(std::string_view chunk);
  void WriteTimestampHeader(const LocalTime& t);
  void TakeLine();

  // Capture log output, in arrival order.
  void LogWrite(std::string_view data);
  void LogWriteHex(std::string_view chunk);
  bool WriteOutLogBuffer();
  void KeepPending(std::string_view data);

  LoggerState& state_;
  FileSystem& fs_;
  Clock& clock_;
  View& view_;
  Separators separators_;
  std::string log_buffer_;    // bytes waiting for the capture log
  std::string hex_scratch_;   // hexadecimal text of a chunk too large for the buffer
  bool log_failing_ = false;  // the last write failed; retried by the tick only
};

}  // namespace portlark
