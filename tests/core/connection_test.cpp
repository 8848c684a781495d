// Connecting, pausing, resuming, waiting for the device and losing it,
// driven through fakes with the real recorder behind the connection.
#include "core/connection.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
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

// Time passes with nothing arriving, and the timers of the recorder and the
// connection run as the controller runs them.
void PassTimeFor(FakeClock& clock, Timers& timers, int64_t ms) {
  const int wakeups = PassTime(
      clock, ms, [&] { return timers.Next(); }, [&] { timers.Run(clock.Monotonic()); });
  ASSERT_GE(wakeups, 0) << "a timer stays due after it ran";
}

class ConnectionTest : public ::testing::Test {
 protected:
  ConnectionTest() {
    settings.port.device = "/dev/ttyS4";  // COMPort=5
    settings.port_name = "COM5";
    settings.log_file = "capture.log";
  }

  // Built on first use, so that a test can change the settings first.
  Connection& Conn() {
    if (!connection_) {
      recorder_ = std::make_unique<Recorder>(settings, fs, clock, view, status, journal, timers_);
      connection_ = std::make_unique<Connection>(settings, port, clock, view, status, journal,
                                                 timers_, *recorder_, unattended);
      connection_->SetStateHandler([this](PortState s) { states.push_back(s); });
    }
    return *connection_;
  }
  // Time passes with nothing arriving: the timers run as the controller
  // runs them.
  void Wait(int64_t ms) { PassTimeFor(clock, timers_, ms); }
  std::string Log() { return fs.files["capture.log"]; }
  void ExpectConnectedTexts(const std::string& name = "COM5") {
    EXPECT_EQ(Conn().state(), PortState::kConnected);
    EXPECT_TRUE(port.IsOpen());
    EXPECT_FALSE(view.pause_checked);
    EXPECT_EQ(view.status, name + " connected");
    EXPECT_EQ(view.tip, "Portlark (" + name + ")");
  }
  void ExpectWaitingTexts() {
    EXPECT_EQ(Conn().state(), PortState::kWaiting);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(view.pause_checked);
    EXPECT_EQ(view.status, "COM5 disconnected");
    EXPECT_EQ(view.tip, "Portlark [waiting for COM5]");
  }
  void ExpectPausedTexts(const std::string& name = "COM5") {
    EXPECT_EQ(Conn().state(), PortState::kPaused);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_TRUE(view.pause_checked);
    EXPECT_EQ(view.status, name + " disconnected");
    EXPECT_EQ(view.tip, "Portlark [paused]");
  }

  FakeFileSystem fs;  // outlives the recorder, which may hold an open log
  Settings settings;
  FakeClock clock;
  FakeView view;
  StatusReporter status{view};
  FakePort port;
  FakeJournal journal;
  bool unattended = false;
  std::vector<PortState> states;

 protected:
  Timers timers_;
  std::unique_ptr<Recorder> recorder_;
  std::unique_ptr<Connection> connection_;
};

using Lines = std::vector<std::string>;

TEST_F(ConnectionTest, StartSucceeds) {
  Conn().Connect();
  ExpectConnectedTexts();
  EXPECT_EQ(port.last_settings.device, "/dev/ttyS4");
  EXPECT_TRUE(view.boxes.empty());
  EXPECT_EQ(fs.opened, Lines{"capture.log"});
  EXPECT_EQ(journal.lines, Lines{"COM5 connected"});
  EXPECT_EQ(states, std::vector<PortState>{PortState::kConnected});
  port.Arrive("data");
  EXPECT_EQ(Log(), "data");
}

