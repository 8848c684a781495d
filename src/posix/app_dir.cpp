#include "posix/app_dir.h"

#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/settings.h"

namespace portlark {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

namespace {

// "/" becomes "", so that appending "/name" never doubles a slash.
std::string WithoutTrailingSlashes(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

// mkdir -p: each missing component in turn. Components that exist already
// (EEXIST, also when it is a file: reading the settings then fails instead)
// are passed.
void MakeFolders(const std::string& dir) {
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i != dir.size() && dir[i] != '/') continue;
    const std::string part = dir.substr(0, i);
    if (part.empty() || part.back() == '/') continue;
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return;
  }
}

std::string EnvOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

std::string HomeFromPasswd() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return {};
  }
  return found->pw_dir;
}

std::string ExePath() {
  std::vector<char> buf(PATH_MAX + 1);
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  // A result that fills the buffer may be cut; better no path than a wrong one.
  if (n <= 0 || static_cast<size_t>(n) >= buf.size() - 1) return {};
  return std::string(buf.data(), static_cast<size_t>(n));
}

}  // namespace

std::string ResolveAppDir(const std::string& exe_path, const std::string& xdg_config_home,
                          const std::string& home) {
  const std::string exe_dir = FolderOf(exe_path);
  struct stat st;
  if (!exe_dir.empty() && ::stat((exe_dir + std::string(kSettingsFileName)).c_str(), &st) == 0) {
    return exe_dir;
  }

  // The XDG base-directory rules: a relative value is invalid and ignored.
  std::string base;
  if (!xdg_config_home.empty() && xdg_config_home[0] == '/') {
    base = WithoutTrailingSlashes(xdg_config_home);
  } else if (!home.empty() && home[0] == '/') {
    base = WithoutTrailingSlashes(home) + "/.config";
  } else {
    return exe_dir;
  }
  const std::string dir = base + "/portlark";
  MakeFolders(dir);
  return dir + "/";
}

std::string ResolveAppDir() {
  std::string home = EnvOrEmpty("HOME");
  if (home.empty()) home = HomeFromPasswd();
  return ResolveAppDir(ExePath(), EnvOrEmpty("XDG_CONFIG_HOME"), home);
}

bool ChangeCurrentDirectory(const std::string& dir) {
  return !dir.empty() && ::chdir(dir.c_str()) == 0;
}

}  // namespace portlark
