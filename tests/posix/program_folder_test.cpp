/*
 * Checks how the program folder is chosen, created and locked, each test working inside a fresh
 * TempDir whose path is root_. PrepareConfigFolder turns a folder name into an absolute path
 * ending in one slash, creating missing parents. When a file is in the way it fails with ENOTDIR
 * and leaves the output string alone. FolderLock refuses a second holder with kInUse, reports a
 * missing folder as kUnavailable, and keeps nothing after a refusal or for a child process.
 * ClaimProgramFolder asks for the default folder only when none is given, leaves the lock held on
 * success, and on failure prints one "portlark: " line to stderr and returns nullopt.
 */
#include "posix/program_folder.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

// posix_spawnp below passes this so that the child gets the test's own environment.
extern char** environ;

namespace portlark {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class ProgramFolderTest : public ::testing::Test {
 protected:
  // Declared before root_ so that member initialisation builds the directory before root_ reads
  // its path.
  const TempDir dir_;
  const std::string root_ = dir_.path().string();
};

TEST_F(ProgramFolderTest, ConfigFolderIsMadeAbsoluteCreatedAndEndsInASlash) {
  struct Case {
    std::string dir;
    std::string want;  // below root_
  };
  // Relative names are joined onto root_ + "/": "a/b/c" becomes root_ + "/a/b/c/", and
  // "trailing//" ends in one slash.
  const Case cases[] = {
      {"inst1", "/inst1/"},         {"a/b/c", "/a/b/c/"},  // parents too
      {"trailing//", "/trailing/"}, {"inst1", "/inst1/"},  // existing already: used as it is
      {"./dot", "/./dot/"},                                // spelled as given, not resolved
  };
  for (const Case& c : cases) {
    // The sentinel shows that a success really writes the folder.
    std::string folder = "<unchanged>";
    const Status st = PrepareConfigFolder(c.dir, root_ + "/", &folder);
    ASSERT_TRUE(st.ok()) << c.dir << ": " << st.message();
    EXPECT_EQ(folder, root_ + c.want) << c.dir;
    EXPECT_TRUE(fs::is_directory(folder)) << c.dir;
  }
  std::string folder;
  // An absolute name ignores the base, so "/elsewhere" is never touched.
  ASSERT_TRUE(PrepareConfigFolder(root_ + "/abs/x", "/elsewhere", &folder).ok());
  EXPECT_EQ(folder, root_ + "/abs/x/");
  // The root stays "/" rather than becoming "//".
  ASSERT_TRUE(PrepareConfigFolder("/", "/elsewhere", &folder).ok());
  EXPECT_EQ(folder, "/");
}

TEST_F(ProgramFolderTest, AFileInTheWayFailsWithTheFolderAndTheReason) {
  std::ofstream(root_ + "/file") << "x";
  // In both cases the message names root_ + "/file", the part that blocks, not the path that was
  // asked for.
  for (const std::string& dir : {root_ + "/file", root_ + "/file/below"}) {
    std::string folder = "<unchanged>";
    const Status st = PrepareConfigFolder(dir, "/", &folder);
    EXPECT_FALSE(st.ok()) << dir;
    EXPECT_EQ(st.code(), ENOTDIR) << dir;
    EXPECT_NE(st.message().find(root_ + "/file"), std::string::npos) << st.message();
    EXPECT_EQ(folder, "<unchanged>");
  }
}

TEST_F(ProgramFolderTest, ASecondLockOnTheSameFolderIsRefusedUntilTheFirstIsReleased) {
  FolderLock second;
  {
    FolderLock first;
    // With or without a trailing slash, both calls lock the same folder.
    EXPECT_EQ(first.Lock(root_ + "/"), FolderLock::Result::kLocked);
    // flock belongs to the open file, so a second open in the same process
    // stands for a second Portlark.
    EXPECT_EQ(second.Lock(root_), FolderLock::Result::kInUse);
  }
  // The refused lock holds nothing: with the first gone, anyone may lock.
  EXPECT_EQ(FolderLock().Lock(root_), FolderLock::Result::kLocked);
  // An object that was refused once can still lock later.
  EXPECT_EQ(second.Lock(root_), FolderLock::Result::kLocked);
  // A missing folder is not created just to lock it.
  EXPECT_EQ(FolderLock().Lock(root_ + "/missing"), FolderLock::Result::kUnavailable);
}

TEST_F(ProgramFolderTest, AProgramStartedWhileTheLockIsHeldDoesNotKeepIt) {
  pid_t child;
  {
    FolderLock lock;
    ASSERT_EQ(lock.Lock(root_), FolderLock::Result::kLocked);
    // The user's editor, say, still running after Portlark has ended.
    char sleep_name[] = "sleep";
    char seconds[] = "30";
    char* argv[] = {sleep_name, seconds, nullptr};
    // flock belongs to the open file, so a child that kept the lock's descriptor would make
    // next.Lock report kInUse for as long as sleep runs.
    ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
  }
  FolderLock next;
  EXPECT_EQ(next.Lock(root_), FolderLock::Result::kLocked);
  // Kill and reap, so no child outlives the test.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST_F(ProgramFolderTest, ClaimTakesTheConfigFolderOrTheDefaultAndRefusesAFolderInUse) {
  FolderLock lock;
  bool asked = false;
  // asked records whether the claim needed the default at all.
  const auto default_folder = [&] {
    asked = true;
    return root_ + "/default/";
  };
  // The default folder already exists; the given folder is created by the claim.
  fs::create_directory(root_ + "/default");
  EXPECT_EQ(ClaimProgramFolder(root_ + "/given", default_folder, &lock), root_ + "/given/");
  EXPECT_FALSE(asked);
  EXPECT_EQ(FolderLock().Lock(root_ + "/given"), FolderLock::Result::kInUse);  // held

  FolderLock other;
  EXPECT_EQ(ClaimProgramFolder(std::nullopt, default_folder, &other), root_ + "/default/");
  EXPECT_TRUE(asked);
  FolderLock refused;
  ::testing::internal::CaptureStderr();
  // other still holds the default, so this claim fails, and the folder in the message has no
  // trailing slash.
  EXPECT_EQ(ClaimProgramFolder(std::nullopt, default_folder, &refused), std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "portlark: " + root_ + "/default is in use by another Portlark\n");

  std::ofstream(root_ + "/file") << "x";
  ::testing::internal::CaptureStderr();
  // A file in the way yields the path followed by the system's error text.
  EXPECT_EQ(ClaimProgramFolder(root_ + "/file", default_folder, &refused), std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "portlark: " + root_ + "/file: Not a directory\n");
}

}  // namespace
}  // namespace portlark
