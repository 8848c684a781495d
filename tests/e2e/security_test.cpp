// What the real program does with the file system and its descriptors that
// matters for the machine's safety: where bytes go when LogFile or
// OutputFile is a symbolic link, and that nothing it holds open leaks into
// the programs it starts (the settings editor, the PDF viewer).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <optional>
#include <set>

#include "e2e_util.h"

namespace portlark::e2e {
namespace {

class SecurityE2E : public ::testing::Test {
 protected:
  void Start(const Keys& keys) { dir = std::make_unique<ProgramDir>(InstrumentIni(link, keys)); }
  void Run(std::function<void()> in_child = {}) {
    program = std::make_unique<Process>(
        dir->exe(), Process::Options{.in_child = in_child, .stderr_to = *dir / "stderr.txt"});
    ASSERT_TRUE(pty.WaitRaw());
  }
  bool Said(const std::string& text) {
    return WaitUntil([&] {
      return ReadFile(*dir / "stderr.txt").find("portlark: " + text) != std::string::npos;
    });
  }
  // A program that could not write every byte somewhere it was meant to
  // (an output refused) ends with exit code 1 (`bytes_left`).
  void Stop(bool bytes_left = false) {
    EXPECT_EQ(pty.Sent(), "");
    program->Signal(SIGTERM);
    const int status = program->Wait();
    if (bytes_left) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    } else {
      EXPECT_TRUE(ExitedCleanly(status));
    }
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
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(elsewhere / "target.log") == "kept;line\r"; }));
  EXPECT_TRUE(
      WaitUntil([&] { return fs::is_regular_file(fs::symlink_status(*dir / "last.txt")); }));
  EXPECT_EQ(ReadFile(*dir / "last.txt"), "line");
  EXPECT_EQ(ReadFile(elsewhere / "target.txt"), "untouched");
  Stop();
}

TEST_F(SecurityE2E, ALinkToNothingAtLogFileCreatesNoFile) {
  Start({{"LogFile", "capture.log"}, {"LineExtractor", "1"}, {"OutputFile", "last.txt"}});
  fs::create_symlink(elsewhere / "planted.log", *dir / "capture.log");
  Run();
  pty.Write("line\r");
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(*dir / "last.txt") == "line"; }));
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

// The settings file is no output: appended to, it would be read as settings
// at the next start; replaced, the settings would be gone. Nor are two
// outputs one file.
TEST_F(SecurityE2E, NoOutputIsTheSettingsFileOrAnotherOutput) {
  Start({{"LogFile", "portlark.ini"},
         {"LineExtractor", "1"},
         {"OutputFile", "./portlark.ini"},
         {"LineLog", "lines.csv"}});
  const std::string ini = ReadFile(*dir / "portlark.ini");
  Run();
  pty.Write("Device=/dev/ttyS0\r");
  ASSERT_TRUE(
      WaitUntil([&] { return ReadFile(*dir / "lines.csv").find("Device=") != std::string::npos; }));
  EXPECT_TRUE(Said("capture log portlark.ini: is the settings file, which Portlark never writes"));
  EXPECT_TRUE(
      Said("last-line file ./portlark.ini: is the settings file, which Portlark never writes"));
  EXPECT_EQ(ReadFile(*dir / "portlark.ini"), ini);
  Stop(/*bytes_left=*/true);
  EXPECT_TRUE(Said("18 bytes not written to portlark.ini: is the settings file"));
  EXPECT_EQ(ReadFile(*dir / "portlark.ini"), ini);

  // The capture log and the line log, one file under two names.
  Start({{"LogFile", "lines.csv"}, {"LineExtractor", "1"}, {"LineLog", "same.csv"}});
  fs::create_symlink("lines.csv", *dir / "same.csv");
  Run();
  pty.Write("x\r");
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(*dir / "lines.csv") == "x\r"; }));
  EXPECT_TRUE(Said("line log same.csv: is the same file as the log lines.csv"));
  Stop(/*bytes_left=*/true);
}

