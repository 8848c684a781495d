/*
 * Tests ResolveAppDir, which picks the settings folder from a program path, a config-home value
 * and a home folder, and ChangeCurrentDirectory. Each test runs in a fresh TempDir, where SetUp
 * makes a bin folder holding an empty file named portlark. The tests compare the returned path
 * with the expected folder, each written with a trailing slash, and IsFolder checks what was made
 * on disk. The cases show this order: a program folder holding portlark.ini comes first; otherwise
 * an absolute config-home value; then an absolute home's .config; and with neither of those, the
 * program folder.
 */
#include "posix/app_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace portlark {
namespace {

using testing::TempDir;

// True only when stat succeeds and the path is a directory, so a missing path or a plain file both
// give false.
bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class AppDirTest : public ::testing::Test {
 protected:
  // exe_dir_ keeps its trailing slash because a program-folder answer is compared with it
  // directly; a failed mkdir here stops the test before its body runs.
  void SetUp() override {
    exe_dir_ = root_ + "/bin/";
    ASSERT_EQ(mkdir(exe_dir_.c_str(), 0755), 0);
    exe_ = exe_dir_ + "portlark";
    Touch(exe_);
  }

  // Creates or truncates an empty file; the temporary stream closes at the end of the statement.
  static void Touch(const std::string& path) { std::ofstream(path) << ""; }

  // dir_ is declared before root_ because members are built in declaration order and root_ reads
  // its path.
  const TempDir dir_;
  const std::string root_ = dir_.path().string();
  std::string exe_dir_, exe_;
};

TEST_F(AppDirTest, ProgramFolderWithSettingsFileIsUsedAsItIs) {
  Touch(exe_dir_ + "portlark.ini");
  const std::string xdg = root_ + "/xdg";
  EXPECT_EQ(ResolveAppDir(exe_, xdg, root_ + "/home"), exe_dir_);
  EXPECT_FALSE(IsFolder(xdg + "/portlark"));  // nothing created
}

TEST_F(AppDirTest, OtherwiseTheConfigFolderIsCreatedWithItsParents) {
  const std::string xdg = root_ + "/deep/er/xdg";
  EXPECT_EQ(ResolveAppDir(exe_, xdg, root_ + "/home"), xdg + "/portlark/");
  EXPECT_TRUE(IsFolder(xdg + "/portlark"));

  struct stat st;
  ASSERT_EQ(stat((xdg + "/portlark").c_str(), &st), 0);
  // The mask can only be read by setting it, so it is set to 0 and restored at once; with a mask
  // of 022 the folder must show 0755.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0755 & ~mask);

  // An existing folder is simply used again.
  EXPECT_EQ(ResolveAppDir(exe_, xdg + "/", root_ + "/home"), xdg + "/portlark/");
}

TEST_F(AppDirTest, HomeConfigWhenTheVariableIsUnsetEmptyOrRelative) {
  const std::string home = root_ + "/home";
  for (const std::string& xdg : {std::string(), std::string("relative/xdg")}) {
    SCOPED_TRACE(xdg);
    // The home value ends in a slash yet the answer has no doubled one; on the second pass the
    // folder already exists.
    EXPECT_EQ(ResolveAppDir(exe_, xdg, home + "/"), home + "/.config/portlark/");
    EXPECT_TRUE(IsFolder(home + "/.config/portlark"));
  }
  // No program path known: the same answer.
  EXPECT_EQ(ResolveAppDir("", "", home), home + "/.config/portlark/");
}

TEST_F(AppDirTest, FolderThatCannotBeMadeIsStillTheAnswer) {
  // A plain file where a parent folder should be: mkdir fails even for root.
  const std::string blocker = root_ + "/blocker";
  Touch(blocker);
  // The empty home argument shows the answer comes from the config value even though the folder
  // could not be made.
  EXPECT_EQ(ResolveAppDir(exe_, blocker, ""), blocker + "/portlark/");
  EXPECT_FALSE(IsFolder(blocker + "/portlark"));
}

TEST_F(AppDirTest, NoUsableVariableFallsBackToTheProgramFolder) {
  // Relative values count as unset, as in the previous test.
  EXPECT_EQ(ResolveAppDir(exe_, "", ""), exe_dir_);
  EXPECT_EQ(ResolveAppDir(exe_, "rel", "also/rel"), exe_dir_);
}

TEST_F(AppDirTest, ProcessVersionReadsTheEnvironment) {
  // One byte more than readlink may fill, all zero, so the result is always terminated.
  char self[PATH_MAX + 1] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, PATH_MAX), 0);
  std::string self_dir(self);
  self_dir.erase(self_dir.rfind('/') + 1);
  if (access((self_dir + "portlark.ini").c_str(), F_OK) == 0) {
    GTEST_SKIP() << "a portlark.ini lies beside the test program";
  }
  // The variable is restored before the checks so that later tests see the environment as it was.
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("XDG_CONFIG_HOME", (root_ + "/env").c_str(), 1);
  const std::string dir = ResolveAppDir();
  if (saved) {
    setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
  EXPECT_EQ(dir, root_ + "/env/portlark/");
  EXPECT_TRUE(IsFolder(dir));
}

TEST_F(AppDirTest, ChangeCurrentDirectory) {
  char before[PATH_MAX];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);

  EXPECT_FALSE(ChangeCurrentDirectory(root_ + "/missing/"));
  EXPECT_FALSE(ChangeCurrentDirectory(""));
  char now[PATH_MAX];
  ASSERT_NE(getcwd(now, sizeof now), nullptr);
  EXPECT_STREQ(now, before);  // a failure leaves it as it was

  EXPECT_TRUE(ChangeCurrentDirectory(exe_dir_));
  ASSERT_NE(getcwd(now, sizeof now), nullptr);
  char real[PATH_MAX];
  // getcwd gives a resolved path without the trailing slash, so it is compared with realpath of
  // the folder.
  ASSERT_NE(realpath(exe_dir_.c_str(), real), nullptr);
  EXPECT_STREQ(now, real);
  // Puts the working directory back for the tests that follow in this process.
  ASSERT_EQ(chdir(before), 0);
}

}  // namespace
}  // namespace portlark
