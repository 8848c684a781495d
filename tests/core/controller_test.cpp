// Start-up, the tick, the window commands and the exit, driven through fakes.
#include "core/controller.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fakes.h"

namespace portlark {
namespace {

using testing::FakeClock;
using testing::FakeFileSystem;
using testing::FakeJournal;
using testing::FakePort;
using testing::FakeView;

using Lines = std::vector<std::string>;

// The controller over fakes, started as the program starts it.
struct Rig {
  explicit Rig(ControllerOptions options = {}) : logic(fs, clock, view, port, journal, options) {}

  void Start(const std::string& ini) {
    settings_text = ini;
    logic.Start(Env());
  }
  StartupEnv Env() {
    return StartupEnv{
        .resolve_app_dir = [] { return std::string("/opt/portlark/"); },
        .load_settings =
            [this](const std::string& path) {
              read_path = path;
              return IniFile::Parse(settings_text, SettingsScope());
            },
        .change_directory =
            [this](const std::string& dir) {
              chdir_to = dir;
              opens_before_chdir = port.opens;
            },
    };
  }
  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) logic.OnTick();
  }

  FakeFileSystem fs;
  FakeClock clock;
  FakeView view;
  FakePort port;
  FakeJournal journal;
  Controller logic;
  std::string settings_text, read_path, chdir_to;
  int opens_before_chdir = -1;
};

class ControllerTest : public ::testing::Test, protected Rig {};

TEST_F(ControllerTest, StartUpReadsSettingsBesideTheProgramAndConnectsLast) {
  Start(
      "[General]\r\nDevice=/dev/pts/9\r\nVisible=5\r\nLineDelimiter=0D0A\r\n"
      "LogFile=log_%date.txt\r\n");
  EXPECT_EQ(view.placements, 1);
  EXPECT_EQ(read_path, "/opt/portlark/portlark.ini");
  EXPECT_EQ(logic.AppDir(), "/opt/portlark/");
  EXPECT_TRUE(view.visible);
  EXPECT_EQ(logic.settings().line_delimiter, "\r\n");
  EXPECT_EQ(chdir_to, "/opt/portlark/");
  EXPECT_EQ(opens_before_chdir, 0);  // the directory is set before the port opens
  EXPECT_EQ(port.last_settings.device, "/dev/pts/9");
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(view.status, "/dev/pts/9 connected");
  EXPECT_EQ(fs.opened, Lines{"log_2021-03-01.txt"});
  EXPECT_EQ(journal.lines, Lines{"/dev/pts/9 connected"});
  EXPECT_FALSE(logic.exiting());
}

TEST_F(ControllerTest, TheWindowHidesItselfWhenVisibleHasRunOut) {
  Start("[General]\nVisible=5\nDevice=/dev/pts/1\n");
  Tick(49);
  EXPECT_TRUE(view.visible);
  Tick();  // 5 s of 100 ms ticks
  EXPECT_FALSE(view.visible);
  EXPECT_EQ(view.hides, 1);
  view.visible = true;  // shown again by the user: the countdown is spent
  Tick(100);
  EXPECT_EQ(view.hides, 1);
}

