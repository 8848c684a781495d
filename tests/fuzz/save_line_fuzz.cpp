// Fuzz target: SaveLine. Byte 0 picks the case (last-line file named or not,
// its replacement failing or not); the rest is the line. The label must be
// set first, to the cleaned line, whatever the file does; the file must then
// hold exactly that, or keep its old content when it cannot be replaced.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/capture.h"
#include "fakes.h"

namespace {

using portlark::testing::FakeClock;
using portlark::testing::FakeFileSystem;
using portlark::testing::FakeView;

void Expect(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "save_line_fuzz: %s\n", what);
  std::abort();
}

// Records what the label showed when the file was replaced.
class WatchedFileSystem : public FakeFileSystem {
 public:
  explicit WatchedFileSystem(const FakeView& view) : view_(view) {}
  portlark::Status ReplaceFile(const std::string& path, std::string_view content) override {
    label_sets_at_replace = view_.latest_line_sets;
    label_at_replace = view_.latest_line;
    return FakeFileSystem::ReplaceFile(path, content);
  }
  int label_sets_at_replace = -1;
  std::string label_at_replace;

 private:
  const FakeView& view_;
};

// What cleaning makes of each byte value: control characters other than tab,
// line feed and carriage return become blanks.
std::array<char, 256> CleaningTable() {
  std::array<char, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = static_cast<char>(b);
  for (int b = 0; b <= 31; ++b) {
    if (b != 9 && b != 10 && b != 13) table[b] = ' ';
  }
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::array<char, 256> kClean = CleaningTable();
  const uint8_t mode = data[0];
  const std::string line(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool named = (mode & 1) == 0;
  const bool fails = (mode & 2) != 0;

  portlark::LoggerState state;
  state.OutputFileName = named ? "lastline.txt" : "";
  state.LineBuffer = "untouched";
  FakeView view;
  WatchedFileSystem fs(view);
  fs.files["lastline.txt"] = "old line";
  fs.fail_replace = fails;
  FakeClock clock;
  portlark::Capture capture(state, fs, clock, view);

  std::string cleaned = line;
  for (char& c : cleaned) c = kClean[static_cast<unsigned char>(c)];

  const std::string caller_copy = line;
  capture.SaveLine(caller_copy);

  Expect(caller_copy == line, "the caller's line changed");
  Expect(view.latest_line_sets == 1, "label not set exactly once");
  Expect(view.latest_line == cleaned, "label is not the cleaned line");
  Expect(view.latest_line.size() == line.size(), "cleaning changed the length");
  Expect(state.LineBuffer == "untouched", "the line buffer changed");
  Expect(fs.replace_calls == (named ? 1 : 0), "last-line file written when unnamed, or not once");
  if (named) {
    Expect(fs.label_sets_at_replace == 1 && fs.label_at_replace == cleaned,
           "file written before the label was set");
  }
  const std::string want = named && !fails ? cleaned : "old line";
  Expect(fs.files.size() == 1 && fs.files["lastline.txt"] == want, "last-line file content");
  Expect(fs.opened.empty(), "a capture log was opened");
  return 0;
}
