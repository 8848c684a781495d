#include "readings/line_log_history.h"

#include <algorithm>

#include "core/append_log.h"
#include "core/line_log.h"

namespace portlark {

namespace {

constexpr int64_t kReadSize = 1 << 20;
// Bisecting stops when what is left to skip is less than this: reading it
// costs less than more seeks.
constexpr int64_t kBisectUntil = 256 << 10;
// How far past a position the start of the next record is looked for.
constexpr int64_t kProbeSize = 8 << 10;

// The time of the first record that begins after `at` (past the next line
// feed); nullopt when none is found close by.
std::optional<int64_t> TimeAfter(const ReadableFile& file, int64_t at) {
  std::string probe;
  if (!file.ReadAt(at, kProbeSize, &probe).ok()) return std::nullopt;
  const size_t nl = probe.find('\n');
  if (nl == std::string::npos || probe.size() < nl + 1 + kIsoTimeSize + 1 ||
      probe[nl + 1 + kIsoTimeSize] != ',') {
    return std::nullopt;
  }
  return ParseIsoTime(std::string_view(probe).substr(nl + 1, kIsoTimeSize));
}

// Where to start reading for the values from `from_ms` on: a position before
// the first such record. The times of a log grow as it grows (a clock set
// back only makes a few records of the span look older).
int64_t StartFor(const ReadableFile& file, int64_t size, int64_t from_ms) {
  int64_t low = 0;
  int64_t high = size;
  while (high - low > kBisectUntil) {
    const int64_t middle = low + (high - low) / 2;
    const std::optional<int64_t> t = TimeAfter(file, middle);
    if (!t) break;  // no record found there: read from `low`
    if (*t < from_ms) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return low;
}

void LoadFile(const HistoryFile& source, int64_t from_ms, const std::atomic<bool>& cancel,
              History* history) {
  int64_t at = StartFor(*source.file, source.size, from_ms);
  LineLogValueParser parser;
  const auto take = [&](int64_t ms, double value) {
    if (ms < from_ms) return;
    for (ReadingSpan& span : history->spans) span.Add(ms, value);
    ++history->values;
    if (!history->newest || ms >= history->newest->ms) history->newest = ValuePoint{ms, value};
  };
  // From the middle of the file the first record is only a piece.
  bool in_record = at > 0;
  std::string chunk;
  while (at < source.size && !cancel.load(std::memory_order_relaxed)) {
    const Status read =
        source.file->ReadAt(at, static_cast<size_t>(std::min(kReadSize, source.size - at)), &chunk);
    if (!read.ok() || chunk.empty()) {
      history->failures.push_back(read.ok() ? source.path + ": shorter than it was"
                                            : read.message());
      break;
    }
    at += static_cast<int64_t>(chunk.size());
    std::string_view bytes(chunk);
    if (in_record) {
      const size_t nl = bytes.find('\n');
      if (nl == std::string_view::npos) continue;
      bytes.remove_prefix(nl + 1);
      in_record = false;
    }
    parser.Feed(bytes, take);
  }
  history->skipped += parser.skipped();
}

}  // namespace

std::vector<HistoryFile> FindValueLogs(FileSystem& files, const std::string& name_template,
                                       const LocalTime& yesterday, const LocalTime& today,
                                       std::vector<std::string>* failures) {
  std::vector<HistoryFile> found;
  std::vector<std::string> bases;
  for (const LocalTime& date : {yesterday, today}) {
    std::string base = AppendLog::DatedName(name_template, date);
    if (std::find(bases.begin(), bases.end(), base) == bases.end()) bases.push_back(base);
  }
  const std::string_view other = kLineLogColumns;
  for (const std::string& base : bases) {
    for (int number = 1; number <= AppendLog::kMaxNameNumber; ++number) {
      const std::string path = AppendLog::NumberedName(base, number);
      std::unique_ptr<ReadableFile> file;
      if (const Status opened = files.OpenForReading(path, &file); !opened.ok()) {
        // Not there: nor is any later one. There but refused: said.
        if (opened.kind() != ErrorKind::kMissing) failures->push_back(opened.message());
        break;
      }
      std::string head;
      if (const Status read = file->ReadAt(0, other.size(), &head); !read.ok()) {
        failures->push_back(read.message());
        break;
      }
      if (head != other) {
        found.push_back({path, std::move(file), 0});
        break;
      }
    }
  }
  return found;
}

void MeasureHistory(std::vector<HistoryFile>* files, std::vector<std::string>* failures) {
  std::erase_if(*files, [failures](HistoryFile& f) {
    const Status measured = f.file->Size(&f.size);
    if (!measured.ok()) failures->push_back(measured.message());
    return !measured.ok();
  });
}

void LoadHistory(const std::vector<HistoryFile>& files, int64_t from_ms,
                 const std::atomic<bool>& cancel, History* history) {
  for (const HistoryFile& file : files) {
    if (cancel.load(std::memory_order_relaxed)) return;
    LoadFile(file, from_ms, cancel, history);
  }
}

}  // namespace portlark
