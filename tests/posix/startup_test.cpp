// Start-up before the logic is built: the folder claimed and entered, the
// settings read from it once, and each one not understood said first.
#include "posix/startup.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fakes.h"
#include "support/temp_dir.h"

namespace portlark {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using testing::TempDir;

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override { cwd_ = fs::current_path(); }
  void TearDown() override { fs::current_path(cwd_); }
  void WriteSettings(const std::string& folder, const std::string& text) {
    fs::create_directories(folder);
    std::ofstream(folder + "/portlark.ini", std::ios::binary) << text;
  }

  const TempDir dir_;
  const std::string root_ = dir_.path().string();
  fs::path cwd_;
  testing::FakeJournal journal;
};

TEST_F(StartupTest, ReadsTheFoldersSettingsNotesWhatIsNotUnderstoodAndEntersIt) {
  const std::string folder = root_ + "/scale";
  WriteSettings(folder,
                "[General]\r\nDevice=/dev/pts/9\r\nCOMSpeeed=9600\r\nParity=even\r\n"
                "LineDelimiter=0D0A\r\n");
  FolderLock lock;
  const std::optional<Startup> started = StartUp(
      folder, [] { return std::string("/nonexistent/"); }, &lock, journal);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->app_dir, folder + "/");
  EXPECT_EQ(fs::current_path(), fs::path(folder));
  EXPECT_EQ(FolderLock().Lock(folder), FolderLock::Result::kInUse);  // held
  EXPECT_EQ(started->settings.line_delimiter, "\r\n");
  EXPECT_EQ(started->settings.port_name, "/dev/pts/9");
  EXPECT_EQ(journal.lines,
            (Lines{"settings: Parity=even is not understood (only a capital E, O, M, S or N "
                   "counts): None is used",
                   "settings: unknown key COMSpeeed in section General is ignored"}));
}

TEST_F(StartupTest, WithoutASettingsFileEverySettingIsItsDefault) {
  FolderLock lock;
  const std::optional<Startup> started = StartUp(
      std::nullopt, [this] { return root_ + "/"; }, &lock, journal);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->app_dir, root_ + "/");
  EXPECT_EQ(started->settings.output_file, "lastline.txt");
  EXPECT_TRUE(journal.lines.empty());
}

// A settings file that is there but cannot be used is said, with why, and
// start-up goes on with the defaults; a FIFO does not hold it up.
TEST_F(StartupTest, ASettingsFileThatCannotBeUsedIsSaidAndTheDefaultsAreUsed) {
  const struct {
    const char* what;
    std::function<void(const std::string& path)> make;
    const char* reason;
  } cases[] = {
      {"a folder", [](const std::string& p) { fs::create_directory(p); }, "is a folder"},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       "is not a regular file"},
      {"UTF-16",
       [](const std::string& p) {
         std::ofstream(p, std::ios::binary) << std::string("\xFF\xFE[\0G\0", 6);
       },
       "is UTF-16 text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = root_ + "/" + c.what;
    fs::create_directories(folder);
    c.make(folder + "/portlark.ini");
    testing::FakeJournal notes;
    FolderLock lock;
    const std::optional<Startup> started = StartUp(
        folder, [] { return std::string(); }, &lock, notes);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->settings, Settings{});
    ASSERT_EQ(notes.lines.size(), 1u);
    EXPECT_EQ(notes.lines[0].rfind(folder + "/portlark.ini " + c.reason, 0), 0u) << notes.lines[0];
    EXPECT_NE(notes.lines[0].find("not used; every setting takes its default"), std::string::npos);
  }
}

// A second Portlark in the same folder must not run: it would read the same
// settings and fight over the same files.
TEST_F(StartupTest, AFolderHeldByAnotherPortlarkIsRefused) {
  FolderLock lock;
  {
    FolderLock first;
    ASSERT_EQ(first.Lock(root_ + "/"), FolderLock::Result::kLocked);
    EXPECT_FALSE(StartUp(
        root_, [] { return std::string(); }, &lock, journal));
  }
  // The refused lock holds nothing: with the first gone, the folder is free.
  EXPECT_EQ(FolderLock().Lock(root_), FolderLock::Result::kLocked);
  EXPECT_EQ(fs::current_path(), cwd_);
}

}  // namespace
}  // namespace portlark
