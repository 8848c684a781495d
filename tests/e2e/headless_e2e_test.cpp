// Portlark with no display at all: DISPLAY, WAYLAND_DISPLAY and
// QT_QPA_PLATFORM are taken out of its environment, so a program that needed
// a GUI library could not even start. It must do the whole job, map no GUI
// library, stay small, and end the Exit way on a signal.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <iostream>
#include <thread>

#include "e2e_util.h"

namespace portlark::e2e {
namespace {

// Peak resident set size (VmHWM) in KiB; 0 when unknown.
long PeakRssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// How often the program's main thread has gone to sleep and been woken.
long Wakeups(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  }
  return -1;
}

std::string Maps(pid_t pid) {
  return ReadFile("/proc/" + std::to_string(pid) + "/maps");
}

// The socket systemd gives a Type=notify service in NOTIFY_SOCKET: a
// datagram socket that takes "KEY=value" lines.
class NotifySocket {
 public:
  NotifySocket() : path_(dir_ / "notify") {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = path_.string();
    if (p.size() >= sizeof addr.sun_path) {
      ADD_FAILURE() << "socket path too long: " << p;
      return;
    }
    std::copy(p.begin(), p.end(), addr.sun_path);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ADD_FAILURE() << "bind " << p << ": " << strerror(errno);
    }
  }
  ~NotifySocket() { ::close(fd_); }
  std::string path() const { return path_.string(); }

  // Waits for a message that holds `line` (one of its lines); every message
  // that came is kept.
  bool WaitFor(const std::string& line, size_t count = 1) {
    return WaitForLines([&](const std::string& l) { return l == line; }, count);
  }
  bool WaitForStart(const std::string& start) {
    return WaitForLines([&](const std::string& l) { return l.starts_with(start); }, 1);
  }
  size_t Count(const std::string& line) const {
    return CountLines([&](const std::string& l) { return l == line; });
  }
  std::string All() const {
    std::string out;
    for (const std::string& m : messages_) out += m + "|";
    return out;
  }

 private:
  template <typename Match>
  bool WaitForLines(const Match& match, size_t count) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (CountLines(match) < count) {
      if (std::chrono::steady_clock::now() > end) return false;
      pollfd p = {fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) messages_.emplace_back(buf, static_cast<size_t>(n));
    }
    return true;
  }
  template <typename Match>
  size_t CountLines(const Match& match) const {
    size_t n = 0;
    for (const std::string& m : messages_) {
      std::istringstream in(m);
      for (std::string l; std::getline(in, l);) n += match(l);
    }
    return n;
  }

  TempDir dir_;
  fs::path path_;
  int fd_ = -1;
  std::vector<std::string> messages_;
};

class HeadlessE2E : public ::testing::Test {
 protected:
  void SetUp() override { PointLink(link, pty->slave()); }

  // The program from its portable folder, with no display; `display` puts
  // one (the offscreen platform) back for the cases that ask for --headless.
  std::unique_ptr<Process> Start(const Keys& keys, std::vector<std::string> args = {},
                                 bool display = false, Process::Options o = {}) {
    dir = std::make_unique<ProgramDir>(InstrumentIni(link, keys));
    o.args = std::move(args);
    o.stderr_to = outputs / "stderr";
    if (!display) o.unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    return std::make_unique<Process>(dir->exe(), o);
  }
  std::string Errors() { return ReadFile(outputs / "stderr"); }

  TempDir links, outputs;
  fs::path link = links / "instrument";
  std::unique_ptr<Pty> pty = std::make_unique<Pty>();
  std::unique_ptr<ProgramDir> dir;
};

TEST_F(HeadlessE2E, WithoutADisplayItRecordsTheLogAndTheLinesAsTheTrayProgramDoes) {
  auto p = Start({{"LogFile", "capture.log"},
                  {"LogTimeStamps", "1000000"},
                  {"LineExtractor", "1"},
                  {"LineDelimiter", "0D0A"},
                  {"OutputFile", "last.txt"}});
  ASSERT_TRUE(pty->WaitRaw()) << Errors();
  EXPECT_TRUE(WaitUntil([&] {
    return Errors() ==
           "portlark: no display; running headless\nportlark: " + link.string() + " connected\n";
  })) << Errors();
  std::string sent;
  for (const std::string line : {"12.5 g", "12.7 g",
                                 "25.1 \xC2\xB0"
                                 "C"}) {
    pty->Write(line + "\r\n");
    sent += line + "\r\n";
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(*dir / "last.txt") == line; })) << line;
  }
  p->Signal(SIGTERM);
  EXPECT_TRUE(ExitedCleanly(p->Wait()));
  // A header, "\r\n[yyyy/mm/dd hh:nn:ss.zzz 0]\r\n" in the C locale, then the bytes.
  const std::string log = ReadFile(*dir / "capture.log");
  EXPECT_EQ(log.substr(0, 3), "\r\n[");
  const size_t header_end = log.find(" 0]\r\n");
  ASSERT_NE(header_end, std::string::npos) << log;
  EXPECT_EQ(log.substr(header_end + 5), sent);
}