TEST_F(ConnectionTest, AMissingDeviceIsWaitedForWithoutABoxAndRecordedOnceThere) {
  for (const int err : {ENOENT, ENODEV, ENXIO}) {
    SCOPED_TRACE(err);
    FakeFileSystem files;
    FakeView window;
    FakePort device;
    FakeJournal notes;
    device.fail_open = true;
    device.open_errno = err;
    StatusReporter status_of_window(window);
    Timers timers;
    Recorder recorder(settings, files, clock, window, status_of_window, notes, timers);
    Connection connection(settings, device, clock, window, status_of_window, notes, timers,
                          recorder, false);
    connection.Connect();
    EXPECT_EQ(connection.state(), PortState::kWaiting);
    EXPECT_EQ(window.tip, "Portlark [waiting for COM5]");
    EXPECT_EQ(window.status, "COM5 disconnected");
    EXPECT_FALSE(window.pause_checked);
    EXPECT_TRUE(window.boxes.empty());
    EXPECT_TRUE(files.opened.empty());  // no log while nothing can arrive
    EXPECT_EQ(notes.lines, Lines{"waiting for COM5"});

    // Plugged in at once: still only the next attempt, 2 s on, opens it.
    device.fail_open = false;
    PassTimeFor(clock, timers, 1999);
    EXPECT_EQ(device.opens, 0);
    PassTimeFor(clock, timers, 1);
    EXPECT_EQ(connection.state(), PortState::kConnected);
    EXPECT_EQ(window.status, "COM5 connected");
    EXPECT_EQ(window.tip, "Portlark (COM5)");
    EXPECT_TRUE(window.boxes.empty());
    EXPECT_EQ(notes.lines, (Lines{"waiting for COM5", "COM5 connected"}));
    device.Arrive("first");  // recorded without anybody doing anything
    EXPECT_EQ(files.files["capture.log"], "first");
  }
}

TEST_F(ConnectionTest, WaitingRetriesQuietlyUntilPauseEndsThem) {
  port.fail_open = true;
  Conn().Connect();
  Wait(20000);  // ten attempts
  ExpectWaitingTexts();
  EXPECT_TRUE(view.boxes.empty());
  EXPECT_EQ(journal.lines, Lines{"waiting for COM5"});  // once, not per attempt

  Conn().TogglePause();  // "Pause" while waiting: the ordinary paused state
  ExpectPausedTexts();
  port.fail_open = false;
  Wait(10000);
  EXPECT_EQ(port.opens, 0);  // no more attempts
  Conn().TogglePause();
  ExpectConnectedTexts();
  EXPECT_EQ(states, (std::vector<PortState>{PortState::kWaiting, PortState::kPaused,
                                            PortState::kConnected}));
}

TEST_F(ConnectionTest, AnOpenThatARetryWouldNotMendShowsOneBoxAndPauses) {
  const struct {
    int err;
    std::string journal;
  } cases[] = {
      {EACCES, "COM7: Permission denied (add your user to the dialout group)"},
      {EPERM, "COM7: Operation not permitted (add your user to the dialout group)"},
      // The port layer's reason says who holds the device.
      {EBUSY, "COM7: Device or resource busy"},
      {EWOULDBLOCK, "COM7: Resource temporarily unavailable"},
      {EINVAL, "COM7: Invalid argument"},  // line settings the device refused
  };
  settings.port_name = "COM7";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.journal);
    FakeFileSystem files;
    FakeView window;
    FakePort device;
    FakeJournal notes;
    device.fail_open = true;
    device.open_errno = c.err;
    StatusReporter status_of_window(window);
    Timers timers;
    Recorder recorder(settings, files, clock, window, status_of_window, notes, timers);
    Connection connection(settings, device, clock, window, status_of_window, notes, timers,
                          recorder, false);
    connection.Connect();
    EXPECT_EQ(window.boxes,
              (std::vector<FakeView::Box>{{"Error", "Cannot open the serial port (COM7)"}}));
    EXPECT_EQ(notes.lines, Lines{c.journal});
    EXPECT_EQ(connection.state(), PortState::kPaused);
    EXPECT_TRUE(window.pause_checked);
    EXPECT_EQ(window.status, "COM7 disconnected");
    EXPECT_EQ(window.tip, "Portlark [paused]");
    EXPECT_TRUE(files.opened.empty());

    // Paused means paused: no tick tries again, only the user does.
    device.fail_open = false;
    PassTimeFor(clock, timers, 10000);
    EXPECT_EQ(device.opens, 0);
    EXPECT_EQ(window.boxes.size(), 1u);
    connection.TogglePause();
    EXPECT_EQ(connection.state(), PortState::kConnected);
    EXPECT_EQ(files.opened, Lines{"capture.log"});
  }
}

