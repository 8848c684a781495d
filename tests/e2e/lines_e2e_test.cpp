// The real program cutting lines out of what arrives and publishing the
// newest one in the last-line file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
  std::string LastLine() { return ReadFile(*dir / "last.txt"); }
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
    EXPECT_TRUE(WaitUntil([&] { return LastLine() == line; })) << line;
  }
  Stop();
}

TEST_F(LinesE2E, ASilentPartialLineBecomesTheLineAfterTheTimeout) {
  Start({{"LineTimeout", "300"}});
  pty.Write("no delimiter here");
  EXPECT_TRUE(WaitUntil([&] { return LastLine() == "no delimiter here"; }));
  Stop();
}

// The timeout runs from the last byte to the millisecond, not rounded to a
// tick: a 250 ms timeout takes the tail between 250 and 300 ms after it was
// sent. When is read off the file's own modification time, so that how
// quickly this test notices does not count. That clock is the kernel's coarse
// one, up to one jiffy behind (4 ms at 250 Hz, 10 ms at 100 Hz), and the
// program's deadlines are whole milliseconds, so the lower bound allows the
// coarse clock's resolution and five milliseconds more (a clock slewed by
// NTP and a poll rounded to the millisecond each take a little), which still
// tells a tail taken on time from one taken a tick early. The send time is taken
// before the write, since the program may read the bytes before write()
// returns here. The best of three tries is held to the upper bound, so that
// one stall of a busy machine does not fail the test; every try is held to
// the lower one.
TEST_F(LinesE2E, ALineTimeoutTakesTheTailWhenItRunsOut) {
  Start({{"LineTimeout", "250"}});
  timespec jiffy{};
  ASSERT_EQ(::clock_getres(CLOCK_REALTIME_COARSE, &jiffy), 0);
  const auto kCoarse = std::chrono::seconds(jiffy.tv_sec) +
                       std::chrono::nanoseconds(jiffy.tv_nsec) + std::chrono::milliseconds(5);
  std::chrono::nanoseconds best = std::chrono::hours(1);
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string tail = "tail " + std::to_string(attempt);
    const auto sent = std::chrono::system_clock::now();
    pty.Write(tail);
    ASSERT_TRUE(WaitUntil([&] { return LastLine() == tail; }));
    struct stat st {};
    ASSERT_EQ(::stat((*dir / "last.txt").c_str(), &st), 0);
    const auto written = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    const std::chrono::nanoseconds after = written - sent;
    EXPECT_GE(after, std::chrono::milliseconds(250) - kCoarse) << attempt;
    best = std::min(best, after);
  }
  EXPECT_LE(best, std::chrono::milliseconds(300));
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
    ASSERT_TRUE(WaitUntil([&] { return LastLine() == line(i); })) << i;
  }
  stop = true;
  reader.join();
  EXPECT_EQ(bad, 0) << "e.g. \"" << bad_example << "\" in " << reads << " reads";
  EXPECT_GT(reads, kLines);
  // No temporary file is left beside it.
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(dir->path())) {
    const std::string name = e.path().filename();
    if (name != "portlark" && name != "portlark-gui" && name != "portlark-readings.so" &&
        name != "portlark.ini" && name != "portlark.log") {
      files.push_back(name);
    }
  }
  EXPECT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
  Stop();
}

}  // namespace
}  // namespace portlark::e2e
