// Connecting, pausing, resuming and losing the device, driven through fakes.
#include "core/connection.h"

#include <gtest/gtest.h>

#include "fakes.h"

namespace portlark {
namespace {

using testing::FakeClock;
using testing::FakeFileSystem;
using testing::FakePort;
using testing::FakeView;

TEST(PortSettingsMapping, DataBitsStopBitsAndParity) {
  struct Case {
    int32_t value;
    int expected;
  };
  for (const Case c :
       {Case{8, 8}, {0, 8}, {3, 8}, {9, 8}, {-1, 8}, {4, 4}, {5, 5}, {6, 6}, {7, 7}}) {
    LoggerState s;
    s.DataBits = c.value;
    EXPECT_EQ(Connection::SettingsFor(s).data_bits, c.expected) << c.value;
  }
  for (const auto& [value, expected] :
       std::vector<std::pair<int32_t, StopBits>>{{15, StopBits::kOneAndHalf},
                                                 {2, StopBits::kTwo},
                                                 {1, StopBits::kOne},
                                                 {0, StopBits::kOne},
                                                 {3, StopBits::kOne},
                                                 {5, StopBits::kOne}}) {
    LoggerState s;
    s.StopBits = value;
    EXPECT_EQ(Connection::SettingsFor(s).stop_bits, expected) << value;
  }
  for (const auto& [name, expected] :
       std::vector<std::pair<std::string, Parity>>{{"Even", Parity::kEven},
                                                   {"EVEN", Parity::kEven},
                                                   {"E", Parity::kEven},
                                                   {"even", Parity::kNone},
                                                   {"Odd", Parity::kOdd},
                                                   {"Mark", Parity::kMark},
                                                   {"Space", Parity::kSpace},
                                                   {"None", Parity::kNone},
                                                   {"N", Parity::kNone},
                                                   {"X", Parity::kNone},
                                                   {"", Parity::kNone}}) {
    LoggerState s;
    s.ParityName = name;
    EXPECT_EQ(Connection::SettingsFor(s).parity, expected) << '"' << name << '"';
  }
}

TEST(PortSettingsMapping, DeviceNaming) {
  LoggerState s;
  s.BaudRate = 57600;
  s.XonXoffEnabled = true;
  s.PortNumber = 1;
  EXPECT_EQ(Connection::SettingsFor(s).device, "/dev/ttyS0");
  s.PortNumber = 12;
  EXPECT_EQ(Connection::SettingsFor(s).device, "/dev/ttyS11");
  s.PortNumber = 0;
  EXPECT_EQ(Connection::SettingsFor(s).device, "");  // names no device: the open fails
  s.PortNumber = -2147483647 - 1;
  EXPECT_EQ(Connection::SettingsFor(s).device, "");
  s.Device = "/dev/ttyUSB0";
  s.PortNumber = 3;
  const PortSettings p = Connection::SettingsFor(s);
  EXPECT_EQ(p.device, "/dev/ttyUSB0");
  EXPECT_EQ(p.baud_rate, 57600);
  EXPECT_TRUE(p.xon_xoff);
}

class ConnectionTest : public ::testing::Test {
 protected:
  ConnectionTest() {
    state.PortNumber = 5;
    state.LogDataEnabled = true;
    state.LogFileTemplate = "capture.log";
  }
  std::string Log() { return fs.files["capture.log"]; }
  void Tick() {
    capture.OnTick(view.PauseChecked() || connection.Waiting());
    connection.OnTick();
  }

  FakeFileSystem fs;  // outlives the state, which may hold an open log
  LoggerState state;
  FakeClock clock;
  FakeView view;
  FakePort port;
  Capture capture{state, fs, clock, view};
  Connection connection{state, port, view, capture};
};

TEST_F(ConnectionTest, StartSucceeds) {
  EXPECT_TRUE(connection.Connect());
  EXPECT_TRUE(port.IsOpen());
  EXPECT_FALSE(view.PauseChecked());
  EXPECT_EQ(view.status, "COM5 connected");
  EXPECT_EQ(view.tip, "Portlark (COM5)");
  EXPECT_TRUE(state.LogOpen);
  EXPECT_TRUE(view.boxes.empty());
  EXPECT_EQ(port.last_settings.device, "/dev/ttyS4");
}

TEST_F(ConnectionTest, StartFailsWithOneMessageAndPauses) {
  port.fail_open = true;
  state.PortNumber = 7;
  EXPECT_FALSE(connection.Connect());
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0], (FakeView::Box{"Error", "Cannot open the serial port (COM7)"}));
  EXPECT_TRUE(view.PauseChecked());
  EXPECT_EQ(view.status, "COM7 disconnected");
  EXPECT_EQ(view.tip, "Portlark [paused]");
  EXPECT_FALSE(state.LogOpen);
  EXPECT_TRUE(fs.opened.empty());
}

TEST_F(ConnectionTest, DeviceTextStandsForThePortNumber) {
  state.Device = "/dev/ttyUSB0";
  port.fail_open = true;
  connection.Connect();
  EXPECT_EQ(view.boxes.at(0).text, "Cannot open the serial port (/dev/ttyUSB0)");
  EXPECT_EQ(view.status, "/dev/ttyUSB0 disconnected");
  port.fail_open = false;
  connection.TogglePause();
  EXPECT_EQ(view.status, "/dev/ttyUSB0 connected");
  EXPECT_EQ(view.tip, "Portlark (/dev/ttyUSB0)");
}

