// The tray program on a real X server (Xvfb): the captions its message boxes
// carry, and the X server going away under it, as it does when the session
// ends with Portlark still running.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>

#include "e2e_util.h"

namespace portlark::e2e {
namespace {

bool Have(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// A virtual X server on a display of its own.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 3);  // -displayfd writes the display's number there
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    struct pollfd p = {fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() { Kill(); }

  const std::string& display() const { return display_; }
  // The server dies at once, as a crashed one does.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // The names of the program's top-level windows, as the server holds them.
  std::set<std::string> WindowNames() const {
    std::set<std::string> names;
    const std::string tree = Run("DISPLAY=" + display_ + " xwininfo -root -tree 2>/dev/null");
    static const std::regex window("0x[0-9a-f]+ \"([^\"]*)\": \\(\"portlark\"");
    for (std::sregex_iterator it(tree.begin(), tree.end(), window), end; it != end; ++it)
      names.insert((*it)[1]);
    return names;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

class DisplayE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xwininfo"}) {
      if (!Have(tool)) GTEST_SKIP() << tool << " is not installed (apt-get install xvfb x11-utils)";
    }
    xvfb = std::make_unique<Xvfb>();
    ASSERT_FALSE(xvfb->display().empty()) << "Xvfb did not start";
    PointLink(link, pty.slave());
  }

  // The program on the X server, with no session bus (so no tray host of
  // the machine running the test is found) and standard error kept.
  std::unique_ptr<Process> Start(const Keys& keys) {
    dir = std::make_unique<ProgramDir>(InstrumentIni(link, keys));
    return std::make_unique<Process>(
        dir->exe(),
        Process::Options{.env = {{"DISPLAY", xvfb->display()},
                                 {"QT_QPA_PLATFORM", "xcb"},
                                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}},
                         .unset = {"WAYLAND_DISPLAY"},
                         .stderr_to = errors.path() / "stderr"});
  }
  std::string Errors() { return ReadFile(errors.path() / "stderr"); }

  std::unique_ptr<Xvfb> xvfb;
  TempDir links, errors;
  fs::path link = links / "instrument";
  Pty pty;
  std::unique_ptr<ProgramDir> dir;
};

TEST_F(DisplayE2E, AMessageBoxCarriesItsCaptionAloneAndTheWindowItsTitle) {
  // Four data bits are refused: the program shows its "Error" box at start.
  auto p = Start({{"Visible", "-1"}, {"Databits", "4"}});
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& name : xvfb->WindowNames())
      if (name.rfind("Error", 0) == 0) return true;
    return false;
  })) << Errors();
  const std::set<std::string> names = xvfb->WindowNames();
  EXPECT_TRUE(names.count("Error")) << "no window is called exactly \"Error\"";
  EXPECT_TRUE(names.count("Portlark"));
  for (const auto& name : names) EXPECT_EQ(name.find(" — "), std::string::npos) << name;
  p->Signal(SIGTERM);
  EXPECT_TRUE(ExitedCleanly(p->Wait())) << Errors();
}

TEST_F(DisplayE2E, TheServerEndingEndsPortlarkTheExitWayWithEveryByteLogged) {
  auto p = Start({{"Visible", "-1"}, {"LogFile", "capture.log"}});
  ASSERT_TRUE(pty.WaitRaw()) << Errors();
  pty.Write("before;");
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(*dir / "capture.log") == "before;"; }));
  // More than the pseudo-terminal holds, so that the program is still
  // reading when the server dies, and some may still wait in the device.
  const std::string burst = RandomBytes(256 * 1024, 7);
  const size_t sent = pty.WriteUntil(burst, std::chrono::steady_clock::now() + 20s);
  ASSERT_EQ(sent, burst.size());
  xvfb->Kill();
  const int status = p->Wait();
  EXPECT_TRUE(ExitedCleanly(status)) << "wait status " << status << "\n" << Errors();
  const std::string log = ReadFile(*dir / "capture.log");
  EXPECT_EQ(log.size(), 7 + burst.size());
  EXPECT_TRUE(log == "before;" + burst) << "the log differs from what was sent";
}

TEST_F(DisplayE2E, TheServerEndingUnderAnOpenMessageBoxStillEndsWithZero) {
  auto p = Start({{"Visible", "-1"}, {"Databits", "4"}});
  ASSERT_TRUE(WaitUntil([&] { return xvfb->WindowNames().count("Error") > 0; })) << Errors();
  xvfb->Kill();
  const int status = p->Wait();
  EXPECT_TRUE(ExitedCleanly(status)) << "wait status " << status << "\n" << Errors();
}

}  // namespace
}  // namespace portlark::e2e
