// A folder of the test's own, and whole files read and written in one go.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace portlark::testing {

// A fresh folder under /tmp, removed with all it holds at the end. Under
// /tmp rather than $TMPDIR: socket paths made in it must stay short.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = "/tmp/portlark-test-XXXXXX";
    // Thrown, not merely reported: a test that went on with an empty path
    // would write into the folders its paths name from the root.
    if (::mkdtemp(tmpl.data()) == nullptr)
      throw std::runtime_error(std::string("mkdtemp: ") + ::strerror(errno));
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    OpenForRemoval(path_);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  // Tests take rights away from folders to see the program cope; without
  // them back the folder's entries could not be removed.
  static void OpenForRemoval(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      if (entry.is_directory(ec) && !entry.is_symlink(ec)) OpenForRemoval(entry.path());
    }
  }

  std::filesystem::path path_;
};

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces what `p` held.
inline void WriteFile(const std::filesystem::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

}  // namespace portlark::testing
