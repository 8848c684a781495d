// A pseudo-terminal standing in for a serial port: the test holds the master
// side, as the instrument would, and the code under test opens the slave.
// No <termios.h> here: a test that needs termios2 includes <asm/termbits.h>,
// and the two cannot meet in one file.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>

namespace portlark::testing {

class PtyPair {
 public:
  // The master does not block: a test that wrote more than the terminal
  // holds, or reads what nobody sent, fails instead of hanging.
  PtyPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) == 0) slave_ = name;
  }
  ~PtyPair() { CloseMaster(); }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ok() const { return master_ >= 0 && !slave_.empty(); }
  int master() const { return master_; }
  const std::string& slave() const { return slave_; }

  // Writes what the master takes now; returns how much it took.
  size_t WriteSome(std::string_view data) {
    const ssize_t n = ::write(master_, data.data(), data.size());
    return n > 0 ? static_cast<size_t>(n) : 0;
  }

  // Writes everything, waiting while the reader has not taken enough yet.
  void Write(std::string_view data) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!data.empty()) {
      const ssize_t n = ::write(master_, data.data(), data.size());
      if (n > 0) {
        data.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) {
        ADD_FAILURE() << "write to the pseudo-terminal: " << ::strerror(errno);
        return;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "write to the pseudo-terminal: nobody reads";
        return;
      }
      struct pollfd p = {master_, POLLOUT, 0};
      ::poll(&p, 1, 50);
    }
  }

  // Writes as much of `data` as the reader takes before `deadline`; returns
  // how much went out. A reader that stopped reading fails the test instead
  // of hanging it.
  size_t WriteUntil(std::string_view data, std::chrono::steady_clock::time_point deadline) {
    size_t done = 0;
    while (done < data.size() && std::chrono::steady_clock::now() < deadline) {
      struct pollfd p = {master_, POLLOUT, 0};
      if (::poll(&p, 1, 50) <= 0 || (p.revents & POLLOUT) == 0) continue;
      const ssize_t n = ::write(master_, data.data() + done, data.size() - done);
      if (n > 0) done += static_cast<size_t>(n);
    }
    return done;
  }

  // What was sent towards the instrument and is waiting to be read. The
  // master reads EIO while no slave is open, EAGAIN when there is nothing.
  std::string Sent() {
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(master_, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    return got;
  }

  // The instrument goes away: the slave's side sees a hang-up.
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string slave_;
};

}  // namespace portlark::testing
