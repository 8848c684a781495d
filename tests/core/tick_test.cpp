// The 100 ms tick: hide countdown, byte counter, date rollover, line timeout,
// and the capture log written out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_rig.h"

namespace portlark::testing {
namespace {

// Fixture whose test body is itself a CaptureRig, so state, view, fs, clock, capture, Arrive and
// Tick are used unqualified; table tests build one CaptureRig per case instead.
class TickTest : public ::testing::Test, public CaptureRig {};

// A countdown of 30 hides on tick 30 and one of 1 on tick 1; 0 and -10 never hide, and without a
// tray neither does 30. A positive countdown still runs down to exactly 0, never below, tray or
// not.
TEST(TickHideTest, CountdownHidesOnlyOnReachingZeroWithATray) {
  const struct {
    int64_t countdown;
    bool tray;
    int hidden_on_tick;  // 0: never
  } cases[] = {
      {30, true, 30}, {1, true, 1}, {0, true, 0}, {-10, true, 0}, {30, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.countdown << (c.tray ? " tray" : " no tray"));
    CaptureRig rig;
    rig.state.HideCountdown = c.countdown;
    rig.view.tray_available = c.tray;
    int hidden_on = 0;
    // 100 ticks outlast the largest countdown of 30, leaving 70 in which a second hide would show
    // in view.hides.
    for (int tick = 1; tick <= 100; ++tick) {
      rig.Tick();
      if (!rig.view.visible && hidden_on == 0) hidden_on = tick;
    }
    EXPECT_EQ(hidden_on, c.hidden_on_tick);
    EXPECT_LE(rig.view.hides, 1);
    EXPECT_EQ(rig.state.HideCountdown, c.countdown > 0 ? 0 : c.countdown);
  }
}

// Zeroing the countdown after 10 of its 30 ticks stands for a command cancelling it; 100 more
// ticks must not hide.
TEST_F(TickTest, CountdownCancelledByACommandKeepsTheWindow) {
  state.HideCountdown = 30;
  Tick(10);
  state.HideCountdown = 0;
  Tick(100);
  EXPECT_TRUE(view.visible);
  EXPECT_EQ(view.hides, 0);
}

TEST_F(TickTest, Label3ShowsTheWholeCount) {
  // 4999999990 plus the 10 bytes below makes 5000000000, beyond what 32 bits hold, so the label
  // must show the 64-bit total.
  state.RxTotal = 4999999990;
  Arrive("0123456789");
  Tick();
  EXPECT_EQ(view.byte_count, "5000000000");
}

TEST_F(TickTest, TimeoutTakesTheWholeBufferOnTheTickAfterItIsReached) {
  state.LineExtractorEnabled = true;
  state.LineTimeoutMs = 250;
  Arrive("L1\rL2\r");  // L1 taken now; L2 waits with its carriage return
  ASSERT_EQ(view.latest_line, "L1");
  // Each tick adds 100 ms: after three IdleMs is 300, already past 250, yet L2 is taken only on
  // the fourth, carriage return kept, and written to lastline.txt too.
  Tick(3);
  EXPECT_EQ(view.latest_line, "L1");
  EXPECT_EQ(state.IdleMs, 300);
  Tick();
  EXPECT_EQ(view.latest_line, "L2\r");
  EXPECT_EQ(fs.files["lastline.txt"], "L2\r");
  EXPECT_EQ(state.LineBuffer, "");
  EXPECT_EQ(view.latest_line_sets, 2);

  Arrive("AB");  // a new arrival starts the count again
  Tick(3);
  EXPECT_EQ(state.LineBuffer, "AB");
  Tick();
  EXPECT_EQ(view.latest_line, "AB");
}

TEST_F(TickTest, IdleTimeSaturatesAndAnUnreachableTimeoutNeverFires) {
  state.LineExtractorEnabled = true;
  state.LineTimeoutMs = 2000000001;
  state.LineBuffer = "partial";
  // Five ticks would take 1999999800 to 2000000300; IdleMs stops at 2000000000, so 2000000001 is
  // never reached and the partial line stays.
  state.IdleMs = 1999999800;
  Tick(5);
  EXPECT_EQ(state.IdleMs, 2000000000);
  EXPECT_EQ(state.LineBuffer, "partial");
  EXPECT_EQ(view.latest_line_sets, 0);
}

TEST(TickTimeoutOffTest, IdleTimeStaysZero) {
  const struct {
    bool extractor;
    int32_t timeout;
  } cases[] = {{false, 250}, {true, 0}, {true, -100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeout);
    CaptureRig rig;
    rig.state.LineExtractorEnabled = c.extractor;
    rig.state.LineTimeoutMs = c.timeout;
    rig.Arrive("AB");
    rig.Tick(50);
    EXPECT_EQ(rig.state.IdleMs, 0);
    EXPECT_EQ(rig.state.LineBuffer, "AB");
    EXPECT_EQ(rig.view.latest_line_sets, 0);
  }
}

class RolloverTest : public TickTest {
 protected:
  RolloverTest() {
    state.LogFileTemplate = "log_%date.txt";
    state.DatedLogName = true;
    // 50 ms before midnight on 2021-07-05, so the log opened here is log_2021-07-05.txt and an
    // Advance of 100 ms crosses the date.
    clock.Set({2021, 7, 5, 23, 59, 59, 950});
    capture.OpenLog();
  }
};

TEST_F(RolloverTest, MidnightMovesTheLogAfterWhatArrivedBefore) {
  Arrive("old1 ");
  Tick();
  clock.Advance(100);  // 2021-07-06 00:00:00.050
  Arrive("old2 ");     // before the tick: still the old file
  Tick();
  Arrive("new");
  Tick();
  EXPECT_EQ(fs.files["log_2021-07-05.txt"], "old1 old2 ");
  EXPECT_EQ(fs.files["log_2021-07-06.txt"], "new");
  EXPECT_EQ(state.LogDate, DaysSinceEpoch(2021, 7, 6));
  EXPECT_EQ(fs.open_files, 1);
  Tick(10);
  EXPECT_EQ(fs.opened.size(), 2u);  // no further moves on the same date
}

// A date moving backwards also differs from LogDate, so it too opens a new file.
TEST_F(RolloverTest, ClockSetBackADayAlsoMovesTheLog) {
  clock.Set({2021, 7, 4, 12, 0, 0, 0});
  Tick();
  Arrive("back");
  Tick();
  EXPECT_EQ(fs.opened, (std::vector<std::string>{"log_2021-07-05.txt", "log_2021-07-04.txt"}));
  EXPECT_EQ(fs.files["log_2021-07-04.txt"], "back");
}

TEST_F(RolloverTest, NothingMovesWhilePausedAndResumeOpensTheNewDate) {
  capture.CloseLog();  // paused
  // One hour on it is 00:59:59.950 on 07-06, yet paused ticks open no file and leave LogDate
  // alone.
  clock.Advance(60 * 60 * 1000);
  Tick(20, /*paused=*/true);
  EXPECT_EQ(fs.opened.size(), 1u);
  EXPECT_EQ(state.LogDate, DaysSinceEpoch(2021, 7, 5));

  capture.OpenLog();  // the resume
  Tick();
  EXPECT_EQ(fs.opened, (std::vector<std::string>{"log_2021-07-05.txt", "log_2021-07-06.txt"}));
  EXPECT_TRUE(state.LogOpen);
}

// LogDate moves to 07-06 though the open fails, which is what keeps the next 20 ticks from trying
// it again.
TEST_F(RolloverTest, UnopenableNewDateIsTriedOncePerDate) {
  fs.fail_open.insert("log_2021-07-06.txt");
  clock.Advance(100);
  Tick(20);
  EXPECT_FALSE(state.LogOpen);
  EXPECT_EQ(state.LogDate, DaysSinceEpoch(2021, 7, 6));
  EXPECT_EQ(fs.opened.size(), 1u);
  EXPECT_EQ(fs.open_files, 0);
}

TEST_F(TickTest, SmallArrivalsReachTheFileOnTheNextTick) {
  capture.OpenLog();
  // Small arrivals stay out of portlark.log until a tick writes them.
  Arrive("a");
  Arrive("b");
  EXPECT_EQ(fs.files["portlark.log"], "");
  Tick();
  EXPECT_EQ(fs.files["portlark.log"], "ab");
}

}  // namespace
}  // namespace portlark::testing
