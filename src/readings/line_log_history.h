// The readings window's past: the values of the last day read back from the
// line log, so that the chart is full right after a restart.
//
// The files are found on the window's thread when it opens, and their sizes
// taken there: the logic runs on that same thread, so every line taken
// before that moment is in the files up to those sizes, and every later one
// comes to the window live. Nothing is counted twice or missed. The reading
// itself happens on a thread of its own (a day at 1000 lines a second is
// gigabytes), which starts at the first record of the span, found by
// bisecting the file on its times, and stops as soon as it is told to.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/date_time.h"
#include "core/reading_span.h"

namespace portlark {

struct HistoryFile {
  std::string path;
  int64_t size = 0;  // read up to here
};

// The files a line log with values wrote for `yesterday` and `today`, oldest
// first: for each date's name, the first of its numbered names
// (append_log.h) that is there and does not begin with the column names of a
// line log without values, as the log itself chooses. A template without
// "%date" names one file.
std::vector<HistoryFile> FindValueLogs(const std::string& name_template, const LocalTime& yesterday,
                                       const LocalTime& today);

struct History {
  std::vector<ReadingSpan> spans;     // the caller's spans, shaped alike, filled
  int64_t values = 0;                 // values taken in
  int64_t skipped = 0;                // damaged or foreign records passed over
  std::optional<ValuePoint> newest;   // the latest value read
  std::vector<std::string> failures;  // files that could not be read, with the reason
};

// Reads the values from `from_ms` on out of `files` into `history->spans`;
// returns early, with what it has, once `cancel` is set.
void LoadHistory(const std::vector<HistoryFile>& files, int64_t from_ms,
                 const std::atomic<bool>& cancel, History* history);

}  // namespace portlark