// Run by systemd as a Type=notify service with a watchdog: ready once the
// port is open and the log with it, the status line as the service's
// status, pings from the loop at half the watchdog's interval, and a word
// when it stops.
TEST_F(HeadlessE2E, AsANotifyServiceItSaysReadyItsStatusAndPingsTheWatchdog) {
  NotifySocket manager;
  Process::Options o;
  o.env = {{"NOTIFY_SOCKET", manager.path()}, {"WATCHDOG_USEC", "200000"}};
  // The watchdog is this process's only when WATCHDOG_PID names it.
  o.in_child = [] { setenv("WATCHDOG_PID", std::to_string(getpid()).c_str(), 1); };
  auto p = Start({{"LogFile", "capture.log"}}, {"--headless"}, false, o);
  ASSERT_TRUE(manager.WaitFor("READY=1")) << manager.All() << Errors();
  EXPECT_TRUE(pty->Raw()) << "ready before the port was set up";
  EXPECT_TRUE(fs::exists(*dir / "capture.log")) << "ready before the log was opened";
  EXPECT_TRUE(manager.WaitFor("STATUS=" + link.string() + " connected")) << manager.All();
  // 100 ms apart: a handful soon.
  EXPECT_TRUE(manager.WaitFor("WATCHDOG=1", 5)) << manager.All();

  pty->CloseMaster();  // unplugged
  EXPECT_TRUE(manager.WaitFor("STATUS=" + link.string() + " disconnected")) << manager.All();
  const size_t pings = manager.Count("WATCHDOG=1");
  EXPECT_TRUE(manager.WaitFor("WATCHDOG=1", pings + 5)) << "no pings while waiting";

  p->Signal(SIGTERM);
  EXPECT_TRUE(manager.WaitFor("STOPPING=1")) << manager.All();
  EXPECT_TRUE(ExitedCleanly(p->Wait()));
  EXPECT_EQ(manager.Count("READY=1"), 1u);
}

// A manager that cannot be reached (its socket gone) is said on standard
// error once, not at every ping, and recording goes on.
TEST_F(HeadlessE2E, ANotificationSystemdCannotTakeIsSaidOnce) {
  TempDir gone;
  Process::Options o;
  o.env = {{"NOTIFY_SOCKET", (gone / "notify").string()}, {"WATCHDOG_USEC", "100000"}};
  o.in_child = [] { setenv("WATCHDOG_PID", std::to_string(getpid()).c_str(), 1); };
  auto p = Start({{"LogFile", "capture.log"}}, {"--headless"}, false, o);
  ASSERT_TRUE(pty->WaitRaw()) << Errors();
  pty->Write("still recorded");
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(*dir / "capture.log") == "still recorded"; }));
  p->Signal(SIGTERM);
  EXPECT_TRUE(ExitedCleanly(p->Wait()));
  // READY, the status, the pings and STOPPING all failed for one reason.
  const std::string said = "portlark: systemd notification: No such file or directory\n";
  const std::string errors = Errors();
  const size_t first = errors.find(said);
  EXPECT_NE(first, std::string::npos) << errors;
  EXPECT_EQ(errors.find(said, first + 1), std::string::npos) << errors;
}

// A manager whose socket is never read (busy, wedged): its queue fills after
// a few messages, and a blocking send would stop the recording there. Every
// byte is recorded, SIGTERM still ends the program, and it is said once.
TEST_F(HeadlessE2E, AServiceManagerThatNeverReadsHoldsUpNoByte) {
  NotifySocket manager;  // never read
  Process::Options o;
  // A ping every millisecond fills the queue at once.
  o.env = {{"NOTIFY_SOCKET", manager.path()}, {"WATCHDOG_USEC", "2000"}};
  o.in_child = [] { setenv("WATCHDOG_PID", std::to_string(getpid()).c_str(), 1); };
  auto p = Start({{"LogFile", "capture.log"}}, {"--headless"}, false, o);
  ASSERT_TRUE(pty->WaitRaw()) << Errors();
  const std::string data = RandomBytes(300 << 10, 7);
  ASSERT_EQ(pty->WriteUntil(data, std::chrono::steady_clock::now() + 60s), data.size());
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(*dir / "capture.log").size() >= data.size(); }, 60s))
      << ReadFile(*dir / "capture.log").size() << " of " << data.size() << " bytes\n"
      << Errors();
  p->Signal(SIGTERM);
  EXPECT_TRUE(ExitedCleanly(p->Wait()));
  EXPECT_EQ(ReadFile(*dir / "capture.log"), data);
  const std::string said = "portlark: systemd notification: the service manager does not read";
  const std::string errors = Errors();
  const size_t first = errors.find(said);
  EXPECT_NE(first, std::string::npos) << errors;
  EXPECT_EQ(errors.find(said, first + 1), std::string::npos) << errors;
}

