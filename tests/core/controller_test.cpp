// Start-up, the tick, the window commands and the exit, driven through fakes.
#include "core/controller.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "controller_rig.h"

namespace portlark {
namespace {

using testing::ControllerRig;
using testing::FakeFileSystem;
using testing::FakePort;
using testing::FakeView;

using Lines = std::vector<std::string>;

class ControllerTest : public ::testing::Test, protected ControllerRig {};

TEST_F(ControllerTest, StartPlacesAndShowsTheWindowThenConnects) {
  Start(
      "[General]\r\nDevice=/dev/pts/9\r\nVisible=5\r\nLineDelimiter=0D0A\r\n"
      "LogFile=log_%date.txt\r\n");
  EXPECT_EQ(view.placements, 1);
  EXPECT_EQ(logic->AppDir(), "/opt/portlark/");
  EXPECT_TRUE(view.visible);
  EXPECT_EQ(logic->settings().line_delimiter, "\r\n");
  EXPECT_EQ(port.last_settings.device, "/dev/pts/9");
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(view.status, "/dev/pts/9 connected");
  EXPECT_EQ(fs.opened, Lines{"log_2021-03-01.txt"});
  EXPECT_EQ(journal.lines, Lines{"/dev/pts/9 connected"});
  EXPECT_FALSE(logic->exiting());
}

TEST_F(ControllerTest, TheWindowHidesItselfWhenVisibleHasRunOut) {
  Start("[General]\nVisible=5\nDevice=/dev/pts/1\n");
  EXPECT_EQ(DueIn(), 1000);  // the capture log's look at its name comes first
  Wait(4999);
  EXPECT_TRUE(view.visible);
  Wait(1);  // 5 s to the millisecond
  EXPECT_FALSE(view.visible);
  EXPECT_EQ(view.hides, 1);
  view.visible = true;  // shown again by the user: the countdown is spent
  Wait(10000);
  EXPECT_EQ(view.hides, 1);
}

// An idle Portlark wakes only when something is due: with no log open
// nothing is timed at all, and an open log is looked at once a second.
TEST(ControllerDeadlineTest, AnIdlePortlarkWakesOnlyWhenSomethingIsDue) {
  ControllerRig quiet;
  quiet.Start("[General]\nVisible=0\nDevice=/dev/pts/1\nLogData=0\nLineExtractor=1\n");
  EXPECT_EQ(quiet.DueIn(), std::nullopt);
  quiet.port.Arrive("12.5 g\r");
  EXPECT_EQ(quiet.view.latest_line, "12.5 g");
  EXPECT_EQ(quiet.DueIn(), std::nullopt);  // the byte count was shown at once
  EXPECT_EQ(quiet.Wait(60000), 0);

  ControllerRig logging;
  logging.Start("[General]\nVisible=0\nDevice=/dev/pts/1\n");
  EXPECT_EQ(logging.Wait(10000), 10);
}

// Each timed thing, alone: how far away its deadline is when it begins, to
// the millisecond, and that the deadline runs it.
TEST(ControllerDeadlineTest, EachTimedThingIsDueExactlyWhenItShouldBe) {
  struct Case {
    const char* what;
    const char* settings;
    std::function<void(ControllerRig&)> before_start;
    std::function<void(ControllerRig&)> after_start;
    int64_t due_in;                            // ms
    std::function<bool(ControllerRig&)> done;  // true once the deadline has done its work
  };
  const Case cases[] = {
      {"a device waited for", "LogData=0\n", [](ControllerRig& r) { r.port.fail_open = true; },
       [](ControllerRig& r) { r.port.fail_open = false; }, 2000,
       [](ControllerRig& r) { return r.port.IsOpen(); }},
      {"a log that cannot be written", "", nullptr,
       [](ControllerRig& r) {
         r.clock.Advance(400);
         r.fs.disk_full = true;
         r.port.Arrive("x");
         r.fs.disk_full = false;
       },
       100, [](ControllerRig& r) { return r.fs.files["portlark.log"] == "x"; }},
      {"a log that cannot be opened", "LogFile=nowhere.log\n",
       [](ControllerRig& r) { r.fs.fail_open.insert("nowhere.log"); },
       [](ControllerRig& r) { r.fs.fail_open.clear(); }, 2000,
       [](ControllerRig& r) { return r.fs.opened == Lines{"nowhere.log"}; }},
      {"the window's countdown", "Visible=2\nLogData=0\n", nullptr, nullptr, 2000,
       [](ControllerRig& r) { return !r.view.visible; }},
      {"a partial line's timeout", "LogData=0\nLineExtractor=1\nLineTimeout=250\n", nullptr,
       [](ControllerRig& r) { r.port.Arrive("13.0 g"); }, 250,
       [](ControllerRig& r) { return r.view.latest_line == "13.0 g"; }},
      {"a dated log at midnight", "LogFile=%date.log\n",
       [](ControllerRig& r) {
         r.clock.Set({2021, 3, 1, 23, 59, 59, 400});
       },
       nullptr, 600, [](ControllerRig& r) { return r.fs.opened.back() == "2021-03-02.log"; }},
      {"a log's look at its name", "", nullptr,
       [](ControllerRig& r) { r.fs.Rename("portlark.log", "portlark.log.1"); }, 1000,
       [](ControllerRig& r) { return r.fs.opened.size() == 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ControllerRig r;
    if (c.before_start) c.before_start(r);
    r.Start(std::string("[General]\nDevice=/dev/pts/1\n") +
            (std::string(c.settings).find("Visible") == std::string::npos ? "Visible=0\n" : "") +
            c.settings);
    if (c.after_start) c.after_start(r);
    EXPECT_EQ(r.DueIn(), c.due_in);
    r.Wait(c.due_in - 1);
    EXPECT_FALSE(c.done(r)) << "done a millisecond early";
    EXPECT_EQ(r.Wait(1), 1);
    EXPECT_TRUE(c.done(r));
  }
}

TEST(ControllerVisibleTest, ZeroNeverShowsNegativeNeverHides) {
  for (const char* visible : {"0", "-1"}) {
    SCOPED_TRACE(visible);
    ControllerRig rig;
    rig.Start(std::string("[General]\nDevice=/dev/pts/1\nVisible=") + visible + "\n");
    EXPECT_EQ(rig.view.visible, std::string(visible) != "0");
    rig.Wait(100000);
    EXPECT_EQ(rig.view.hides, 0);
  }
}

TEST_F(ControllerTest, NoSettingsFileGivesTheDefaults) {
  port.fail_open = true;  // COM1 is not there
  Start("");
  EXPECT_TRUE(view.visible);
  EXPECT_EQ(port.last_settings.device, "/dev/ttyS0");  // the fake never opens it
  EXPECT_EQ(port.last_settings.baud_rate, 19200);
  EXPECT_EQ(logic->settings().line_delimiter, "\r");
  EXPECT_EQ(logic->settings().output_file, "lastline.txt");
  EXPECT_TRUE(view.boxes.empty());  // waited for, not complained about
  EXPECT_EQ(view.tip, "Portlark [waiting for COM1]");
  EXPECT_FALSE(view.pause_checked);
  EXPECT_EQ(journal.lines, Lines{"waiting for COM1"});
  Wait(2999);
  EXPECT_TRUE(view.visible);
  Wait(1);
  EXPECT_FALSE(view.visible);  // 3 s
}

// A failure that escapes start-up is shown in the standard error box, and
// the program runs on: timers and commands stay safe.
TEST_F(ControllerTest, AFailureEscapingStartIsShownAndTheProgramRunsOn) {
  port.throw_on_open = true;
  Start("[General]\nVisible=0\nDevice=/dev/pts/1\n");
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0], (FakeView::Box{"Portlark", "Out of memory."}));
  EXPECT_FALSE(port.IsOpen());
  port.throw_on_open = false;
  Wait(5000);
  logic->TogglePause();
  EXPECT_TRUE(port.IsOpen());
  logic->Exit();
  EXPECT_TRUE(view.closed);
}

TEST_F(ControllerTest, CommandsBeforeStartDoNothingHarmful) {
  Make("[General]\nVisible=3\nDevice=/dev/pts/1\n");
  EXPECT_EQ(logic->NextDeadline(), std::nullopt);
  logic->OpenMenu();
  logic->TrayActivated();
  EXPECT_TRUE(view.visible);
  logic->ToggleWindow();
  EXPECT_FALSE(view.visible);
  EXPECT_FALSE(logic->RequestClose());
  EXPECT_EQ(port.opens, 0);
  EXPECT_TRUE(fs.opened.empty());
  EXPECT_TRUE(journal.lines.empty());
  EXPECT_TRUE(view.boxes.empty());
  logic->Exit();
  EXPECT_TRUE(logic->exiting());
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
    ControllerRig rig;
    rig.Start("[General]\nVisible=3\nDevice=/dev/pts/1\n");
    rig.Wait(1000);
    c.command(*rig.logic);
    rig.Wait(4000);
    EXPECT_EQ(rig.view.visible, c.visible_after);
    EXPECT_EQ(rig.view.hides, c.hides);
    EXPECT_TRUE(rig.port.IsOpen());
  }
}

TEST_F(ControllerTest, ATrayDoubleClickTogglesThroughTheDefaultItemThenShows) {
  Start("[General]\nVisible=3\nDevice=/dev/pts/1\n");
  for (bool shown : {false, true}) {
    view.visible = shown;
    logic->ToggleWindow();
    logic->TrayActivated();
    EXPECT_TRUE(view.visible);
  }
}

TEST_F(ControllerTest, ClosingHidesUntilExit) {
  Start("[General]\nVisible=3\nDevice=/dev/pts/1\n");
  EXPECT_FALSE(logic->RequestClose());
  EXPECT_FALSE(view.visible);
  Wait(4000);
  EXPECT_EQ(view.hides, 1);  // the countdown no longer hides anything

  port.Feed("tail");
  logic->Exit();
  EXPECT_TRUE(logic->exiting());
  EXPECT_TRUE(view.closed);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(fs.files["portlark.log"], "tail");
  EXPECT_EQ(fs.open_files, 0);
  EXPECT_EQ(view.tip, "Portlark [paused]");
  EXPECT_EQ(journal.lines, (Lines{"/dev/pts/1 connected", "/dev/pts/1 closed"}));
  EXPECT_TRUE(logic->RequestClose());
}

TEST_F(ControllerTest, ExitIsDoneOnceAndNothingIsRecordedAfterIt) {
  Start("[General]\nVisible=0\nDevice=/dev/pts/1\n");
  logic->Exit();
  view.closed = false;
  logic->Exit();  // a signal after the menu's Exit
  EXPECT_FALSE(view.closed);
  EXPECT_EQ(port.closes, 1);
  EXPECT_EQ(journal.lines.size(), 2u);

  logic->TogglePause();  // a command still queued behind the exit
  EXPECT_EQ(logic->NextDeadline(), std::nullopt);
  logic->OnTimer();
  EXPECT_EQ(port.opens, 1);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(fs.opened.size(), 1u);
}

// SIGTERM while the disk is full: one more attempt, then the bytes left
// are counted in one line and the exit code is 1; with room at the exit,
// everything is written and the code is 0. A pause before the exit does not
// lose them either.
TEST_F(ControllerTest, BytesTheLogCannotTakeAtExitAreCountedAndMakeTheCodeOne) {
  for (const bool room_at_exit : {false, true}) {
    for (const bool paused_first : {false, true}) {
      SCOPED_TRACE(std::string(room_at_exit ? "room at exit" : "disk full") +
                   (paused_first ? ", paused first" : ""));
      fs = FakeFileSystem();
      journal.lines.clear();
      Start("[General]\nVisible=0\nDevice=/dev/pts/1\nLogFile=cap.log\n");
      port.Arrive("kept ");
      fs.disk_full = true;
      port.Arrive(std::string(46452, 'x'));
      if (paused_first) logic->TogglePause();
      fs.disk_full = !room_at_exit;
      logic->Exit();
      EXPECT_EQ(fs.open_files, 0);
      if (room_at_exit) {
        EXPECT_EQ(logic->bytes_not_written(), 0);
        EXPECT_EQ(logic->exit_code(), 0);
        EXPECT_EQ(fs.files["cap.log"], "kept " + std::string(46452, 'x'));
      } else {
        EXPECT_EQ(logic->bytes_not_written(), 46452);
        EXPECT_EQ(logic->exit_code(), 1);
        EXPECT_EQ(journal.lines.back(),
                  "46452 bytes not written to cap.log: No space left on device");
        EXPECT_EQ(fs.files["cap.log"], "kept ");
      }
      logic.reset();
      port = FakePort();
    }
  }
}

TEST_F(ControllerTest, ExitWhileWaitingStopsTheRetries) {
  port.fail_open = true;
  Start("[General]\nVisible=0\nDevice=/dev/pts/1\n");
  logic->Exit();
  port.fail_open = false;
  EXPECT_EQ(logic->NextDeadline(), std::nullopt);
  logic->OnTimer();
  clock.Advance(10000);
  logic->OnTimer();
  EXPECT_EQ(port.opens, 0);
  EXPECT_TRUE(fs.opened.empty());
}

TEST_F(ControllerTest, WithoutATrayTheWindowIsMinimisedNeverHidden) {
  view.tray_available = false;
  Start("[General]\nVisible=1\nDevice=/dev/pts/1\n");
  Wait(2000);
  EXPECT_TRUE(view.visible);
  EXPECT_FALSE(logic->RequestClose());
  logic->ToggleWindow();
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
  EXPECT_EQ(logic->NextDeadline(), std::nullopt);  // paused: nothing to try again
  Wait(10000);
  EXPECT_TRUE(fs.opened.empty());
  EXPECT_EQ(fs.open_files, 0);
  port.fail_open = false;
  logic->TogglePause();
  EXPECT_EQ(fs.opened, Lines{"2021-03-02.log"});
}

TEST_F(ControllerTest, AMissingDeviceOpensNoLogUntilItIsThere) {
  port.fail_open = true;
  clock.Set({2021, 3, 1, 23, 59, 58, 0});
  Start("[General]\nVisible=0\nDevice=/dev/pts/1\nLogFile=%date.log\n");
  Wait(5999);
  EXPECT_TRUE(fs.opened.empty());
  port.fail_open = false;
  Wait(1);  // the third attempt, 6 s after start
  EXPECT_EQ(view.status, "/dev/pts/1 connected");
  EXPECT_EQ(fs.opened, Lines{"2021-03-02.log"});
}

TEST_F(ControllerTest, ALostDeviceDoesNotRollTheLogOver) {
  Start("[General]\nVisible=0\nDevice=/dev/pts/1\nLogFile=%date.log\n");
  port.HangUp();
  port.fail_open = true;
  clock.Set({2021, 3, 2, 0, 0, 1, 0});
  Wait(500);
  EXPECT_EQ(fs.opened, Lines{"2021-03-01.log"});
  port.fail_open = false;
  Wait(2000);
  EXPECT_EQ(fs.opened, (Lines{"2021-03-01.log", "2021-03-02.log"}));
}

TEST(ControllerUnattendedTest, EveryFailedOpenIsRetriedWithoutABox) {
  ControllerOptions options;
  options.unattended = true;
  ControllerRig rig(options);
  rig.port.fail_open = true;
  rig.port.open_errno = EACCES;
  rig.Start("[General]\nVisible=0\nDevice=/dev/pts/1\n");
  EXPECT_TRUE(rig.view.boxes.empty());
  EXPECT_EQ(rig.view.tip, "Portlark [waiting for /dev/pts/1]");
  rig.port.fail_open = false;
  rig.Wait(2000);
  EXPECT_EQ(rig.view.status, "/dev/pts/1 connected");
  EXPECT_EQ(rig.journal.lines,
            (Lines{"/dev/pts/1: Permission denied (add your user to the dialout group); trying "
                   "again every 2 s",
                   "/dev/pts/1 connected"}));
}

// Records what a line listener is told.
class Listener : public LineListener {
 public:
  void OnLine(const Line& line) override { heard.push_back("line " + line.bytes); }
  void OnPortState(PortState state) override {
    heard.push_back(state == PortState::kConnected ? "connected"
                    : state == PortState::kWaiting ? "waiting"
                                                   : "paused");
  }
  Lines heard;
};

TEST_F(ControllerTest, LineListenersHearEveryLineAndEveryStateInOrder) {
  Listener listener;
  Make("[General]\nVisible=0\nDevice=/dev/pts/1\nLineExtractor=1\n").AddLineListener(&listener);
  logic->Start();
  port.Arrive("one\rtw");
  port.HangUp();  // "tw" is dropped with the device
  Wait(2000);
  port.Arrive("o\r");
  logic->TogglePause();
  EXPECT_EQ(listener.heard,
            (Lines{"connected", "line one", "waiting", "connected", "line o", "paused"}));
}

TEST_F(ControllerTest, ALineListenerHearsWhenTheFirstOpenFails) {
  Listener listener;
  port.fail_open = true;
  port.open_errno = EBUSY;
  Make("[General]\nVisible=0\nDevice=/dev/pts/1\n").AddLineListener(&listener);
  logic->Start();
  EXPECT_EQ(listener.heard, Lines{"paused"});
}

// A listener's state (the MQTT broker's) stands after the port's on the
// status line, survives the port's changes, and goes once cleared.
TEST_F(ControllerTest, AListenersStateFollowsThePortsOnTheStatusLine) {
  Start("[General]\nDevice=/dev/pts/9\n");
  ASSERT_EQ(view.status, "/dev/pts/9 connected");
  logic->ShowListenerStatus("MQTT 127.0.0.1:1883: Connection refused");
  EXPECT_EQ(view.status, "/dev/pts/9 connected; MQTT 127.0.0.1:1883: Connection refused");
  port.HangUp();
  EXPECT_EQ(view.status, "/dev/pts/9 disconnected; MQTT 127.0.0.1:1883: Connection refused");
  logic->ShowListenerStatus("");
  EXPECT_EQ(view.status, "/dev/pts/9 disconnected");
  logic->Exit();
  logic->ShowListenerStatus("MQTT 127.0.0.1:1883: disconnected");  // after Exit: ignored
  EXPECT_EQ(view.status, "/dev/pts/9 disconnected");
}

}  // namespace
}  // namespace portlark
