// Running a piece of a test in a child process: for limits that must not
// touch the test runner (file-size limits) and for permission checks, which
// prove nothing as root, where file modes do not bind.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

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

}  // namespace portlark::testing
