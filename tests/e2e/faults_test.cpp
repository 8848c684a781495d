// Faults the program must ride out while it records, each through a
// pseudo-terminal with the real program: a file system that fills up, a
// capture log or last-line file whose place is missing or unwritable, a
// device unplugged and plugged back a hundred times, and bursts while the
// window opens or a message box is open. In every case the program keeps
// running, nothing is lost that it could have kept, and not a byte goes back
// to the instrument.
//
// There is no command line to pause and resume the program from outside, so
// the tests unplug and replug instead: the pseudo-terminal is closed and the
// Device link re-pointed at a new one. The program then closes the port and
// the capture log and, about 2 s later, opens both again, which is the same
// path a resume takes.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <set>

#include "e2e_util.h"

namespace portlark::e2e {
namespace {

// Runs in the child before the program starts: a file-size limit, which the
// program meets as EFBIG (it ignores SIGXFSZ), like a disk that is full.
std::function<void()> FileSizeLimit(rlim_t bytes) {
  return [bytes] {
    const rlimit r = {bytes, RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(124);
  };
}

// Both, in order.
std::function<void()> Then(std::function<void()> a, std::function<void()> b) {
  return [a, b] {
    if (a) a();
    if (b) b();
  };
}

// r-x for everyone: binds the program only when it does not run as root,
// which the permission cases see to.
constexpr fs::perms kReadOnlyFolder = fs::perms::owner_read | fs::perms::owner_exec |
                                      fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec;

// What a place in the file system holds: a file's bytes or a folder's names.
std::string Snapshot(const fs::path& p) {
  if (!fs::is_directory(p)) return fs::exists(p) ? ReadFile(p) : "<none>";
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(p)) names.insert(e.path().filename().string());
  std::string s = "<folder>";
  for (const auto& n : names) s += " " + n;
  return s;
}

// Names of files in `dir` that look like a last-line file's temporary file.
std::vector<std::string> Temporaries(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.size() > 1 && name[0] == '.') found.push_back(name);
  }
  return found;
}

// `count` text lines of about `width` bytes, each ending in a carriage return.
std::vector<std::string> Lines(const std::string& tag, int count, size_t width = 60) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    std::string line = tag + " " + std::to_string(i) + " ";
    while (line.size() < width) line += static_cast<char>('a' + (line.size() + i) % 26);
    lines.push_back(line);
  }
  return lines;
}

// Random bytes without the default line delimiter (13).
std::string RandomWithoutCr(size_t n, unsigned seed) {
  std::string s = RandomBytes(n, seed);
  for (char& c : s)
    if (c == '\r') c = '\n';
  return s;
}

class FaultsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    OpenUp(links.path());
    PointLink(link, pty->slave());
  }

  // The program's folder, with Device set to the link. Not started yet, so
  // that a test can prepare the folder first.
  void MakeDir(const Keys& keys) {
    dir = std::make_unique<ProgramDir>(InstrumentIni(link, keys));
    if (user) {
      OpenUp(dir->path(), /*writable=*/true);
      pty->AllowEveryone();
      // The terminal's mode changed after the link was made, which counts
      // as a terminal newer than the link: the link is made anew, as a user
      // who changes a terminal's permissions does.
      PointLink(link, pty->slave());
    }
  }
  // Starts the program (as `user`, when set) and waits until it has
  // configured the port.
  void Run(std::function<void()> in_child = {}) {
    program = std::make_unique<Process>(
        dir->exe(), Process::Options{.in_child = Then(std::move(in_child), BecomeUser(user))});
    ASSERT_TRUE(pty->WaitRaw()) << "the program never configured the port";
  }
  void Start(Keys keys, std::function<void()> in_child = {}) {
    MakeDir(std::move(keys));
    Run(std::move(in_child));
  }

  // Unplug, then plug a new device in under the same name.
  void Replug() {
    EXPECT_EQ(pty->Sent(), "");
    pty->CloseMaster();
    pty = std::make_unique<Pty>();
    if (user) pty->AllowEveryone();
    PointLink(link, pty->slave());
    ASSERT_TRUE(pty->WaitRaw()) << "never reopened";
  }

  void Stop() {
    EXPECT_EQ(pty->Sent(), "");  // not a byte towards the instrument
    program->Signal(SIGTERM);
    EXPECT_TRUE(ExitedCleanly(program->Wait()));
  }

  std::string File(const std::string& name) { return ReadFile(*dir / name); }
  // Waits until the program has read everything sent so far.
  bool Drained() {
    return WaitUntil([&] { return pty->Waiting() == 0; });
  }

  TempDir links;
  fs::path link = links / "instrument";
  std::unique_ptr<Pty> pty = std::make_unique<Pty>();
  std::optional<User> user;  // run the program as this user
  std::unique_ptr<ProgramDir> dir;
  std::unique_ptr<Process> program;
};

