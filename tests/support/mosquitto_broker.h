// A private mosquitto broker (/usr/sbin/mosquitto, Debian's mosquitto
// package) on 127.0.0.1 and a free port, with its configuration, database and
// log in a temporary folder. It is a program the test starts, not a library
// it links: the tests of the publisher and those of the whole program share
// it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace portlark::testing {

// A port nobody listens on right now. The kernel hands out ports for bind(0)
// in turn, so another test grabbing it before the broker binds is unlikely.
inline int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

inline bool PortAccepts(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// Starts `argv` with its output appended to `log`; returns the pid.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::string log_path = log.string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// The configuration has one plain listener on `port()` and whatever the test
// adds. The broker keeps its database (when the test turns persistence on)
// and its log in its folder, so that a restart finds what the crashed broker
// last saved.
class Broker {
 public:
  explicit Broker(std::string extra_config = "", bool persistence = false)
      : port_(FreePort()), extra_(std::move(extra_config)), persistence_(persistence) {}
  ~Broker() { Kill(); }
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  int port() const { return port_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path db_path() const { return dir() / "mosquitto.db"; }
  std::string Log() const { return ReadFile(dir() / "mosquitto.log"); }

  // Writes the configuration and starts the broker; true once its first
  // listener accepts connections.
  bool Start() {
    std::ostringstream conf;
    // Run as root, mosquitto would switch to its own user, who cannot read
    // this folder.
    conf << "user root\n"
         << "allow_anonymous true\n"
         << "log_dest file " << (dir() / "mosquitto.log").string() << "\n"
         << "log_type all\n"
         << "listener " << port_ << " 127.0.0.1\n";
    if (persistence_) {
      conf << "persistence true\n"
           << "persistence_location " << dir().string() << "/\n"
           << "persistence_file mosquitto.db\n"
           << "autosave_interval 3600\n";
    }
    conf << extra_;
    WriteFile(dir() / "mosquitto.conf", conf.str());
    pid_ = Spawn({"/usr/sbin/mosquitto", "-c", (dir() / "mosquitto.conf").string()},
                 dir() / "broker.out");
    const bool up = WaitUntil([&] { return PortAccepts(port_) || !Alive(); }, kStartTimeout);
    if (!up || !Alive()) {
      ADD_FAILURE() << "mosquitto did not start:\n" << ReadFile(dir() / "broker.out") << Log();
      return false;
    }
    return true;
  }

  void Signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }

  // SIGKILL: no goodbye to anybody, nothing saved.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Makes the broker write its database now, and waits for the file (it is
  // written under another name and renamed, so it is whole once it exists).
  bool SaveDatabase() {
    std::error_code ec;
    std::filesystem::remove(db_path(), ec);
    Signal(SIGUSR1);
    return WaitUntil([&] { return std::filesystem::exists(db_path()); }, kStartTimeout);
  }

 private:
  // As long as the MQTT tests wait for anything: a broker beside a full build
  // may be slow to start.
  static constexpr std::chrono::milliseconds kStartTimeout = std::chrono::seconds(30);

  bool Alive() { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  TempDir dir_;
  int port_;
  std::string extra_;
  bool persistence_;
  pid_t pid_ = -1;
};

}  // namespace portlark::testing