TEST_F(HeadlessE2E, WhileLoggingAStreamItMapsNoGuiLibraryAndStaysSmall) {
  auto p = Start({{"LogFile", "capture.log"}});
  ASSERT_TRUE(pty->WaitRaw()) << Errors();
  const std::string data = RandomBytes(8 << 20, 3);
  ASSERT_EQ(pty->WriteUntil(data, std::chrono::steady_clock::now() + 60s), data.size());

  const std::string maps = Maps(p->pid());
  for (const char* library : {"libQt6", "libX11", "libxcb", "libwayland", "libGL"}) {
    EXPECT_EQ(maps.find(library), std::string::npos) << library << " is mapped";
  }
  const long peak = PeakRssKiB(p->pid());
  std::cout << "headless peak RSS (VmHWM) after logging 8 MiB: " << peak << " KiB\n";
  RecordProperty("peak_rss_kib", static_cast<int>(peak));
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizers' shadow memory counts too
  EXPECT_GT(peak, 0);
  EXPECT_LE(peak, 10 * 1024);
#endif
  p->Signal(SIGTERM);
  EXPECT_TRUE(ExitedCleanly(p->Wait()));
  EXPECT_TRUE(ReadFile(*dir / "capture.log") == data) << "the log differs from what was sent";
}

TEST_F(HeadlessE2E, HeadlessIsAlsoWhatItIsAskedForWhereThereIsADisplay) {
  auto p = Start({{"LogFile", "capture.log"}}, {"--headless"}, /*display=*/true);
  ASSERT_TRUE(pty->WaitRaw()) << Errors();
  pty->Write("x");
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(*dir / "capture.log") == "x"; }));
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(p->pid()) + "/exe").filename(), "portlark");
  EXPECT_EQ(Maps(p->pid()).find("libQt6"), std::string::npos);
  p->Signal(SIGTERM);
  EXPECT_TRUE(ExitedCleanly(p->Wait()));
  EXPECT_EQ(Errors().find("no display"), std::string::npos) << Errors();
}

TEST_F(HeadlessE2E, EachEndingSignalTakesTheExitPathWithTheLogComplete) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    pty = std::make_unique<Pty>();
    PointLink(link, pty->slave());
    auto p = Start({{"LogFile", "capture.log"}});
    ASSERT_TRUE(pty->WaitRaw());
    const std::string data = RandomBytes(1 << 20, static_cast<unsigned>(sig));
    pty->Write(data);
    p->Signal(sig);  // right after the burst
    EXPECT_TRUE(ExitedCleanly(p->Wait()));
    const std::string log = ReadFile(*dir / "capture.log");
    EXPECT_EQ(log.size(), data.size());
    EXPECT_TRUE(log == data) << "the log differs from what was sent";
  }
}

TEST_F(HeadlessE2E, ALostDeviceIsWaitedForWithoutSpinningAndTakenUpAgain) {
  auto p = Start({{"LogFile", "capture.log"}});
  ASSERT_TRUE(pty->WaitRaw());
  pty->Write("before;");
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(*dir / "capture.log") == "before;"; }));
  const double cpu = p->CpuSeconds();
  pty->CloseMaster();  // unplugged
  auto replug = std::make_unique<Pty>();
  PointLink(link, replug->slave());
  ASSERT_TRUE(replug->WaitRaw()) << "never reopened";
  // The retry comes every 2 s: the wait spanned at least part of that.
  EXPECT_LT(p->CpuSeconds() - cpu, 0.5) << "spins while waiting for the device";
  replug->Write("after");
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(*dir / "capture.log") == "before;after"; }));
  p->Signal(SIGTERM);
  EXPECT_TRUE(ExitedCleanly(p->Wait()));
}

TEST_F(HeadlessE2E, ADeviceMissingAtStartIsTakenUpWhenItAppears) {
  fs::remove(link);
  auto p = Start({{"LogFile", "capture.log"}});
  ASSERT_TRUE(WaitUntil([&] { return p->Cwd() == dir->path(); })) << Errors();
  // The scenario itself: the adapter is plugged in a while after start.
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(p->Alive()) << Errors();
  PointLink(link, pty->slave());
  ASSERT_TRUE(pty->WaitRaw()) << "the device that appeared was never opened\n" << Errors();
  pty->Write("plugged in");
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(*dir / "capture.log") == "plugged in"; }));
  p->Signal(SIGTERM);
  EXPECT_TRUE(ExitedCleanly(p->Wait()));
}

