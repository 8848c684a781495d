// The readings window's past: the values of the last day read back from the
// line log, so that the chart is full right after a restart.
//
// Everything that touches the files happens on a thread of the window's own,
// through the file system's door (core/file_system.h): the files are found
// and opened there (only regular files: a FIFO at the line log's name is
// refused, never waited on), and read there (a day at 1000 lines a second
// is gigabytes), starting at the first record of the span, found by
// bisecting the file on its times, and stopping as soon as it is told to.
//
// One moment is the logic's: the files' sizes are taken on the window's
// thread, which is the logic's, when the window's live feed begins
// (MeasureHistory, an fstat of each open file). Every line the logic took
// before that moment is in the files up to those sizes, and every later one
// comes to the window live: nothing is counted twice or missed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/date_time.h"
#include "core/file_system.h"
#include "core/reading_span.h"

namespace portlark {

struct HistoryFile {
  std::string path;
  std::shared_ptr<ReadableFile> file;  // opened through the door
  int64_t size = 0;                    // read up to here (MeasureHistory)
};

// The files a line log with values wrote for `yesterday` and `today`, oldest
// first, opened through `files`: for each date's name, the first of its
// numbered names (append_log.h) that is there and does not begin with the
// column names of a line log without values, as the log itself chooses. A
// template without "%date" names one file. A name that is there but cannot
// be opened (refused, unreadable) ends that date's search and is said in
// *failures.
std::vector<HistoryFile> FindValueLogs(FileSystem& files, const std::string& name_template,
                                       const LocalTime& yesterday, const LocalTime& today,
                                       std::vector<std::string>* failures);

// Sets each file's size to what it holds now; a file whose size cannot be
// had is left out, and said in *failures. Cheap and never waiting: meant for
// the logic's thread.
void MeasureHistory(std::vector<HistoryFile>* files, std::vector<std::string>* failures);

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