TEST_F(ConnectionTest, DeviceTextStandsForThePortNumber) {
  settings.port.device = "/dev/ttyUSB0";
  settings.port_name = "/dev/ttyUSB0";
  port.fail_open = true;
  port.open_errno = EACCES;
  Conn().Connect();
  EXPECT_EQ(view.boxes.at(0).text, "Cannot open the serial port (/dev/ttyUSB0)");
  EXPECT_EQ(journal.lines.at(0),
            "/dev/ttyUSB0: Permission denied (add your user to the dialout group)");
  ExpectPausedTexts("/dev/ttyUSB0");
  port.fail_open = false;
  Conn().TogglePause();
  ExpectConnectedTexts("/dev/ttyUSB0");
  EXPECT_EQ(port.last_settings.device, "/dev/ttyUSB0");
}

TEST_F(ConnectionTest, UnattendedEveryFailureWaitsAndEachNewReasonIsNotedOnce) {
  unattended = true;
  port.fail_open = true;
  port.open_errno = EACCES;
  Conn().Connect();
  ExpectWaitingTexts();
  Wait(6000);  // three more attempts, same reason
  const std::string denied =
      "COM5: Permission denied (add your user to the dialout group); trying again every 2 s";
  EXPECT_EQ(journal.lines, Lines{denied});

  port.open_errno = ENOENT;
  Wait(2000);
  port.open_errno = ENODEV;  // missing is one reason, whatever the errno
  Wait(2000);
  port.open_errno = EBUSY;
  Wait(4000);
  port.open_errno = EACCES;  // back again: a change, so noted again
  Wait(2000);
  const std::string busy = "COM5: Device or resource busy; trying again every 2 s";
  EXPECT_EQ(journal.lines, (Lines{denied, "waiting for COM5", busy, denied}));
  ExpectWaitingTexts();
  EXPECT_TRUE(view.boxes.empty());

  port.fail_open = false;
  Wait(2000);
  ExpectConnectedTexts();
  EXPECT_EQ(journal.lines.back(), "COM5 connected");
  EXPECT_TRUE(view.boxes.empty());
}

// The name leads to a terminal that is not the instrument's (a stale link):
// nobody should be asked to click anything, and the retries go on until the
// link is mended, with the reason said once.
TEST_F(ConnectionTest, ANameThatLeadsToAnotherTerminalIsWaitedForWithItsReason) {
  port.fail_open = true;
  port.open_errno = ESTALE;
  Conn().Connect();
  ExpectWaitingTexts();
  Wait(6000);
  EXPECT_TRUE(view.boxes.empty());
  EXPECT_EQ(journal.lines, Lines{"COM5: Stale file handle; trying again every 2 s"});
  port.fail_open = false;
  Wait(2000);
  ExpectConnectedTexts();
}

TEST_F(ConnectionTest, ResumeWithTheDeviceMissingWaitsForIt) {
  Conn().Connect();
  Conn().TogglePause();
  port.fail_open = true;
  Conn().TogglePause();
  ExpectWaitingTexts();
  EXPECT_TRUE(view.boxes.empty());
  port.fail_open = false;
  Wait(2000);
  ExpectConnectedTexts();
}

TEST_F(ConnectionTest, PauseAndResume) {
  Conn().Connect();
  port.Arrive("one");
  Conn().TogglePause();
  ExpectPausedTexts();
  EXPECT_EQ(fs.open_files, 0);
  EXPECT_EQ(Log(), "one");

  Conn().TogglePause();  // resume
  ExpectConnectedTexts();
  EXPECT_EQ(fs.open_files, 1);
  port.Arrive("two");
  Conn().Disconnect();
  EXPECT_EQ(Log(), "onetwo");  // the same file, continued
  EXPECT_EQ(journal.lines,
            (Lines{"COM5 connected", "COM5 closed", "COM5 connected", "COM5 closed"}));
  EXPECT_EQ(states, (std::vector<PortState>{PortState::kConnected, PortState::kPaused,
                                            PortState::kConnected, PortState::kPaused}));
}

TEST_F(ConnectionTest, FailedResumeStaysPausedAndTheNextPauseTriesAgain) {
  Conn().Connect();
  Conn().TogglePause();
  port.fail_open = true;
  port.open_errno = EBUSY;
  Conn().TogglePause();
  ExpectPausedTexts();
  EXPECT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(fs.open_files, 0);
  port.fail_open = false;
  Conn().TogglePause();
  ExpectConnectedTexts();
}

