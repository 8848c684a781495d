// The line buffer, the line taken on arrival, and the last-line file.
#include "core/capture.h"

#include <exception>

namespace portlark {

void Capture::AppendToLineBuffer(std::string_view chunk) {
  std::string& buffer = state_.LineBuffer;
  const size_t total = buffer.size() + chunk.size();
  if (total > kLineBufferLimit) {
    const size_t excess = total - kLineBufferLimit;
    if (excess >= buffer.size()) {
      buffer.clear();
    } else {
      buffer.erase(0, excess);
    }
  }
  buffer.append(chunk);
}

// At most one line per arrival: further complete lines wait for the next
// arrival or the line timeout.
void Capture::TakeLine() {
  std::string& buffer = state_.LineBuffer;
  const std::string& delimiter = state_.LineDelimiterBytes;
  const size_t at = buffer.find(delimiter);
  if (at == std::string::npos) return;
  std::string line = buffer.substr(0, at);
  buffer.erase(0, at + delimiter.size());
  SaveLine(std::move(line));
}

void Capture::SaveLine(std::string line) {
  // Control characters other than tab, line feed and carriage return would
  // upset the label and the programs that read the file; they become blanks,
  // so the length stays as received.
  for (char& c : line) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 && b != 9 && b != 10 && b != 13) c = ' ';
  }
  view_.ShowLatestLine(line);
  if (state_.OutputFileName.empty()) return;
  try {
    // A line that cannot be written is dropped quietly; the next one tries
    // again, and the file keeps the previous line meanwhile.
    (void)fs_.ReplaceFile(state_.OutputFileName, line);
  } catch (const std::exception&) {
  }
}

}  // namespace portlark
