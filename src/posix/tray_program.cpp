/*
 * Decides whether a desktop display can be reached, finds the tray program beside the running
 * executable or at its installed path, and replaces this process with it. The folder travels in
 * kFolderVariable: ExecTrayProgram sets it just before execv and removes it again when execv
 * returns, and TakeHandedOverFolder, on the receiving side, copies it out and unsets it.
 */
#include "posix/tray_program.h"

#include "posix/fd.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace portlark {
namespace {

// A null pointer and an empty string both count as unset.
bool Set(const char* value) {
  return value != nullptr && value[0] != '\0';
}

// stat follows links, so a link to an executable regular file passes.
bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

bool HasDisplay(const char* display, const char* wayland_display, const char* qpa_platform) {
  return Set(display) || Set(wayland_display) || Set(qpa_platform);
}

bool HasDisplay() {
  return HasDisplay(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                    std::getenv("QT_QPA_PLATFORM"));
}

std::string SelfExePath() {
  std::vector<char> buf(PATH_MAX + 1);
  // readlink writes no terminating zero; only the returned n bytes are used.
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  // A result that fills the buffer may be cut; better no path than a wrong one.
  if (n <= 0 || static_cast<size_t>(n) >= buf.size() - 1) return {};
  return std::string(buf.data(), static_cast<size_t>(n));
}

std::string FindTrayProgram(const std::string& beside_dir, const std::string& installed) {
  if (!beside_dir.empty()) {
    const std::string beside = beside_dir + "portlark-gui";
    if (IsExecutableFile(beside)) return beside;
  }
  return IsExecutableFile(installed) ? installed : std::string();
}

Status ExecTrayProgram(const std::string& program, char** argv,
                       const std::optional<std::string>& folder) {
  if (folder && ::setenv(kFolderVariable, folder->c_str(), 1) != 0) {
    return PosixError("cannot start " + program, errno);
  }
  ::execv(program.c_str(), argv);
  // errno is saved before unsetenv can change it.
  const int err = errno;
  ::unsetenv(kFolderVariable);
  return PosixError("cannot start " + program, err);
}

std::optional<std::string> TakeHandedOverFolder() {
  const char* value = std::getenv(kFolderVariable);
  if (value == nullptr) return std::nullopt;
  std::string folder = value;
  ::unsetenv(kFolderVariable);
  return folder;
}

}  // namespace portlark
