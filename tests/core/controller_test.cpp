// Start-up and the window commands, driven through fakes.
#include "core/controller.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "fakes.h"

namespace portlark {
namespace {

using testing::FakeClock;
using testing::FakeFileSystem;
using testing::FakeJournal;
using testing::FakePort;
using testing::FakeView;

class ControllerTest : public ::testing::Test {
 protected:
  void Start(const std::string& ini) {
    settings = ini;
    logic.Start(Env());
  }
  StartupEnv Env() {
    return StartupEnv{
        .resolve_app_dir = [] { return std::string("/opt/portlark/"); },
        .load_settings =
            [this](const std::string& path) {
              read_path = path;
              return IniFile::Parse(settings);
            },
        .change_directory =
            [this](const std::string& dir) {
              chdir_to = dir;
              opens_before_chdir = port.opens;
            },
    };
  }

  FakeFileSystem fs;
  FakeClock clock;
  FakeView view;
  FakePort port;
  FakeJournal journal;
  Controller logic{fs, clock, view, port, journal};
  LoggerState& state = logic.state();
  std::string settings, read_path, chdir_to;
  int opens_before_chdir = -1;
};

TEST_F(ControllerTest, StartUpReadsSettingsBesideTheProgramAndConnectsLast) {
  Start(
      "[General]\r\nDevice=/dev/pts/9\r\nVisible=5\r\nLineDelimiter=0D0A\r\n"
      "LogFile=log_%date.txt\r\n");
  EXPECT_EQ(view.placements, 1);
  EXPECT_EQ(read_path, "/opt/portlark/portlark.ini");
  EXPECT_EQ(state.AppDir, "/opt/portlark/");
  EXPECT_EQ(state.HideCountdown, 50);
  EXPECT_TRUE(view.visible);
  EXPECT_EQ(state.LineDelimiterBytes, "\r\n");
  EXPECT_TRUE(state.DatedLogName);
  EXPECT_EQ(state.NextStampTime, 0);
  EXPECT_EQ(chdir_to, "/opt/portlark/");
  EXPECT_EQ(opens_before_chdir, 0);  // the directory is set before the port opens
  EXPECT_EQ(port.last_settings.device, "/dev/pts/9");
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(view.status, "/dev/pts/9 connected");
  EXPECT_EQ(fs.opened, std::vector<std::string>{"log_2021-03-01.txt"});
}

TEST_F(ControllerTest, VisibleZeroKeepsTheWindowHidden) {
  Start("[General]\nVisible=0\nDevice=/nonexistent\n");
  EXPECT_FALSE(view.visible);
  EXPECT_EQ(state.HideCountdown, 0);
}

TEST_F(ControllerTest, NoSettingsFileGivesTheDefaults) {
  port.fail_open = true;
  Start("");
  EXPECT_EQ(state.HideCountdown, 30);
  EXPECT_TRUE(view.visible);
  EXPECT_EQ(port.last_settings.device, "/dev/ttyS0");  // the fake never opens it
  EXPECT_EQ(port.last_settings.baud_rate, 19200);
  EXPECT_EQ(state.LineDelimiterBytes, "\r");
  EXPECT_EQ(state.OutputFileName, "lastline.txt");
  EXPECT_FALSE(state.DatedLogName);
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].text, "Cannot open the serial port (COM1)");
  EXPECT_TRUE(view.PauseChecked());
}

TEST_F(ControllerTest, AFailureEscapingAStepIsShownAndEndsStartUp) {
  StartupEnv env = Env();
  env.load_settings = [](const std::string&) -> IniFile {
    throw std::runtime_error("Out of memory");
  };
  logic.Start(env);
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0], (FakeView::Box{"Portlark", "Out of memory."}));
  EXPECT_EQ(port.opens, 0);
  EXPECT_TRUE(chdir_to.empty());
  EXPECT_EQ(state.AppDir, "/opt/portlark/");  // what was set up stays
}

TEST_F(ControllerTest, CommandsAndTheHideCountdown) {
  Start("[General]\nVisible=3\nDevice=/dev/pts/1\n");
  ASSERT_TRUE(view.visible);

  logic.ToggleWindow();
  EXPECT_FALSE(view.visible);
  EXPECT_EQ(state.HideCountdown, 0);
  logic.ToggleWindow();
  EXPECT_TRUE(view.visible);  // twice: back where it was

  // A double-click first toggles through the default item, then shows.
  for (bool shown : {false, true}) {
    view.visible = shown;
    state.HideCountdown = 12;
    logic.ToggleWindow();
    logic.TrayActivated();
    EXPECT_TRUE(view.visible);
    EXPECT_EQ(state.HideCountdown, 0);
  }

  state.HideCountdown = 12;
  logic.OpenMenu();
  EXPECT_EQ(state.HideCountdown, 0);

  state.HideCountdown = 12;
  logic.TogglePause();  // neither pausing nor resuming touches the countdown
  logic.TogglePause();
  EXPECT_EQ(state.HideCountdown, 12);
}

TEST_F(ControllerTest, ClosingHidesUntilExit) {
  Start("[General]\nVisible=3\nDevice=/dev/pts/1\n");
  EXPECT_FALSE(logic.RequestClose());
  EXPECT_FALSE(view.visible);
  EXPECT_EQ(state.HideCountdown, 0);
  for (int i = 0; i < 40; ++i) logic.OnTick();
  EXPECT_EQ(view.hides, 1);  // the countdown no longer hides anything

  port.Feed("tail");
  logic.Exit();
  EXPECT_TRUE(state.Exiting);
  EXPECT_TRUE(view.closed);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(fs.files["portlark.log"], "tail");
  EXPECT_EQ(fs.open_files, 0);
  EXPECT_EQ(view.tip, "Portlark [paused]");
  EXPECT_TRUE(logic.RequestClose());
}

TEST_F(ControllerTest, WithoutATrayTheWindowIsMinimisedNeverHidden) {
  view.tray_available = false;
  Start("[General]\nVisible=1\nDevice=/dev/pts/1\n");
  for (int i = 0; i < 20; ++i) logic.OnTick();
  EXPECT_TRUE(view.visible);
  EXPECT_FALSE(logic.RequestClose());
  logic.ToggleWindow();
  EXPECT_TRUE(view.visible);
  EXPECT_EQ(view.hides, 0);
  EXPECT_EQ(view.minimizes, 2);
}

TEST_F(ControllerTest, ALostDeviceDoesNotRollTheLogOver) {
  Start("[General]\nVisible=0\nDevice=/dev/pts/1\nLogFile=%date.log\n");
  port.HangUp();
  port.fail_open = true;
  clock.Set({2021, 3, 2, 0, 0, 1, 0});
  for (int i = 0; i < 5; ++i) logic.OnTick();
  EXPECT_EQ(fs.opened, std::vector<std::string>{"2021-03-01.log"});
  port.fail_open = false;
  for (int i = 0; i < 20; ++i) logic.OnTick();
  EXPECT_EQ(fs.opened, (std::vector<std::string>{"2021-03-01.log", "2021-03-02.log"}));
}

}  // namespace
}  // namespace portlark
