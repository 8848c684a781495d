// Helpers for tests that run the real program: a pseudo-terminal standing in
// for the instrument, a portable program folder with its own settings, and
// the process itself. Header-only so that every end-to-end test file can use
// it without a library of its own.
#pragma once

// <asm/termbits.h> rather than <termios.h>: the tests read the line settings
// back with TCGETS2, whose structure glibc's header does not know.
#include <asm/termbits.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/pty_pair.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace portlark::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::ReadFile;
using testing::TempDir;
using testing::WaitUntil;
using testing::WriteFile;

inline std::string RandomBytes(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// The instrument's side of a pseudo-terminal. The program opens the slave
// (through a symlink, like /dev/serial/by-id/...); the test writes into the
// master. The test also keeps the slave open itself, never reading from it,
// so that it can see the line settings the program applied.
class Pty : public testing::PtyPair {
 public:
  Pty() {
    if (!ok()) {
      ADD_FAILURE() << "no pseudo-terminal: " << strerror(errno);
      return;
    }
    watch_ = open(slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  ~Pty() {
    CloseMaster();
    if (watch_ >= 0) close(watch_);
  }

  // The slave's line settings as the kernel holds them.
  termios2 Settings() const {
    termios2 t{};
    ioctl(watch_, TCGETS2, &t);
    return t;
  }
  // True once the program has put the line into raw mode; only then may the
  // test send, or the line discipline would echo and translate.
  bool Raw() const { return (Settings().c_lflag & (ICANON | ECHO)) == 0; }
  bool WaitRaw() const {
    return WaitUntil([this] { return Raw(); });
  }

  // Puts the line into raw mode from the instrument's side, before the
  // program opens it: bytes written now wait in the kernel, untranslated and
  // unechoed, until the program reads them.
  void MakeRaw() {
    termios2 t = Settings();
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (ioctl(watch_, TCSETS2, &t) != 0) ADD_FAILURE() << "TCSETS2: " << strerror(errno);
  }
  // Bytes written by the instrument that no one has read yet.
  int Waiting() const {
    int n = 0;
    ioctl(watch_, FIONREAD, &n);
    return n;
  }
  // Lets any user open the slave, for a program run as another user.
  void AllowEveryone() {
    if (chmod(slave().c_str(), 0666) != 0) ADD_FAILURE() << "chmod " << slave();
  }

 private:
  int watch_ = -1;
};

// Points `link` at `target`, replacing what was there.
inline void PointLink(const fs::path& link, const std::string& target) {
  const fs::path tmp = link.string() + ".new";
  std::error_code ec;
  fs::remove(tmp, ec);
  fs::create_symlink(target, tmp);
  fs::rename(tmp, link);
}

// Copies `portlark` and the tray program it starts, portlark-gui, into
// `dir`, with the readings window's plugin: what a portable folder holds.
inline void CopyPrograms(const fs::path& dir) {
  const auto mode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                    fs::perms::others_read | fs::perms::others_exec;
  fs::copy_file(PORTLARK_EXE, dir / "portlark");
  fs::permissions(dir / "portlark", mode);
  fs::copy_file(PORTLARK_GUI_EXE, dir / "portlark-gui");
  fs::permissions(dir / "portlark-gui", mode);
  const fs::path plugin = fs::path(PORTLARK_GUI_EXE).parent_path() / "portlark-readings.so";
  if (fs::exists(plugin)) fs::copy_file(plugin, dir / "portlark-readings.so");
}

// A copy of the program in a folder of its own with a portlark.ini beside
// it: the portable layout, so the settings and relative files land there.
class ProgramDir {
 public:
  explicit ProgramDir(const std::string& ini) {
    CopyPrograms(dir_.path());
    WriteFile(dir_ / "portlark.ini", ini);
  }
  fs::path operator/(const std::string& name) const { return dir_ / name; }
  const fs::path& path() const { return dir_.path(); }
  fs::path exe() const { return dir_ / "portlark"; }

 private:
  TempDir dir_;
};

// Settings text for section General from key/value pairs.
using Keys = std::vector<std::pair<std::string, std::string>>;

inline std::string Ini(const Keys& keys) {
  std::string s = "[General]\n";
  for (const auto& [k, v] : keys) s += k + "=" + v + "\n";
  return s;
}

// Settings for a program that records the instrument behind `link`, with its
// window kept hidden, followed by `keys`.
inline std::string InstrumentIni(const fs::path& link, const Keys& keys) {
  Keys all = {{"Visible", "0"}, {"Device", link.string()}};
  all.insert(all.end(), keys.begin(), keys.end());
  return Ini(all);
}

// The running program.
class Process {
 public:
  struct Options {
    fs::path cwd = "/";
    std::map<std::string, std::string> env;  // added to the test's environment
    std::vector<std::string> prefix;         // e.g. {"setpriv", "--reuid=65534", ...}
    std::function<void()> in_child;          // runs in the child before exec (rlimits)
    std::vector<std::string> args;           // the program's arguments
    // Taken out of the environment after `env` is added (QT_QPA_PLATFORM,
    // set to offscreen for every run, included).
    std::vector<std::string> unset;
    fs::path stdout_to, stderr_to;  // files that take the output; empty: the test's
  };

  Process(const fs::path& exe, Options opt) {
    std::vector<std::string> argv = opt.prefix;
    argv.push_back(exe.string());
    argv.insert(argv.end(), opt.args.begin(), opt.args.end());
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(opt.cwd.c_str()) != 0) _exit(126);
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      for (const auto& [k, v] : opt.env) setenv(k.c_str(), v.c_str(), 1);
      for (const auto& k : opt.unset) unsetenv(k.c_str());
      const auto redirect = [](const fs::path& file, int fd) {
        if (file.empty()) return;
        const int out = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0 || dup2(out, fd) < 0) _exit(126);
      };
      redirect(opt.stdout_to, STDOUT_FILENO);
      redirect(opt.stderr_to, STDERR_FILENO);
      if (opt.in_child) opt.in_child();
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
  }
  explicit Process(const fs::path& exe) : Process(exe, Options{}) {}
  ~Process() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int sig) { kill(pid_, sig); }

  // Waits for the end; returns the wait status, or -1 on a timeout.
  int Wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(20000)) {
    int status = -1;
    const bool ended = WaitUntil(
        [&] {
          const pid_t r = waitpid(pid_, &status, WNOHANG);
          return r == pid_;
        },
        timeout);
    if (!ended) return -1;
    exited_ = true;
    return status;
  }
  bool Alive() {
    if (exited_) return false;
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      return false;
    }
    return true;
  }
  // CPU time (user + system) used so far, in seconds.
  double CpuSeconds() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), {});
    const auto close_paren = s.rfind(')');
    if (close_paren == std::string::npos) return 0;
    std::istringstream rest(s.substr(close_paren + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  fs::path Cwd() const { return fs::read_symlink("/proc/" + std::to_string(pid_) + "/cwd"); }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

// The process one level below `parent` (the program under a tracer such as
// strace), or -1 while there is none.
inline pid_t ChildOf(pid_t parent) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string s((std::istreambuf_iterator<char>(in)), {});
    const auto close_paren = s.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(s.substr(close_paren + 2));
    std::string state;
    pid_t ppid = -1;
    rest >> state >> ppid;
    if (ppid == parent) return static_cast<pid_t>(std::stol(name));
  }
  return -1;
}