// An instrument that stops sending while the port stays open: said on
// standard error and in the service's status, and its next byte ends it.
// (Once each is the logic's tests' business; a second of silence comes
// again soon after the byte here.)
TEST_F(HeadlessE2E, ASilentInstrumentIsSaidAndItsNextByteEndsIt) {
  NotifySocket manager;
  Process::Options o;
  o.env = {{"NOTIFY_SOCKET", manager.path()}};
  auto p = Start({{"LogFile", "capture.log"}, {"SilenceTimeout", "1"}}, {"--headless"}, false, o);
  ASSERT_TRUE(pty->WaitRaw()) << Errors();
  const std::string connected = "STATUS=" + link.string() + " connected";
  ASSERT_TRUE(manager.WaitForStart(connected + " - silent since ")) << manager.All() << Errors();
  pty->Write("back");
  EXPECT_TRUE(manager.WaitFor(connected, 2)) << manager.All();
  p->Signal(SIGTERM);
  EXPECT_TRUE(ExitedCleanly(p->Wait()));
  // Whole lines of the program's, in this order.
  const std::string device = "portlark: " + link.string() + ": ";
  std::istringstream errors(Errors());
  std::vector<std::string> said;
  for (std::string line; std::getline(errors, line);) {
    for (const std::string what : {"nothing received for ", "receiving again after "}) {
      if (!line.starts_with(device + what)) continue;
      const std::string count = line.substr(device.size() + what.size());
      EXPECT_TRUE(count.size() > 2 && count.ends_with(" s") &&
                  count.find_first_not_of("0123456789") == count.size() - 2)
          << line;
      said.push_back(what);
    }
  }
  ASSERT_GE(said.size(), 2u) << Errors();
  EXPECT_EQ(said[0], "nothing received for ");
  EXPECT_EQ(said[1], "receiving again after ");
  EXPECT_EQ(ReadFile(*dir / "capture.log"), "back");
}

TEST_F(HeadlessE2E, TheJournalOnStandardErrorNamesTheDeviceWhenItGoesAndComes) {
  auto p = Start({{"LogFile", "capture.log"}});
  ASSERT_TRUE(pty->WaitRaw());
  pty->CloseMaster();
  auto replug = std::make_unique<Pty>();
  PointLink(link, replug->slave());
  ASSERT_TRUE(replug->WaitRaw());
  p->Signal(SIGTERM);
  EXPECT_TRUE(ExitedCleanly(p->Wait()));
  const std::string errors = Errors();
  // Every line is one of Portlark's, whole; the device is named.
  std::istringstream lines(errors);
  std::string line;
  while (std::getline(lines, line)) EXPECT_EQ(line.rfind("portlark: ", 0), 0u) << line;
  for (const char* expected : {" connected", ": device lost", "waiting for ", " closed"}) {
    EXPECT_NE(errors.find(expected), std::string::npos) << expected << " in\n" << errors;
  }
}

}  // namespace
}  // namespace portlark::e2e

namespace portlark::e2e {
namespace {

// A logger left beside a quiet instrument sleeps until something is due:
// the capture log's look at its name, once a second (ten ticks a second
// would be 20 wake-ups in two seconds). Counted in windows of two seconds
// until one is quiet enough, so a slow machine only takes longer. Both
// programs: headless, and the tray program (offscreen).
TEST_F(HeadlessE2E, AQuietPortLetsTheProgramSleep) {
  for (const bool tray : {false, true}) {
    SCOPED_TRACE(tray ? "tray program" : "headless");
    auto p = Start({{"LogFile", "capture.log"},
                    {"LineExtractor", "1"},
                    {"LineTimeout", "300"},
                    {"OutputFile", "last.txt"}},
                   tray ? std::vector<std::string>{} : std::vector<std::string>{"--headless"},
                   /*display=*/true);
    ASSERT_TRUE(pty->WaitRaw()) << Errors();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    long fewest = -1;
    while (std::chrono::steady_clock::now() < deadline) {
      const long before = Wakeups(p->pid());
      std::this_thread::sleep_for(2s);  // a measuring window, not a wait for an event
      const long woken = Wakeups(p->pid()) - before;
      if (fewest < 0 || woken < fewest) fewest = woken;
      if (fewest <= 4) break;
    }
    EXPECT_LE(fewest, 4);
    // Bytes after the quiet spell are handled as ever: a partial line is
    // still taken by its timeout.
    pty->Write("42.0 g");
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(*dir / "last.txt") == "42.0 g"; }));
    p->Signal(SIGTERM);
    EXPECT_TRUE(ExitedCleanly(p->Wait()));
    EXPECT_EQ(ReadFile(*dir / "capture.log"), "42.0 g");
  }
}

}  // namespace
}  // namespace portlark::e2e
