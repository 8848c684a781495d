// Running a piece of a test in a child process: for limits that must not
// touch the test runner (file-size limits) and for permission checks, which
// prove nothing as root, where file modes do not bind.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace portlark::testing {

// Runs `body` in a forked child; returns its exit code, or -1 when it did
// not exit normally.
inline int RunInChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The exit code RunUnprivileged gives when it cannot drop root's rights.
inline constexpr int kNoUnprivilegedUser = 77;

// Like RunInChild, but as the user "nobody" when the tests run as root, so
// that file modes bind. Files and folders the body uses must be reachable for
// that user.
inline int RunUnprivileged(const std::function<int()>& body) {
  return RunInChild([&] {
    if (::getuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (nobody == nullptr || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
          ::setuid(nobody->pw_uid) != 0)
        return kNoUnprivilegedUser;
    }
    return body();
  });
}

// Another process that holds an flock on `path`, under the process name
// `name` ("portlark", "picocom"), as another program would, until the object
// is destroyed.
class FlockHolder {
 public:
  FlockHolder(const std::string& path, const char* name) {
    int ready[2], hold[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    if (::pipe2(hold, O_CLOEXEC) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);  // or the read below would never see the end
      ::prctl(PR_SET_NAME, name);
      const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) ::_exit(1);
      char c = 1;
      if (::write(ready[1], &c, 1) != 1) ::_exit(2);
      // Until the test closes its end.
      while (::read(hold[0], &c, 1) != 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    char c = 0;
    locked_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  ~FlockHolder() {
    if (hold_ >= 0) ::close(hold_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  FlockHolder(const FlockHolder&) = delete;
  FlockHolder& operator=(const FlockHolder&) = delete;

  bool locked() const { return locked_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  bool locked_ = false;
};

}  // namespace portlark::testing
