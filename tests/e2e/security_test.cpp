// What the real program does with the file system and its descriptors that
// matters for the machine's safety: where bytes go when LogFile or
// OutputFile is a symbolic link, and that nothing it holds open leaks into
// the programs it starts (the settings editor, the PDF viewer).
#include <gtest/gtest.h>

#include <set>

#include "e2e_util.h"

namespace portlark::e2e {
namespace {

class SecurityE2E : public ::testing::Test {
 protected:
  void Start(const Keys& keys) { dir = std::make_unique<ProgramDir>(InstrumentIni(link, keys)); }
  void Run(std::function<void()> in_child = {}) {
    program = std::make_unique<Process>(dir->exe(), Process::Options{.in_child = in_child});
    ASSERT_TRUE(pty.WaitRaw());
  }
  void Stop() {
    EXPECT_EQ(pty.Sent(), "");
    program->Signal(SIGTERM);
    EXPECT_TRUE(ExitedCleanly(program->Wait()));
  }

  TempDir links, elsewhere;
  fs::path link = links / "instrument";
  Pty pty;
  std::unique_ptr<ProgramDir> dir;
  std::unique_ptr<Process> program;
  void SetUp() override { PointLink(link, pty.slave()); }
};

// A link at LogFile is followed to the regular file it names, and the bytes
// are appended there. A link to nothing never makes the program create a
// file at its target. A link at OutputFile is replaced by the new file; what
// it pointed to is left alone.
TEST_F(SecurityE2E, SymbolicLinksAtTheLogAndTheLastLineFile) {
  Start({{"LogFile", "capture.log"}, {"LineExtractor", "1"}, {"OutputFile", "last.txt"}});
  WriteFile(elsewhere / "target.log", "kept;");
  WriteFile(elsewhere / "target.txt", "untouched");
  fs::create_symlink(elsewhere / "target.log", *dir / "capture.log");
  fs::create_symlink(elsewhere / "target.txt", *dir / "last.txt");
  Run();
  pty.Write("line\r");
  EXPECT_TRUE(WaitFor([&] { return ReadAll(elsewhere / "target.log") == "kept;line\r"; }));
  EXPECT_TRUE(WaitFor([&] { return fs::is_regular_file(fs::symlink_status(*dir / "last.txt")); }));
  EXPECT_EQ(ReadAll(*dir / "last.txt"), "line");
  EXPECT_EQ(ReadAll(elsewhere / "target.txt"), "untouched");
  Stop();
}

TEST_F(SecurityE2E, ALinkToNothingAtLogFileCreatesNoFile) {
  Start({{"LogFile", "capture.log"}, {"LineExtractor", "1"}, {"OutputFile", "last.txt"}});
  fs::create_symlink(elsewhere / "planted.log", *dir / "capture.log");
  Run();
  pty.Write("line\r");
  ASSERT_TRUE(WaitFor([&] { return ReadAll(*dir / "last.txt") == "line"; }));
  // The log is opened before the first byte is handled, so the attempt is
  // over by now.
  EXPECT_FALSE(fs::exists(elsewhere / "planted.log"));
  // Nor does the last attempt at exit; the line that never reached a log
  // makes the exit code 1.
  EXPECT_EQ(pty.Sent(), "");
  program->Signal(SIGTERM);
  const int status = program->Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_FALSE(fs::exists(elsewhere / "planted.log"));
}

// Every descriptor beyond the standard three is closed on exec: the device
// and the log among them, so a program started from the menu cannot keep
// the port locked or write into the log.
TEST_F(SecurityE2E, NothingItHoldsOpenLeaksIntoProgramsItStarts) {
  Start({{"LogFile", "capture.log"}});
  // Only what the program opens itself: nothing the test runner holds.
  Run([] { close_range(3, ~0U, 0); });
  pty.Write("x");
  ASSERT_TRUE(WaitFor([&] { return ReadAll(*dir / "capture.log") == "x"; }));
  const fs::path proc = "/proc/" + std::to_string(program->pid());
  std::set<std::string> open_files;
  for (const auto& e : fs::directory_iterator(proc / "fd")) {
    const int fd = std::stoi(e.path().filename().string());
    if (fd <= 2) continue;
    std::error_code ec;
    const fs::path target = fs::read_symlink(e.path(), ec);
    if (ec) continue;  // closed meanwhile
    open_files.insert(target.string());
    std::ifstream info(proc / "fdinfo" / std::to_string(fd));
    std::string key, flags;
    while (info >> key >> flags && key != "flags:") {
    }
    EXPECT_TRUE(std::stoul(flags, nullptr, 8) & O_CLOEXEC) << fd << " " << target;
  }
  EXPECT_TRUE(open_files.count(pty.slave())) << "the device is not open?";
  EXPECT_TRUE(open_files.count((*dir / "capture.log").string())) << "the log is not open?";
  Stop();
}

}  // namespace
}  // namespace portlark::e2e