TEST_F(ConnectionTest, DisconnectWhilePausedIsQuiet) {
  Conn().Connect();
  Conn().TogglePause();
  const int closes = port.closes;
  const size_t notes = journal.lines.size();
  Conn().Disconnect();  // exit while paused
  EXPECT_EQ(port.closes, closes);
  EXPECT_TRUE(view.boxes.empty());
  EXPECT_EQ(journal.lines.size(), notes);
  ExpectPausedTexts();
}

TEST_F(ConnectionTest, DisconnectLogsWhatIsAlreadyWaiting) {
  Conn().Connect();
  port.Feed("pending");  // arrived, event not yet delivered
  Conn().Disconnect();
  EXPECT_EQ(Log(), "pending");
  EXPECT_EQ(fs.open_files, 0);
  Wait(100);
  EXPECT_EQ(view.byte_count, "7");
}

TEST_F(ConnectionTest, DisconnectReadsUntilNothingIsLeft) {
  Conn().Connect();
  port.max_read = 1000;  // the real layer takes a bounded amount per read
  const std::string backlog(10000, 'b');
  port.Feed(backlog);
  Conn().Disconnect();
  EXPECT_EQ(Log(), backlog);
}

TEST_F(ConnectionTest, DisconnectWhileWaitingClosesNothing) {
  port.fail_open = true;
  Conn().Connect();
  Conn().Disconnect();
  ExpectPausedTexts();
  EXPECT_EQ(port.closes, 0);
  EXPECT_EQ(journal.lines, Lines{"waiting for COM5"});  // no "closed": nothing was open
}

TEST_F(ConnectionTest, LostDeviceIsRetriedSilentlyEveryTwoSeconds) {
  Conn().Connect();
  port.Feed("last");
  port.HangUp();
  ExpectWaitingTexts();
  EXPECT_TRUE(view.boxes.empty());
  EXPECT_EQ(fs.open_files, 0);
  EXPECT_EQ(Log(), "last");  // what came before the hang-up is kept
  EXPECT_EQ(journal.lines,
            (Lines{"COM5 connected", "COM5: device lost (hang-up)", "waiting for COM5"}));

  port.fail_open = true;
  Wait(1999);
  port.fail_open = false;
  EXPECT_EQ(port.opens, 1);  // nothing tried yet
  Wait(1);                   // 2 s after the loss
  ExpectConnectedTexts();
  EXPECT_TRUE(view.boxes.empty());
  port.Arrive(" again");
  Conn().Disconnect();
  EXPECT_EQ(Log(), "last again");
  EXPECT_EQ(states, (std::vector<PortState>{PortState::kConnected, PortState::kWaiting,
                                            PortState::kConnected, PortState::kPaused}));
}

TEST_F(ConnectionTest, ALostDeviceDropsThePartialLine) {
  settings.line_extractor = true;  // lines end in CR
  Conn().Connect();
  port.Arrive("DONE\rPARTIAL-");
  EXPECT_EQ(view.latest_line, "DONE");
  port.HangUp();
  Wait(2000);
  ExpectConnectedTexts();
  port.Arrive("REST\r");
  // Half a line and the start of another are not one line.
  EXPECT_EQ(view.latest_line, "REST");
  EXPECT_EQ(fs.files["lastline.txt"], "REST");
  EXPECT_EQ(Log(), "DONE\rPARTIAL-REST\r");  // the capture log keeps every byte
}

TEST_F(ConnectionTest, ReadErrorIsShownOncePerError) {
  Conn().Connect();
  port.read_errno = EIO;
  port.Arrive("x");
  port.Arrive("y");
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.posted_boxes, 1);  // opened after the arrival, not inside it
  EXPECT_EQ(view.boxes[0], (FakeView::Box{"Portlark", "read: Input/output error."}));
  EXPECT_EQ(journal.lines.back(), "COM5: read: Input/output error");
  ExpectConnectedTexts();  // the port stays open

  port.read_errno = 0;
  port.Arrive("z");
  EXPECT_EQ(Log(), "xyz");  // nothing was lost meanwhile
  port.read_errno = EIO;
  port.Arrive("w");
  EXPECT_EQ(view.boxes.size(), 2u);  // a new failure after a good read
  port.read_errno = EPROTO;
  port.Arrive("v");
  port.Arrive("u");
  EXPECT_EQ(view.boxes.size(), 3u);  // another error is another box
  EXPECT_EQ(view.boxes[2].text, "read: Protocol error.");
  EXPECT_EQ(view.posted_boxes, 3);
  EXPECT_EQ(journal.lines, (Lines{"COM5 connected", "COM5: read: Input/output error",
                                  "COM5: read: Input/output error", "COM5: read: Protocol error"}));
}