// A full disk, as a file-size limit: lines go on, the log holds back what it
// cannot write and, once there is room again, the same file gets all of it,
// in order, with nothing doubled.
TEST_F(FaultsE2E, AFullDiskHoldsTheLogBackButNotTheLinesAndTheSameLogCatchesUp) {
  constexpr rlim_t kLimit = 64 * 1024;
  Start({{"LogFile", "capture.log"}, {"LineExtractor", "1"}, {"OutputFile", "last.txt"}},
        FileSizeLimit(kLimit));
  // 30 KiB that fit, as one line, so that no line is left waiting: each
  // arrival takes one line at most.
  std::string sent = RandomWithoutCr(30 * 1024, 1) + "\r";
  pty->Write(sent);
  ASSERT_TRUE(WaitUntil([&] { return File("capture.log") == sent; }));
  // The line is taken after the arrival's bytes went to the log.
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(*dir / "last.txt"); }));
  struct stat before;
  ASSERT_EQ(stat((*dir / "capture.log").c_str(), &before), 0);

  // 200 KiB more, one line at a time: each line is taken while the log is
  // stuck at the limit.
  for (const std::string& line : Lines("full", 200, 1000)) {
    pty->Write(line + "\r");
    sent += line + "\r";
    ASSERT_TRUE(WaitUntil([&] { return File("last.txt") == line; })) << line.substr(0, 12);
  }
  const std::string stuck = File("capture.log");
  EXPECT_LE(stuck.size(), kLimit);
  EXPECT_LT(stuck.size(), sent.size());
  EXPECT_EQ(sent.compare(0, stuck.size(), stuck), 0) << "not a clean prefix";
  EXPECT_TRUE(program->Alive());

  // Room again: the waiting bytes follow within a tick or so, into the
  // same file.
  const rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
  ASSERT_EQ(prlimit(program->pid(), RLIMIT_FSIZE, &unlimited, nullptr), 0) << strerror(errno);
  EXPECT_TRUE(WaitUntil([&] { return File("capture.log") == sent; }));
  pty->Write("after\r");
  sent += "after\r";
  EXPECT_TRUE(WaitUntil([&] { return File("capture.log") == sent; }));
  struct stat after;
  ASSERT_EQ(stat((*dir / "capture.log").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(Temporaries(dir->path()), std::vector<std::string>{});
  Stop();
}

// While the disk stays full the program keeps the newest MiB in memory and
// drops older bytes: once there is room the log holds what it had, then the
// last MiB received, and nothing in between.
TEST_F(FaultsE2E, WhileTheDiskStaysFullTheNewestMebibyteWaits) {
  constexpr rlim_t kLimit = 64 * 1024;
  constexpr size_t kKept = size_t{1} << 20;  // Capture::kMaxPendingLogBytes
  Start({{"LogFile", "capture.log"}, {"LineExtractor", "1"}, {"OutputFile", "last.txt"}},
        FileSizeLimit(kLimit));
  std::string sent = RandomWithoutCr(32 * 1024, 1);
  pty->Write(sent);
  ASSERT_TRUE(WaitUntil([&] { return File("capture.log") == sent; }));

  const std::string flood = RandomWithoutCr(3 * kKept / 2, 2) + "\r";
  pty->Write(flood);
  sent += flood;
  // A line of its own after the flood: once it is taken, every byte before
  // it has been handled. (The flood's own line may be longer than the
  // file-size limit allows the last-line file to be.)
  pty->Write("END\r");
  sent += "END\r";
  ASSERT_TRUE(WaitUntil([&] { return File("last.txt") == "END"; }));

  const size_t kept_in_file = File("capture.log").size();
  ASSERT_LE(kept_in_file, kLimit);
  ASSERT_GT(sent.size(), kept_in_file + kKept);  // more than memory holds
  const rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
  ASSERT_EQ(prlimit(program->pid(), RLIMIT_FSIZE, &unlimited, nullptr), 0) << strerror(errno);
  const std::string expected = sent.substr(0, kept_in_file) + sent.substr(sent.size() - kKept);
  EXPECT_TRUE(WaitUntil([&] { return File("capture.log").size() == expected.size(); }));
  EXPECT_TRUE(File("capture.log") == expected) << "not the file's prefix and the newest MiB";
  Stop();
}

// SIGTERM while the disk is full: one more attempt, then one line on
// standard error counts what is still not written, and the exit code is 1,
// for a service manager or a script to see; both programs.
TEST_F(FaultsE2E, AnExitWhileBytesWaitForAFullDiskCountsThemAndEndsWithOne) {
  for (const bool headless : {true, false}) {
    SCOPED_TRACE(headless ? "portlark --headless" : "portlark-gui");
    MakeDir({{"LogFile", "capture.log"}});
    const fs::path err = *dir / "stderr.txt";
    program = std::make_unique<Process>(
        dir->exe(), Process::Options{.in_child = FileSizeLimit(64 * 1024),
                                     .args = headless ? std::vector<std::string>{"--headless"}
                                                      : std::vector<std::string>{},
                                     .stderr_to = err});
    ASSERT_TRUE(pty->WaitRaw()) << "the program never configured the port";
    const std::string sent = RandomBytes(100 * 1000, 3);
    pty->Write(sent);
    ASSERT_TRUE(Drained());
    ASSERT_TRUE(WaitUntil(
        [&] { return ReadFile(err).find("capture.log: File too large") != std::string::npos; }));
    program->Signal(SIGTERM);
    const int status = program->Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const size_t in_file = File("capture.log").size();
    EXPECT_EQ(File("capture.log"), sent.substr(0, in_file));
    EXPECT_NE(ReadFile(err).find(std::to_string(sent.size() - in_file) +
                                 " bytes not written to capture.log: File too large\n"),
              std::string::npos)
        << ReadFile(err);
    program.reset();
    pty = std::make_unique<Pty>();
    PointLink(link, pty->slave());
  }
}

// The folder that holds the capture log disappears while the program writes
// to it. Lines go on; the log comes back once the folder is there again, with
// what arrived meanwhile first, across the unplugs. The program never creates
// the folder itself.
TEST_F(FaultsE2E, TheLogsFolderRemovedWhileLoggingComesBackAfterAReconnect) {
  MakeDir({{"LogFile", "logs/capture.log"}, {"LineExtractor", "1"}, {"OutputFile", "last.txt"}});
  fs::create_directory(*dir / "logs");
  Run();
  pty->Write("one\r");
  ASSERT_TRUE(WaitUntil([&] { return File("logs/capture.log") == "one\r"; }));

  fs::remove_all(*dir / "logs");
  pty->Write("two\r");  // into the removed file, which no one can see any more
  ASSERT_TRUE(WaitUntil([&] { return File("last.txt") == "two"; }));

  Replug();  // the log's place is still missing: no log, but lines
  pty->Write("three\r");
  ASSERT_TRUE(WaitUntil([&] { return File("last.txt") == "three"; }));
  EXPECT_FALSE(fs::exists(*dir / "logs"));

  fs::create_directory(*dir / "logs");
  Replug();
  pty->Write("four\r");
  EXPECT_TRUE(WaitUntil([&] { return File("logs/capture.log") == "three\rfour\r"; }));
  Stop();
}

struct LogPlace {
  const char* name;
  const char* log_file;
  bool unprivileged;                           // a permission case
  std::function<void(const fs::path&)> spoil;  // makes the place unusable
  std::function<void(const fs::path&)> mend;   // makes it usable again
};

// Named by its case in test listings, not dumped as bytes.
void PrintTo(const LogPlace& c, std::ostream* os) {
  *os << c.name;
}

class BadLogPlace : public FaultsE2E, public ::testing::WithParamInterface<LogPlace> {};

// LogFile names something the program cannot log to: no log, no crash, lines
// go on; once the place is usable, the log comes back (at the latest with the
// next opening of the port), and what arrived meanwhile waited for it.
TEST_P(BadLogPlace, LinesGoOnAndTheLogStartsOnceThePlaceIsUsable) {
  const LogPlace& c = GetParam();
  if (c.unprivileged) user = Unprivileged();
  MakeDir({{"LogFile", c.log_file}, {"LineExtractor", "1"}, {"OutputFile", "last.txt"}});
  const fs::path place = *dir / fs::path(c.log_file).begin()->string();
  c.spoil(place);
  const std::string before = Snapshot(place);
  Run();
  pty->Write("one\r");
  ASSERT_TRUE(WaitUntil([&] { return File("last.txt") == "one"; }));
  EXPECT_EQ(Snapshot(place), before);
  EXPECT_TRUE(program->Alive());

  c.mend(place);
  Replug();
  pty->Write("two\r");
  EXPECT_TRUE(WaitUntil([&] { return File(c.log_file) == "one\rtwo\r"; })) << Snapshot(place);
  Stop();
}

INSTANTIATE_TEST_SUITE_P(
    FaultsE2E, BadLogPlace,
    ::testing::Values(LogPlace{"AFolder", "place", false,
                               [](const fs::path& p) { fs::create_directory(p); },
                               [](const fs::path& p) { fs::remove(p); }},
                      LogPlace{"ThroughARegularFile", "place/capture.log", false,
                               [](const fs::path& p) { WriteFile(p, "a file, not a folder"); },
                               [](const fs::path& p) {
                                 fs::remove(p);
                                 fs::create_directory(p);
                               }},
                      LogPlace{"AReadOnlyFolder", "place/capture.log", true,
                               [](const fs::path& p) {
                                 fs::create_directory(p);
                                 fs::permissions(p, kReadOnlyFolder);
                               },
                               [](const fs::path& p) { fs::permissions(p, fs::perms::all); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The last-line file cannot be written: the old line stays whole, no
// temporary file is left behind, and the next line is written once the place
// is usable.
TEST_F(FaultsE2E, AMissingLastLineFolderLeavesNothingBehind) {
  Start({{"LogFile", "capture.log"}, {"LineExtractor", "1"}, {"OutputFile", "out/last.txt"}});
  pty->Write("one\r");
  // The log is written on the tick after the line was handled.
  ASSERT_TRUE(WaitUntil([&] { return File("capture.log") == "one\r"; }));
  EXPECT_FALSE(fs::exists(*dir / "out"));
  EXPECT_EQ(Temporaries(dir->path()), std::vector<std::string>{});

  fs::create_directory(*dir / "out");
  pty->Write("two\r");
  EXPECT_TRUE(WaitUntil([&] { return File("out/last.txt") == "two"; }));
  EXPECT_EQ(Temporaries(*dir / "out"), std::vector<std::string>{});
  Stop();
}

TEST_F(FaultsE2E, AReadOnlyLastLineFolderKeepsTheOldLine) {
  user = Unprivileged();
  MakeDir({{"LogFile", "capture.log"}, {"LineExtractor", "1"}, {"OutputFile", "out/last.txt"}});
  fs::create_directory(*dir / "out");
  WriteFile(*dir / "out" / "last.txt", "old");
  fs::permissions(*dir / "out", kReadOnlyFolder);
  Run();
  pty->Write("one\r");
  ASSERT_TRUE(WaitUntil([&] { return File("capture.log") == "one\r"; }));
  EXPECT_EQ(File("out/last.txt"), "old");
  EXPECT_EQ(Temporaries(*dir / "out"), std::vector<std::string>{});

  fs::permissions(*dir / "out", fs::perms::all);
  pty->Write("two\r");
  EXPECT_TRUE(WaitUntil([&] { return File("out/last.txt") == "two"; }));
  EXPECT_EQ(Temporaries(*dir / "out"), std::vector<std::string>{});
  Stop();
}

// A line longer than the file-size limit fails half-way through its
// temporary file, which must go again; the old line stays whole.
TEST_F(FaultsE2E, ALastLineThatDoesNotFitLeavesTheOldLineAndNoTemporaryFile) {
  Start({{"LogData", "0"}, {"LineExtractor", "1"}, {"OutputFile", "last.txt"}},
        FileSizeLimit(1000));
  pty->Write("old\r");
  ASSERT_TRUE(WaitUntil([&] { return File("last.txt") == "old"; }));
  pty->Write(std::string(3000, 'x') + "\r");
  ASSERT_TRUE(Drained());
  // No event says that the line has been dropped; a slow machine only makes
  // this check weaker, never wrong.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(File("last.txt"), "old");
  EXPECT_EQ(Temporaries(dir->path()), std::vector<std::string>{});

  pty->Write("new\r");
  EXPECT_TRUE(WaitUntil([&] { return File("last.txt") == "new"; }));
  EXPECT_EQ(Temporaries(dir->path()), std::vector<std::string>{});
  Stop();
}

// Under the sanitizers the program is several times slower and the cycles
// prove nothing new after a few dozen; PORTLARK_E2E_REPLUG_CYCLES overrides.
int ReplugCycles() {
  if (const char* env = std::getenv("PORTLARK_E2E_REPLUG_CYCLES")) return std::atoi(env);
#if defined(__SANITIZE_ADDRESS__)
  return 25;
#else
  return 100;
#endif
}

// Unplugged and plugged back again and again: every byte written while the
// device was there is in the log once, in order, and the program sleeps
// while it waits for the device.
TEST_F(FaultsE2E, HundredUnplugsLoseNothingDoubleNothingAndNeverSpin) {
  const int cycles = ReplugCycles();
  Start({{"LogFile", "capture.log"}});
  std::string sent;
  double waiting_cpu = 0;
  std::chrono::duration<double> waiting_wall{0};
  for (int i = 0; i < cycles; ++i) {
    const std::string chunk =
        "<" + std::to_string(i) + ">" + RandomBytes(1000 + 97 * static_cast<size_t>(i), i + 1);
    pty->Write(chunk);
    sent += chunk;
    // A pseudo-terminal's unread bytes die with it: unplug only once the
    // program has what was written, as with a real device.
    ASSERT_TRUE(WaitUntil([&] { return File("capture.log").size() >= sent.size(); })) << i;

    const double cpu = program->CpuSeconds();
    const auto wall = std::chrono::steady_clock::now();
    Replug();
    waiting_cpu += program->CpuSeconds() - cpu;
    waiting_wall += std::chrono::steady_clock::now() - wall;
    if (HasFatalFailure()) return;
  }
  EXPECT_TRUE(File("capture.log") == sent)
      << "log " << File("capture.log").size() << " bytes, sent " << sent.size();
  // Waiting means a retry every 2 s: a spinning program would use as much
  // CPU time as the time passed.
  EXPECT_LT(waiting_cpu, 0.1 * waiting_wall.count())
      << waiting_cpu << " s of CPU time in " << waiting_wall.count() << " s of waiting";
  std::cout << "[ measured ] " << cycles << " replugs: " << waiting_cpu << " s CPU in "
            << waiting_wall.count() << " s\n";
  Stop();
}

// Data already flowing when the program starts: the window opens (Visible
// shows it at once, before the port is opened) while the instrument sends
// without a pause. Every byte arrives in the log.
TEST_F(FaultsE2E, ABurstWhileTheWindowOpensIsLoggedWhole) {
  pty->MakeRaw();  // bytes sent before the program opens wait in the kernel
  const std::string data = RandomBytes(4 << 20, 7);
  std::atomic<size_t> written{0};
  std::thread instrument(
      [&] { written = pty->WriteUntil(data, std::chrono::steady_clock::now() + 60s); });
  // Visible before Device: the window is shown as soon as it is read.
  dir = std::make_unique<ProgramDir>(
      Ini({{"Visible", "5"}, {"Device", link.string()}, {"LogFile", "capture.log"}}));
  program = std::make_unique<Process>(dir->exe());
  instrument.join();
  ASSERT_EQ(written, data.size()) << "the program stopped reading";
  EXPECT_TRUE(WaitUntil([&] { return File("capture.log").size() >= data.size(); }));
  EXPECT_TRUE(File("capture.log") == data);
  Stop();
}

// A read error opens the standard error box; the instrument goes on sending
// while it is open, and nobody is there to close it. The error is injected
// with strace: the first read of the device fails with EPROTO, taking no
// byte, so everything sent must still reach the log.
TEST_F(FaultsE2E, DataKeepsComingWhileTheReadErrorBoxIsOpen) {
  // Also false where the sandbox forbids tracing.
  if (std::system("strace -qq -o /dev/null true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace is not installed or may not trace here";
  }
  TempDir work;
  const fs::path trace = work / "strace.txt";
  MakeDir({{"LogFile", "capture.log"}});
  // LeakSanitizer cannot work under a tracer; under the sanitizers it would
  // fail the program's exit.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asan_options = (asan ? std::string(asan) + ":" : "") + "detect_leaks=0";
  program = std::make_unique<Process>(
      dir->exe(), Process::Options{.env = {{"ASAN_OPTIONS", asan_options}},
                                   .prefix = {"strace", "-f", "-qq", "-o", trace.string(), "-e",
                                              "trace=read", "-P", pty->slave(), "-e",
                                              "inject=read:error=EPROTO:when=1", "--"}});
  ASSERT_TRUE(pty->WaitRaw()) << ReadFile(trace);
  pid_t portlark = -1;
  ASSERT_TRUE(WaitUntil([&] { return (portlark = ChildOf(program->pid())) > 0; }));
  // Whatever happens below, the traced program does not outlive the test.
  struct KillAtEnd {
    const pid_t& pid;
    ~KillAtEnd() {
      if (pid > 0) kill(pid, SIGKILL);
    }
  } kill_at_end{portlark};

  pty->Write("first;");
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(trace).find("INJECTED") != std::string::npos; }))
      << "strace did not inject the error: " << ReadFile(trace);
  const std::string more = RandomBytes(256 * 1024, 3);
  const size_t written = pty->WriteUntil(more, std::chrono::steady_clock::now() + 20s);
  EXPECT_EQ(written, more.size()) << "the program stopped reading while the box is open";
  EXPECT_TRUE(WaitUntil([&] { return File("capture.log").size() >= 6 + written; }))
      << File("capture.log").size();
  EXPECT_TRUE(File("capture.log") == "first;" + more.substr(0, written));

  EXPECT_EQ(pty->Sent(), "");
  kill(portlark, SIGTERM);  // strace holds fatal signals for its tracee's sake
  EXPECT_TRUE(ExitedCleanly(program->Wait()));
  portlark = -1;
}

}  // namespace
}  // namespace portlark::e2e