// A quiet port lets the tick slow down; bytes bring the full pace back at
// once, before any tick has seen them, and a partial line waiting for its
// timeout keeps it until the line is taken.
TEST_F(ControllerTest, TheTickSlowsDownOnlyAfterTwoQuietSeconds) {
  using std::chrono::milliseconds;
  EXPECT_EQ(logic.TickInterval(), Controller::kTick);  // before start
  Start(
      "[General]\nVisible=0\nDevice=/dev/pts/1\nLineExtractor=1\nLineDelimiter=0A\n"
      "LineTimeout=3000\n");
  Tick(Recorder::kQuietAfterTicks - 1);
  EXPECT_EQ(logic.TickInterval(), Controller::kTick);
  Tick();
  EXPECT_EQ(logic.TickInterval(), Controller::kQuietTick);

  port.Arrive("12.5 g\n");
  EXPECT_EQ(logic.TickInterval(), Controller::kTick);
  Tick(Recorder::kQuietAfterTicks);  // the first of them saw the bytes
  EXPECT_EQ(logic.TickInterval(), Controller::kTick);
  Tick();
  EXPECT_EQ(logic.TickInterval(), Controller::kQuietTick);

  port.Arrive("13.0 g");  // no delimiter: the timeout takes it on the 31st tick
  Tick(30);
  EXPECT_EQ(logic.TickInterval(), Controller::kTick);
  EXPECT_EQ(view.latest_line, "12.5 g");
  Tick();
  EXPECT_EQ(view.latest_line, "13.0 g");
  EXPECT_EQ(logic.TickInterval(), Controller::kQuietTick);  // 31 silent ticks by now

  // Paused: nothing to time either.
  logic.TogglePause();
  Tick(Recorder::kQuietAfterTicks);
  EXPECT_EQ(logic.TickInterval(), Controller::kQuietTick);
}