TEST_F(ConnectionTest, ArrivalsWhileTheErrorBoxIsOpenDoNotStackBoxes) {
  Conn().Connect();
  port.read_errno = EIO;
  view.during_box = [&] { port.Arrive("more"); };
  port.Arrive("x");
  EXPECT_EQ(view.boxes.size(), 1u);
}

TEST_F(ConnectionTest, TextsSayWhileTheCaptureLogIsNotWritten) {
  fs.fail_open.insert("capture.log");
  Conn().Connect();
  EXPECT_EQ(view.status, "COM5 connected - log not written");
  EXPECT_EQ(view.tip, "Portlark (COM5) - log not written");
  EXPECT_EQ(journal.lines.back(), "capture log capture.log: No such file or directory");
  port.Arrive("kept");

  fs.fail_open.clear();
  Wait(1999);
  EXPECT_EQ(view.status, "COM5 connected - log not written");
  Wait(1);  // the log's own retry, 2 s on
  EXPECT_EQ(view.status, "COM5 connected");
  EXPECT_EQ(view.tip, "Portlark (COM5)");
  EXPECT_EQ(Log(), "kept");

  // A full disk: the same words until the file takes bytes again.
  fs.disk_full = true;
  port.Arrive("more");
  EXPECT_EQ(view.tip, "Portlark (COM5) - log not written");
  fs.disk_full = false;
  Wait(100);
  EXPECT_EQ(view.tip, "Portlark (COM5)");
  EXPECT_EQ(Log(), "keptmore");

  // Paused and waiting texts say nothing of the log, which is not in use.
  fs.fail_open.insert("capture.log");
  Conn().TogglePause();
  Conn().TogglePause();
  EXPECT_EQ(view.tip, "Portlark (COM5) - log not written");
  port.HangUp();
  EXPECT_EQ(view.tip, "Portlark [waiting for COM5]");
}

// A hang-up while the disk is full: the bytes waiting for the log outlive
// the port and go first into the log when the device is back, before what
// it sends then.
TEST_F(ConnectionTest, BytesWaitingForTheLogOutliveAHangUp) {
  Conn().Connect();
  port.Arrive("written ");
  fs.disk_full = true;
  port.Arrive("waiting ");
  port.HangUp();
  EXPECT_EQ(Conn().state(), PortState::kWaiting);
  fs.disk_full = false;
  Wait(2000);  // the port's retry
  EXPECT_EQ(Conn().state(), PortState::kConnected);
  port.Arrive("after");
  EXPECT_EQ(Log(), "written waiting after");
  EXPECT_EQ(view.tip, "Portlark (COM5)");
}

// COMPort below 1 without a Device names nothing: said once, no box for
// nobody, no waiting for a device that cannot come.
TEST_F(ConnectionTest, NoDeviceNamedIsNotWaitedFor) {
  for (const bool attended : {true, false}) {
    SCOPED_TRACE(attended ? "attended" : "unattended");
    journal.lines.clear();
    view.boxes.clear();
    unattended = !attended;
    settings.port.device = "";
    settings.port_name = "COM-5";
    Conn().Connect();
    EXPECT_EQ(Conn().state(), PortState::kPaused);
    EXPECT_EQ(port.opens, 0);
    EXPECT_EQ(journal.lines, Lines{"COM-5 is not a serial port: nothing is recorded"});
    EXPECT_EQ(view.boxes.size(), attended ? 1u : 0u);
    EXPECT_EQ(Conn().NextDeadline(), std::nullopt);
    connection_.reset();
    recorder_.reset();
  }
}

TEST_F(ConnectionTest, WithLogDataOffNothingIsSaidOfTheLog) {
  settings.log_data = false;
  fs.fail_open.insert("capture.log");
  Conn().Connect();
  Wait(500);
  EXPECT_EQ(view.status, "COM5 connected");
  EXPECT_TRUE(fs.opened.empty());
}

}  // namespace
}  // namespace portlark
