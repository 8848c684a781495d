// The real program cutting lines out of what arrives and publishing the
// newest one in the last-line file.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>

#include "e2e_util.h"

namespace portlark::e2e {
namespace {

class LinesE2E : public ::testing::Test {
 protected:
  void Start(Keys keys) {
    keys.insert(keys.begin(), {{"LineExtractor", "1"}, {"OutputFile", "last.txt"}});
    dir = std::make_unique<ProgramDir>(InstrumentIni(link, keys));
    program = std::make_unique<Process>(dir->exe());
    ASSERT_TRUE(pty.WaitRaw());
  }
  std::string LastLine() { return ReadAll(*dir / "last.txt"); }
  void Stop() {
    program->Signal(SIGTERM);
    EXPECT_TRUE(ExitedCleanly(program->Wait()));
  }

  TempDir links;
  fs::path link = links / "scale";
  Pty pty;
  std::unique_ptr<ProgramDir> dir;
  std::unique_ptr<Process> program;
  void SetUp() override { PointLink(link, pty.slave()); }
};

TEST_F(LinesE2E, TheLastLineFileFollowsTheLinesSent) {
  Start({{"LineDelimiter", "0D0A"}});
  for (const char* line : {"ST,GS,+0012.34 kg", "ST,GS,+0012.36 kg", "US,GS,-0000.02 kg"}) {
    pty.Write(std::string(line) + "\r\n");
    EXPECT_TRUE(WaitFor([&] { return LastLine() == line; })) << line;
  }
  Stop();
}

TEST_F(LinesE2E, ASilentPartialLineBecomesTheLineAfterTheTimeout) {
  Start({{"LineTimeout", "300"}});
  pty.Write("no delimiter here");
  EXPECT_TRUE(WaitFor([&] { return LastLine() == "no delimiter here"; }));
  Stop();
}

// Readers poll the file while it is being replaced: every read must find a
// whole line, the old one or the new one, never an empty or half-written file.
TEST_F(LinesE2E, APollingReaderNeverSeesAPartialLine) {
  Start({});
  auto line = [](int i) {
    return "reading " + std::to_string(i) + " " + std::string(i % 40, '=') + ";";
  };
  const std::regex whole("reading (\\d+) =*;");

  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, bad{0};
  std::string bad_example;
  std::thread reader([&] {
    while (!stop) {
      std::ifstream in(*dir / "last.txt", std::ios::binary);
      if (!in) continue;  // not there yet
      std::string s((std::istreambuf_iterator<char>(in)), {});
      ++reads;
      std::smatch m;
      if (!std::regex_match(s, m, whole) || s != line(std::stoi(m[1]))) {
        if (bad++ == 0) bad_example = s;
      }
    }
  });
  const int kLines = 400;
  for (int i = 0; i < kLines; ++i) {
    pty.Write(line(i) + "\r");
    ASSERT_TRUE(WaitFor([&] { return LastLine() == line(i); })) << i;
  }
  stop = true;
  reader.join();
  EXPECT_EQ(bad, 0) << "e.g. \"" << bad_example << "\" in " << reads << " reads";
  EXPECT_GT(reads, kLines);
  // No temporary file is left beside it.
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir->path()))
    files += e.path().filename() != "portlark" && e.path().filename() != "portlark-gui" &&
             e.path().filename() != "portlark.ini" && e.path().filename() != "portlark.log";
  EXPECT_EQ(files, 1);
  Stop();
}

}  // namespace
}  // namespace portlark::e2e