TEST_F(ConnectionTest, PauseAndResume) {
  connection.Connect();
  port.Arrive("one");
  connection.TogglePause();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_TRUE(view.PauseChecked());
  EXPECT_EQ(view.status, "COM5 disconnected");
  EXPECT_EQ(view.tip, "Portlark [paused]");
  EXPECT_FALSE(state.LogOpen);
  EXPECT_EQ(Log(), "one");

  connection.TogglePause();  // resume
  EXPECT_TRUE(port.IsOpen());
  EXPECT_FALSE(view.PauseChecked());
  EXPECT_EQ(view.status, "COM5 connected");
  EXPECT_EQ(view.tip, "Portlark (COM5)");
  EXPECT_TRUE(state.LogOpen);
  port.Arrive("two");
  connection.Disconnect();
  EXPECT_EQ(Log(), "onetwo");  // the same file, continued
}

TEST_F(ConnectionTest, FailedResumeStaysPausedAndTheNextPauseTriesAgain) {
  connection.Connect();
  connection.TogglePause();
  port.fail_open = true;
  connection.TogglePause();
  EXPECT_TRUE(view.PauseChecked());
  EXPECT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.tip, "Portlark [paused]");
  EXPECT_FALSE(state.LogOpen);
  port.fail_open = false;
  connection.TogglePause();
  EXPECT_TRUE(port.IsOpen());
  EXPECT_FALSE(view.PauseChecked());
}

TEST_F(ConnectionTest, DisconnectWhilePausedIsQuiet) {
  connection.Connect();
  connection.TogglePause();
  const int closes = port.closes;
  connection.Disconnect();  // exit while paused
  EXPECT_EQ(port.closes, closes);
  EXPECT_TRUE(view.boxes.empty());
  EXPECT_TRUE(view.PauseChecked());
  EXPECT_EQ(view.status, "COM5 disconnected");
  EXPECT_EQ(view.tip, "Portlark [paused]");
}

TEST_F(ConnectionTest, DisconnectLogsWhatIsAlreadyWaiting) {
  connection.Connect();
  port.Feed("pending");  // arrived, event not yet delivered
  connection.Disconnect();
  EXPECT_EQ(Log(), "pending");
  EXPECT_EQ(state.RxTotal, 7);
  EXPECT_EQ(fs.open_files, 0);
}

TEST_F(ConnectionTest, DisconnectReadsUntilNothingIsLeft) {
  connection.Connect();
  port.max_read = 1000;  // the real layer takes a bounded amount per read
  const std::string backlog(10000, 'b');
  port.Feed(backlog);
  connection.Disconnect();
  EXPECT_EQ(Log(), backlog);
}

TEST_F(ConnectionTest, LostDeviceIsRetriedSilentlyEveryTwoSeconds) {
  connection.Connect();
  port.Feed("last");
  port.HangUp();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_TRUE(view.boxes.empty());
  EXPECT_FALSE(view.PauseChecked());
  EXPECT_EQ(view.status, "COM5 disconnected");
  EXPECT_EQ(view.tip, "Portlark [waiting for COM5]");
  EXPECT_FALSE(state.LogOpen);
  EXPECT_EQ(Log(), "last");  // what came before the hang-up is kept

  port.fail_open = true;
  const int opens = port.opens;
  for (int i = 0; i < 19; ++i) Tick();
  port.fail_open = false;
  EXPECT_EQ(port.opens, opens);  // nothing tried yet
  Tick();                        // 2 s after the loss
  EXPECT_TRUE(port.IsOpen());
  EXPECT_TRUE(view.boxes.empty());
  EXPECT_EQ(view.status, "COM5 connected");
  EXPECT_EQ(view.tip, "Portlark (COM5)");
  EXPECT_TRUE(state.LogOpen);
  port.Arrive(" again");
  connection.Disconnect();
  EXPECT_EQ(Log(), "last again");
}

TEST_F(ConnectionTest, FailedRetriesStayQuietAndPauseEndsThem) {
  connection.Connect();
  port.HangUp();
  port.fail_open = true;
  for (int i = 0; i < 200; ++i) Tick();
  EXPECT_TRUE(view.boxes.empty());
  EXPECT_TRUE(connection.Waiting());
  EXPECT_EQ(view.tip, "Portlark [waiting for COM5]");

  connection.TogglePause();  // "Pause" while waiting: the ordinary paused state
  EXPECT_FALSE(connection.Waiting());
  EXPECT_TRUE(view.PauseChecked());
  EXPECT_EQ(view.tip, "Portlark [paused]");
  port.fail_open = false;
  const int opens = port.opens;
  for (int i = 0; i < 100; ++i) Tick();
  EXPECT_EQ(port.opens, opens);
  connection.TogglePause();
  EXPECT_TRUE(port.IsOpen());
}

TEST_F(ConnectionTest, ReadErrorIsShownOncePerError) {
  connection.Connect();
  port.read_errno = 5;
  port.Arrive("x");
  port.Arrive("y");
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.posted_boxes, 1);  // opened after the arrival, not inside it
  EXPECT_EQ(view.boxes[0].caption, "Portlark");
  EXPECT_EQ(view.boxes[0].text.back(), '.');
  EXPECT_TRUE(port.IsOpen());  // the port stays open
  port.read_errno = 0;
  port.Arrive("z");
  EXPECT_EQ(state.RxTotal, 3);
  port.read_errno = 5;
  port.Arrive("w");
  EXPECT_EQ(view.boxes.size(), 2u);  // a new failure after a good read
}

TEST_F(ConnectionTest, ArrivalsWhileTheErrorBoxIsOpenDoNotStackBoxes) {
  connection.Connect();
  port.read_errno = 5;
  view.during_box = [&] { port.Arrive("more"); };
  port.Arrive("x");
  EXPECT_EQ(view.boxes.size(), 1u);
}

}  // namespace
}  // namespace portlark
