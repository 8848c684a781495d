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
#include <poll.h>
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
#include <thread>
#include <vector>

namespace portlark::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls `done` until it holds or `timeout` passes. Generous timeouts: a slow
// machine only makes the test slower, never wrong.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(20000)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

inline std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const fs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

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

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "portlark-e2e-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// The instrument's side of a pseudo-terminal. The program opens the slave
// (through a symlink, like /dev/serial/by-id/...); the test writes into the
// master. The test also keeps the slave open itself, never reading from it,
// so that it can see the line settings the program applied.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      ADD_FAILURE() << "no pseudo-terminal: " << strerror(errno);
      return;
    }
    slave_ = ptsname(master_);
    watch_ = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  ~Pty() {
    Close();
    if (watch_ >= 0) close(watch_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  const std::string& slave() const { return slave_; }
  int master() const { return master_; }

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
    return WaitFor([this] { return Raw(); });
  }

  // Writes everything, waiting while the program has not read enough yet.
  void Write(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = write(master_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
          std::this_thread::sleep_for(1ms);
          continue;
        }
        ADD_FAILURE() << "write to the pseudo-terminal: " << strerror(errno);
        return;
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
  }
  // Reads what the program sent to the instrument: it must never send anything.
  std::string Sent() {
    std::string out;
    const int flags = fcntl(master_, F_GETFL);
    fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    char buf[256];
    ssize_t n;
    while ((n = read(master_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    fcntl(master_, F_SETFL, flags);
    return out;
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
    if (chmod(slave_.c_str(), 0666) != 0) ADD_FAILURE() << "chmod " << slave_;
  }
  // Writes as much of `data` as the program takes before `deadline`; returns
  // how much went out. Never blocks for long, so a program that stopped
  // reading fails the test instead of hanging it.
  size_t WriteUntil(std::string_view data, std::chrono::steady_clock::time_point deadline) {
    const int flags = fcntl(master_, F_GETFL);
    fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    size_t done = 0;
    while (done < data.size() && std::chrono::steady_clock::now() < deadline) {
      struct pollfd p = {master_, POLLOUT, 0};
      if (poll(&p, 1, 50) <= 0 || (p.revents & POLLOUT) == 0) continue;
      const ssize_t n = write(master_, data.data() + done, data.size() - done);
      if (n > 0) done += static_cast<size_t>(n);
    }
    fcntl(master_, F_SETFL, flags);
    return done;
  }

  // The instrument goes away: the program sees a hang-up.
  void Close() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  int watch_ = -1;
  std::string slave_;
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
    const bool ended = WaitFor(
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