// OutputFile at a device node or a FIFO: left as it is (as root, the node
// of /dev/full was turned into a regular file).
TEST_F(SecurityE2E, OnlyARegularFileIsReplacedByTheLastLine) {
  Start({{"LineExtractor", "1"}, {"OutputFile", "node"}, {"LineLog", "lines.csv"}});
  const bool device = ::mknod((*dir / "node").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
  if (!device) {
    ASSERT_EQ(::mkfifo((*dir / "node").c_str(), 0644), 0);
  }
  Run();
  // The first line is due at once; once the second is in the line log, the
  // program has been through the first line's replacement.
  pty.Write("first\r");
  ASSERT_TRUE(
      WaitUntil([&] { return ReadFile(*dir / "lines.csv").find("first") != std::string::npos; }));
  pty.Write("second\r");
  ASSERT_TRUE(
      WaitUntil([&] { return ReadFile(*dir / "lines.csv").find("second") != std::string::npos; }));
  struct stat st;
  ASSERT_EQ(::lstat((*dir / "node").c_str(), &st), 0);
  EXPECT_TRUE(device ? S_ISCHR(st.st_mode) : S_ISFIFO(st.st_mode));
  EXPECT_TRUE(Said(std::string("last-line file node: is not a regular file (") +
                   (device ? "a device" : "a FIFO") + "): left alone"));
  Stop();
}

// In a shared folder (sticky, writable by all, like /tmp), another user
// plants a link to a file of ours at the log's name, and a file of their
// own at the line log's: neither is written, whatever fs.protected_symlinks
// says, and standard error says why.
TEST_F(SecurityE2E, ALinkOrFilePlantedInASharedFolderByAnotherUserIsNotWritten) {
  const std::optional<User> other = Unprivileged();
  if (!other) GTEST_SKIP() << "planting another user's files needs root";
  TempDir shared;
  fs::permissions(shared.path(), fs::perms::all | fs::perms::sticky_bit);
  WriteFile(elsewhere / "victim", "mine");
  fs::create_symlink(elsewhere / "victim", shared / "portlark.log");
  WriteFile(shared / "lines.csv", "theirs");
  for (const char* name : {"portlark.log", "lines.csv"}) {
    ASSERT_EQ(::lchown((shared / name).c_str(), other->uid, other->gid), 0);
  }
  Start({{"LogFile", (shared / "portlark.log").string()},
         {"LineExtractor", "1"},
         {"OutputFile", "last.txt"},
         {"LineLog", (shared / "lines.csv").string()}});
  Run();
  pty.Write("secret\r");
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(*dir / "last.txt") == "secret"; }));
  EXPECT_TRUE(Said("capture log " + (shared / "portlark.log").string() +
                   ": is another user's symbolic link in a shared folder (sticky, writable by "
                   "all): not followed"));
  EXPECT_TRUE(Said("line log " + (shared / "lines.csv").string() +
                   ": belongs to another user in a shared folder (sticky, writable by all): not "
                   "written"));
  EXPECT_EQ(ReadFile(elsewhere / "victim"), "mine");
  EXPECT_EQ(ReadFile(shared / "lines.csv"), "theirs");
  Stop(/*bytes_left=*/true);
  EXPECT_EQ(ReadFile(elsewhere / "victim"), "mine");
  EXPECT_EQ(ReadFile(shared / "lines.csv"), "theirs");
}

// Every descriptor beyond the standard three is closed on exec: the device
// and the log among them, so a program started from the menu cannot keep
// the port locked or write into the log.
TEST_F(SecurityE2E, NothingItHoldsOpenLeaksIntoProgramsItStarts) {
  Start({{"LogFile", "capture.log"}});
  // Only what the program opens itself: nothing the test runner holds.
  Run([] { close_range(3, ~0U, 0); });
  pty.Write("x");
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(*dir / "capture.log") == "x"; }));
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
