/*
 * Tests for the tray-program helpers: detecting a display from three environment values, choosing
 * which tray program to run, taking the handed-over folder out of the environment, and a failed
 * exec. Each test drives a function with controlled input, either environment variables or files
 * in a temporary folder, and checks what it returns and what it leaves behind.
 */
#include "posix/tray_program.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace portlark {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(TrayProgramTest, ADisplayIsAnyOfTheThreeVariablesSetAndNotEmpty) {
  struct Case {
    const char* display;
    const char* wayland;
    const char* qpa;
    bool has;
  };
  // A value that is set but empty counts as absent, yet one non-empty value is enough, as the last
  // row shows with an empty display beside "xcb".
  const Case cases[] = {
      {nullptr, nullptr, nullptr, false},    {"", "", "", false},
      {":0", nullptr, nullptr, true},        {nullptr, "wayland-0", nullptr, true},
      {nullptr, nullptr, "offscreen", true}, {"", nullptr, "xcb", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasDisplay(c.display, c.wayland, c.qpa), c.has)
        << (c.display ? c.display : "unset") << " " << (c.wayland ? c.wayland : "unset") << " "
        << (c.qpa ? c.qpa : "unset");
  }
}

TEST(TrayProgramTest, TheTrayProgramBesideComesFirstThenTheInstalledOne) {
  const TempDir dir;
  const std::string root = dir.path().string();
  fs::create_directories(root + "/bin");
  fs::create_directories(root + "/libexec");
  const auto make = [](const std::string& path, fs::perms perms) {
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, perms);
  };
  const std::string beside = root + "/bin/portlark-gui";
  const std::string installed = root + "/libexec/portlark-gui";

  // The steps build on each other: nothing exists yet, so the result is empty; each later step
  // adds a file or changes its permissions.
  EXPECT_EQ(FindTrayProgram(root + "/bin/", installed), "");
  make(installed, fs::perms::owner_all);
  EXPECT_EQ(FindTrayProgram(root + "/bin/", installed), installed);
  make(beside, fs::perms::owner_read | fs::perms::owner_write);  // not executable
  EXPECT_EQ(FindTrayProgram(root + "/bin/", installed), installed);
  fs::permissions(beside, fs::perms::owner_all);
  EXPECT_EQ(FindTrayProgram(root + "/bin/", installed), beside);
  // With an empty folder the executable beside is not looked for, so the installed path wins.
  EXPECT_EQ(FindTrayProgram("", installed), installed);
  fs::remove(beside);
  fs::create_directory(beside);  // a folder of that name is no program
  EXPECT_EQ(FindTrayProgram(root + "/bin/", installed), installed);
}

TEST(TrayProgramTest, TheHandedOverFolderIsTakenOutOfTheEnvironment) {
  unsetenv(kFolderVariable);
  EXPECT_EQ(TakeHandedOverFolder(), std::nullopt);
  // A variable set to the empty string still yields a value, not nullopt, and must be removed just
  // the same.
  for (const char* folder : {"/home/u/.config/portlark/", ""}) {
    setenv(kFolderVariable, folder, 1);
    EXPECT_EQ(TakeHandedOverFolder(), std::string(folder));
    EXPECT_EQ(getenv(kFolderVariable), nullptr) << "a child of the tray program would see it";
  }
}

TEST(TrayProgramTest, AFailedStartLeavesTheEnvironmentAsItWas) {
  unsetenv(kFolderVariable);
  char name[] = "portlark";
  char* argv[] = {name, nullptr};
  // The missing path must give ENOENT with the path in the message, and "/x/" must not stay
  // exported.
  const Status st = ExecTrayProgram("/nonexistent/portlark-gui", argv, std::string("/x/"));
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(st.code(), ENOENT);
  EXPECT_NE(st.message().find("/nonexistent/portlark-gui"), std::string::npos) << st.message();
  EXPECT_EQ(getenv(kFolderVariable), nullptr);
}

}  // namespace
}  // namespace portlark