// A user without rights of its own, for the cases that test file modes: as
// root they would prove nothing, since root passes every permission check.
struct User {
  uid_t uid;
  gid_t gid;
};

// "nobody" when the tests run as root; nullopt otherwise (the test's own
// user is then bound by file modes already).
inline std::optional<User> Unprivileged() {
  if (getuid() != 0) return std::nullopt;
  const passwd* pw = getpwnam("nobody");
  return User{pw ? pw->pw_uid : 65534, pw ? pw->pw_gid : 65534};
}

// For Process::Options::in_child: becomes `user`, with no supplementary
// groups, before the program is started. Exits 125 when that fails.
inline std::function<void()> BecomeUser(std::optional<User> user) {
  if (!user) return {};
  return [u = *user] {
    if (setgroups(0, nullptr) != 0 || setgid(u.gid) != 0 || setuid(u.uid) != 0) _exit(125);
  };
}

// Whether a program started through `become` could open `path` for reading
// and writing. Asked with access(2) in a child that has become that user, so
// the device itself is never opened.
inline bool CouldOpen(const std::string& path, const std::function<void()>& become) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (become) become();
    _exit(access(path.c_str(), R_OK | W_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return true;  // unknown: assume the worst
  return !WIFEXITED(status) || WEXITSTATUS(status) != 1;
}

// Makes `dir` reachable (and, with `writable`, writable) for another user.
inline void OpenUp(const fs::path& dir, bool writable = false) {
  fs::permissions(dir, writable
                           ? fs::perms::all
                           : fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
}

inline bool ExitedCleanly(int status) {
  return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace portlark::e2e
