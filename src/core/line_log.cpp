#include "core/line_log.h"

#include <cstdio>
#include <cstdlib>

namespace portlark {

std::string IsoTime(const LocalTime& t) {
  const int offset = std::abs(t.utc_offset_minutes);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", t.year, t.month,
                t.day, t.hour, t.minute, t.second, t.millisecond,
                t.utc_offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return buf;
}

std::string CsvRecord(const LocalTime& arrived, std::string_view line) {
  std::string r = IsoTime(arrived);
  r += ',';
  if (line.find_first_of(",\"\r\n") == std::string_view::npos) {
    r += line;
  } else {
    r += '"';
    for (const char c : line) {
      if (c == '"') r += '"';
      r += c;
    }
    r += '"';
  }
  r += "\r\n";
  return r;
}

void LineLog::Write(const std::vector<Line>& lines) {
  if (!log_.in_use()) return;
  // One write per date: a batch that straddles midnight puts each record in
  // the file of the date its line began.
  for (size_t i = 0; i < lines.size();) {
    const LocalTime& first = lines[i].arrived;
    record_.clear();
    for (; i < lines.size() && DateOf(lines[i].arrived) == DateOf(first); ++i) {
      record_ += CsvRecord(lines[i].arrived, lines[i].bytes);
    }
    log_.Write(record_, &first);
  }
}

}  // namespace portlark