// Whatever is counted in ticks or due at a moment keeps ten ticks a second
// however long the port has been quiet.
TEST(ControllerQuietTickTest, WhatKeepsTheFullPace) {
  struct Case {
    const char* what;
    const char* settings;
    std::function<void(Rig&)> before_start;
    std::function<void(Rig&)> after_start;
  };
  const Case cases[] = {
      {"a device waited for", "", [](Rig& r) { r.port.fail_open = true; }, nullptr},
      {"a log that cannot be written", "", nullptr,
       [](Rig& r) {
         r.fs.disk_full = true;
         r.port.Arrive("x");
       }},
      {"a log that cannot be opened", "LogFile=nowhere.log\n",
       [](Rig& r) { r.fs.fail_open.insert("nowhere.log"); }, nullptr},
      {"the window's countdown", "Visible=30\n", nullptr, nullptr},
      {"the last half second before midnight", "", nullptr,
       [](Rig& r) {
         r.clock.Set({2021, 3, 1, 23, 59, 59, 400});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    if (c.before_start) c.before_start(r);
    r.Start(std::string("[General]\nDevice=/dev/pts/1\n") +
            (std::string(c.settings).find("Visible") == std::string::npos ? "Visible=0\n" : "") +
            c.settings);
    if (c.after_start) c.after_start(r);
    r.Tick(2 * Recorder::kQuietAfterTicks);
    EXPECT_EQ(r.logic.TickInterval(), Controller::kTick);
  }
  // Just after midnight the date has changed: quiet again.
  Rig r;
  r.Start("[General]\nVisible=0\nDevice=/dev/pts/1\n");
  r.clock.Set({2021, 3, 2, 0, 0, 0, 100});
  r.Tick(Recorder::kQuietAfterTicks);
  EXPECT_EQ(r.logic.TickInterval(), Controller::kQuietTick);
}

TEST(ControllerVisibleTest, ZeroNeverShowsNegativeNeverHides) {
  for (const char* visible : {"0", "-1"}) {
    SCOPED_TRACE(visible);
    Rig rig;
    rig.Start(std::string("[General]\nDevice=/dev/pts/1\nVisible=") + visible + "\n");
    EXPECT_EQ(rig.view.visible, std::string(visible) != "0");
    rig.Tick(1000);
    EXPECT_EQ(rig.view.hides, 0);
  }
}

TEST_F(ControllerTest, NoSettingsFileGivesTheDefaults) {
  port.fail_open = true;  // COM1 is not there
  Start("");
  EXPECT_TRUE(view.visible);
  EXPECT_EQ(port.last_settings.device, "/dev/ttyS0");  // the fake never opens it
  EXPECT_EQ(port.last_settings.baud_rate, 19200);
  EXPECT_EQ(logic.settings().line_delimiter, "\r");
  EXPECT_EQ(logic.settings().output_file, "lastline.txt");
  EXPECT_TRUE(view.boxes.empty());  // waited for, not complained about
  EXPECT_EQ(view.tip, "Portlark [waiting for COM1]");
  EXPECT_FALSE(view.pause_checked);
  EXPECT_EQ(journal.lines, Lines{"waiting for COM1"});
  Tick(29);
  EXPECT_TRUE(view.visible);
  Tick();
  EXPECT_FALSE(view.visible);  // 3 s
}

TEST_F(ControllerTest, SettingsNotUnderstoodAreNotedBeforeTheConnection) {
  Start("[General]\nDevice=/dev/pts/1\nCOMSpeeed=9600\nParity=even\nVisible=0\n");
  EXPECT_EQ(journal.lines,
            (Lines{"settings: Parity=even is not understood (only a capital E, O, M, S or N "
                   "counts): None is used",
                   "settings: unknown key COMSpeeed in section General is ignored",
                   "/dev/pts/1 connected"}));
  EXPECT_TRUE(view.boxes.empty());  // only noted: the program runs with what it can use
  EXPECT_EQ(port.last_settings.parity, Parity::kNone);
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
  EXPECT_EQ(logic.AppDir(), "/opt/portlark/");  // what was set up stays
  // The program runs on without a connection: ticks and commands are safe.
  Tick(50);
  logic.TogglePause();
  EXPECT_EQ(port.opens, 0);
  logic.Exit();
  EXPECT_TRUE(view.closed);
}

TEST_F(ControllerTest, CommandsBeforeStartDoNothingHarmful) {
  Tick(50);
  logic.TogglePause();
  logic.OpenMenu();
  logic.TrayActivated();
  EXPECT_TRUE(view.visible);
  logic.ToggleWindow();
  EXPECT_FALSE(view.visible);
  EXPECT_FALSE(logic.RequestClose());
  Tick(50);
  EXPECT_EQ(logic.AppDir(), "");
  EXPECT_EQ(port.opens, 0);
  EXPECT_TRUE(fs.opened.empty());
  EXPECT_TRUE(journal.lines.empty());
  EXPECT_TRUE(view.boxes.empty());
  logic.Exit();
  EXPECT_TRUE(logic.exiting());
  EXPECT_TRUE(view.closed);
}

// Each command in a fresh program, 1 s after start with Visible=3: what it
// does to the window, and whether the countdown still hides it later.
TEST(ControllerCommandsTest, WhatEachCommandDoesToTheWindowAndTheCountdown) {
  const struct {
    const char* what;
    std::function<void(Controller&)> command;
    bool visible_after;  // once the countdown would have run out
    int hides;
  } cases[] = {
      {"Show/Hide", [](Controller& c) { c.ToggleWindow(); }, false, 1},
      {"Show/Hide twice",
       [](Controller& c) {
         c.ToggleWindow();
         c.ToggleWindow();
       },
       true, 1},
      {"tray double-click", [](Controller& c) { c.TrayActivated(); }, true, 0},
      {"menu", [](Controller& c) { c.OpenMenu(); }, true, 0},
      {"close", [](Controller& c) { EXPECT_FALSE(c.RequestClose()); }, false, 1},
      // Neither pausing nor resuming touches the countdown.
      {"Pause twice",
       [](Controller& c) {
         c.TogglePause();
         c.TogglePause();
       },
       false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.Start("[General]\nVisible=3\nDevice=/dev/pts/1\n");
    rig.Tick(10);
    c.command(rig.logic);
    rig.Tick(40);
    EXPECT_EQ(rig.view.visible, c.visible_after);
    EXPECT_EQ(rig.view.hides, c.hides);
    EXPECT_TRUE(rig.port.IsOpen());
  }
}

TEST_F(ControllerTest, ATrayDoubleClickTogglesThroughTheDefaultItemThenShows) {
  Start("[General]\nVisible=3\nDevice=/dev/pts/1\n");
  for (bool shown : {false, true}) {
    view.visible = shown;
    logic.ToggleWindow();
    logic.TrayActivated();
    EXPECT_TRUE(view.visible);
  }
}

TEST_F(ControllerTest, ClosingHidesUntilExit) {
  Start("[General]\nVisible=3\nDevice=/dev/pts/1\n");
  EXPECT_FALSE(logic.RequestClose());
  EXPECT_FALSE(view.visible);
  Tick(40);
  EXPECT_EQ(view.hides, 1);  // the countdown no longer hides anything

  port.Feed("tail");
  logic.Exit();
  EXPECT_TRUE(logic.exiting());
  EXPECT_TRUE(view.closed);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(fs.files["portlark.log"], "tail");
  EXPECT_EQ(fs.open_files, 0);
  EXPECT_EQ(view.tip, "Portlark [paused]");
  EXPECT_EQ(journal.lines, (Lines{"/dev/pts/1 connected", "/dev/pts/1 closed"}));
  EXPECT_TRUE(logic.RequestClose());
}

TEST_F(ControllerTest, ExitIsDoneOnceAndNothingIsRecordedAfterIt) {
  Start("[General]\nVisible=0\nDevice=/dev/pts/1\n");
  logic.Exit();
  view.closed = false;
  logic.Exit();  // a signal after the menu's Exit
  EXPECT_FALSE(view.closed);
  EXPECT_EQ(port.closes, 1);
  EXPECT_EQ(journal.lines.size(), 2u);

  logic.TogglePause();  // a command still queued behind the exit
  Tick(100);
  EXPECT_EQ(port.opens, 1);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(fs.opened.size(), 1u);
}

TEST_F(ControllerTest, ExitWhileWaitingStopsTheRetries) {
  port.fail_open = true;
  Start("[General]\nVisible=0\nDevice=/dev/pts/1\n");
  logic.Exit();
  port.fail_open = false;
  Tick(100);
  EXPECT_EQ(port.opens, 0);
  EXPECT_TRUE(fs.opened.empty());
}

TEST_F(ControllerTest, WithoutATrayTheWindowIsMinimisedNeverHidden) {
  view.tray_available = false;
  Start("[General]\nVisible=1\nDevice=/dev/pts/1\n");
  Tick(20);
  EXPECT_TRUE(view.visible);
  EXPECT_FALSE(logic.RequestClose());
  logic.ToggleWindow();
  EXPECT_TRUE(view.visible);
  EXPECT_EQ(view.hides, 0);
  EXPECT_EQ(view.minimizes, 2);
}

TEST_F(ControllerTest, APortThatFailsAtStartOpensNoLogEvenAcrossMidnight) {
  port.fail_open = true;
  port.open_errno = EACCES;
  clock.Set({2021, 3, 1, 23, 59, 58, 0});
  Start("[General]\nVisible=0\nDevice=/dev/pts/1\nLogFile=%date.log\n");
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_TRUE(view.pause_checked);
  for (int i = 0; i < 100; ++i) {
    clock.Advance(100);
    logic.OnTick();
  }
  EXPECT_TRUE(fs.opened.empty());
  EXPECT_EQ(fs.open_files, 0);
  port.fail_open = false;
  logic.TogglePause();
  EXPECT_EQ(fs.opened, Lines{"2021-03-02.log"});
}

TEST_F(ControllerTest, AMissingDeviceOpensNoLogUntilItIsThere) {
  port.fail_open = true;
  clock.Set({2021, 3, 1, 23, 59, 58, 0});
  Start("[General]\nVisible=0\nDevice=/dev/pts/1\nLogFile=%date.log\n");
  for (int i = 0; i < 59; ++i) {
    clock.Advance(100);
    logic.OnTick();
  }
  EXPECT_TRUE(fs.opened.empty());
  port.fail_open = false;
  clock.Advance(100);
  logic.OnTick();  // the third attempt, 6 s after start
  EXPECT_EQ(view.status, "/dev/pts/1 connected");
  EXPECT_EQ(fs.opened, Lines{"2021-03-02.log"});
}

TEST_F(ControllerTest, ALostDeviceDoesNotRollTheLogOver) {
  Start("[General]\nVisible=0\nDevice=/dev/pts/1\nLogFile=%date.log\n");
  port.HangUp();
  port.fail_open = true;
  clock.Set({2021, 3, 2, 0, 0, 1, 0});
  Tick(5);
  EXPECT_EQ(fs.opened, Lines{"2021-03-01.log"});
  port.fail_open = false;
  Tick(20);
  EXPECT_EQ(fs.opened, (Lines{"2021-03-01.log", "2021-03-02.log"}));
}

TEST(ControllerUnattendedTest, EveryFailedOpenIsRetriedWithoutABox) {
  ControllerOptions options;
  options.unattended = true;
  Rig rig(options);
  rig.port.fail_open = true;
  rig.port.open_errno = EACCES;
  rig.Start("[General]\nVisible=0\nDevice=/dev/pts/1\n");
  EXPECT_TRUE(rig.view.boxes.empty());
  EXPECT_EQ(rig.view.tip, "Portlark [waiting for /dev/pts/1]");
  rig.port.fail_open = false;
  rig.Tick(20);
  EXPECT_EQ(rig.view.status, "/dev/pts/1 connected");
  EXPECT_EQ(rig.journal.lines,
            (Lines{"/dev/pts/1: Permission denied (add your user to the dialout group); trying "
                   "again every 2 s",
                   "/dev/pts/1 connected"}));
}

// Records what a line listener is told.
class Listener : public LineListener {
 public:
  void OnLine(std::string_view line, const LocalTime&) override {
    heard.push_back("line " + std::string(line));
  }
  void OnPortState(PortState state) override {
    heard.push_back(state == PortState::kConnected ? "connected"
                    : state == PortState::kWaiting ? "waiting"
                                                   : "paused");
  }
  Lines heard;
};

TEST_F(ControllerTest, LineListenersHearEveryLineAndEveryStateInOrder) {
  Listener listener;
  logic.AddLineListener(&listener);
  Start("[General]\nVisible=0\nDevice=/dev/pts/1\nLineExtractor=1\n");
  port.Arrive("one\rtw");
  port.HangUp();  // "tw" is dropped with the device
  Tick(20);
  port.Arrive("o\r");
  logic.TogglePause();
  EXPECT_EQ(listener.heard,
            (Lines{"connected", "line one", "waiting", "connected", "line o", "paused"}));
}

TEST_F(ControllerTest, ALineListenerHearsWhenTheFirstOpenFails) {
  Listener listener;
  logic.AddLineListener(&listener);
  port.fail_open = true;
  port.open_errno = EBUSY;
  Start("[General]\nVisible=0\nDevice=/dev/pts/1\n");
  EXPECT_EQ(listener.heard, Lines{"paused"});
}

// A listener's state (the MQTT broker's) stands after the port's on the
// status line, survives the port's changes, and goes once cleared.
TEST_F(ControllerTest, AListenersStateFollowsThePortsOnTheStatusLine) {
  Start("[General]\nDevice=/dev/pts/9\n");
  ASSERT_EQ(view.status, "/dev/pts/9 connected");
  logic.ShowListenerStatus("MQTT 127.0.0.1:1883: Connection refused");
  EXPECT_EQ(view.status, "/dev/pts/9 connected; MQTT 127.0.0.1:1883: Connection refused");
  port.HangUp();
  EXPECT_EQ(view.status, "/dev/pts/9 disconnected; MQTT 127.0.0.1:1883: Connection refused");
  logic.ShowListenerStatus("");
  EXPECT_EQ(view.status, "/dev/pts/9 disconnected");
  logic.Exit();
  logic.ShowListenerStatus("MQTT 127.0.0.1:1883: disconnected");  // after Exit: ignored
  EXPECT_EQ(view.status, "/dev/pts/9 disconnected");
}

}  // namespace
}  // namespace portlark
