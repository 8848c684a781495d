#include "readings/line_log_history.h"

#include <QFile>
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

QString PathOf(const std::string& path) {
  return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

// The time of the first record that begins after `at` (past the next line
// feed); nullopt when none is found close by.
std::optional<int64_t> TimeAfter(QFile& file, int64_t at) {
  if (!file.seek(at)) return std::nullopt;
  const QByteArray probe = file.read(kProbeSize);
  const qsizetype nl = probe.indexOf('\n');
  constexpr auto kTime = static_cast<qsizetype>(kIsoTimeSize);
  if (nl < 0 || probe.size() < nl + 1 + kTime + 1 || probe[nl + 1 + kTime] != ',') {
    return std::nullopt;
  }
  return ParseIsoTime(std::string_view(probe.constData() + nl + 1, kIsoTimeSize));
}

// Where to start reading for the values from `from_ms` on: a position before
// the first such record. The times of a log grow as it grows (a clock set
// back only makes a few records of the span look older).
int64_t StartFor(QFile& file, int64_t size, int64_t from_ms) {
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
  QFile file(PathOf(source.path));
  if (!file.open(QIODevice::ReadOnly)) {
    history->failures.push_back(source.path + ": " + file.errorString().toStdString());
    return;
  }
  int64_t at = StartFor(file, source.size, from_ms);
  if (!file.seek(at)) {
    history->failures.push_back(source.path + ": " + file.errorString().toStdString());
    return;
  }
  LineLogValueParser parser;
  const auto take = [&](int64_t ms, double value) {
    if (ms < from_ms) return;
    for (ReadingSpan& span : history->spans) span.Add(ms, value);
    ++history->values;
    if (!history->newest || ms >= history->newest->ms) history->newest = ValuePoint{ms, value};
  };
  // From the middle of the file the first record is only a piece.
  bool in_record = at > 0;
  while (at < source.size && !cancel.load(std::memory_order_relaxed)) {
    const QByteArray chunk = file.read(std::min(kReadSize, source.size - at));
    if (chunk.isEmpty()) {
      history->failures.push_back(source.path + ": " + file.errorString().toStdString());
      break;
    }
    at += chunk.size();
    std::string_view bytes(chunk.constData(), static_cast<size_t>(chunk.size()));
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

std::vector<HistoryFile> FindValueLogs(const std::string& name_template, const LocalTime& yesterday,
                                       const LocalTime& today) {
  std::vector<HistoryFile> files;
  std::vector<std::string> bases;
  for (const LocalTime& date : {yesterday, today}) {
    std::string base = AppendLog::DatedName(name_template, date);
    if (std::find(bases.begin(), bases.end(), base) == bases.end()) bases.push_back(base);
  }
  const QByteArray other(kLineLogColumns.data(), static_cast<qsizetype>(kLineLogColumns.size()));
  for (const std::string& base : bases) {
    for (int number = 1; number <= AppendLog::kMaxNameNumber; ++number) {
      const std::string path = AppendLog::NumberedName(base, number);
      QFile file(PathOf(path));
      if (!file.open(QIODevice::ReadOnly)) {
        // Not there: nor is any later one. There but not readable: reading
        // it says why.
        if (file.exists()) files.push_back({path, file.size()});
        break;
      }
      if (file.read(other.size()) != other) {
        files.push_back({path, file.size()});
        break;
      }
    }
  }
  return files;
}

void LoadHistory(const std::vector<HistoryFile>& files, int64_t from_ms,
                 const std::atomic<bool>& cancel, History* history) {
  for (const HistoryFile& file : files) {
    if (cancel.load(std::memory_order_relaxed)) return;
    LoadFile(file, from_ms, cancel, history);
  }
}

}  // namespace portlark
