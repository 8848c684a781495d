// The silence alarm through the controller, on the fake clock: a connected
// port that receives nothing for SilenceTimeout is said to be silent once,
// its next byte ends that once, and a change of the port's state ends it
// quietly. The clock starts at 14:05:09.042.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "controller_rig.h"

namespace portlark {
namespace {

using testing::ControllerRig;

using Lines = std::vector<std::string>;

// Records what a listener is told of the port.
class PortListener : public LineListener {
 public:
  // Lines are ignored, so `heard` holds only port states and silence changes, in the order they
  // were told.
  void OnLine(const Line&) override {}
  void OnPortState(PortState state) override {
    // Any state other than connected or waiting is recorded as "paused".
    heard.push_back(state == PortState::kConnected ? "connected"
                    : state == PortState::kWaiting ? "waiting"
                                                   : "paused");
  }
  void OnSilence(bool silent) override { heard.push_back(silent ? "silent" : "receiving"); }
  Lines heard;
};

// Builds the controller from a hidden, non-logging setup on /dev/pts/1, with each case's keys
// appended inside the [General] section.
struct SilenceRig : ControllerRig {
  void Start(const std::string& keys) {
    // The listener is added before Start, so its first entry is the connect that Start reports.
    Make("[General]\nVisible=0\nDevice=/dev/pts/1\nLogData=0\n" + keys).AddLineListener(&listener);
    logic->Start();
  }
  // The byte, and the loop's turn after it.
  void Arrive(const std::string& bytes) {
    port.Arrive(bytes);
    // Wait(0) gives the loop its turn on the arrival without moving the clock.
    Wait(0);
  }
  PortListener listener;
};

// The 300 s matches the SilenceTimeout=300 most cases use.
constexpr const char* kSilent = "/dev/pts/1: nothing received for 300 s";

TEST(SilenceTest, SaidOnceAfterTheTimeoutEndedOnceByTheNextByteQuietlyByAChangeOfState) {
  struct Case {
    const char* what;
    const char* keys;
    std::function<void(SilenceRig&)> run;
    Lines journal;  // after "/dev/pts/1 connected"
    Lines heard;    // after "connected"
    std::string status;
    std::string tip;
  };
  // Each case runs on a fresh rig. Its journal and heard lists are checked after the leading
  // connect entry that every case shares.
  const Case cases[] = {
      {"off by default: nothing is even timed",
       "",
       [](SilenceRig& r) {
         // With no SilenceTimeout there is no deadline, so even a week of waiting (604800000 ms)
         // reports nothing.
         EXPECT_EQ(r.DueIn(), std::nullopt);
         r.Wait(7 * 24 * 3600 * 1000LL);
       },
       {},
       {},
       "/dev/pts/1 connected",
       "Portlark (/dev/pts/1)"},
      {"exactly at the timeout from the connect, and once",
       "SilenceTimeout=300",
       [](SilenceRig& r) {
         // The first deadline is 300 s after the connect, at the clock's start.
         EXPECT_EQ(r.DueIn(), 300000);
         r.Wait(299999);
         EXPECT_EQ(r.journal.lines.size(), 1u) << "said a millisecond early";
         EXPECT_EQ(r.logic->silence().silent_since(), std::nullopt);
         r.Wait(1);
         // silent_since is the connect time, now minus 300000 ms, which is why the status shows
         // 14:05.
         EXPECT_EQ(r.logic->silence().silent_since(), r.clock.Monotonic() - MonoTime(300000));
         // Wait returns the number of wake-ups, and none come in a day once silent.
         EXPECT_EQ(r.Wait(24 * 3600 * 1000), 0);  // silent: nothing to wake for until a byte
       },
       {kSilent},
       {"silent"},
       "/dev/pts/1 connected - silent since 14:05",
       "Portlark (/dev/pts/1) - silent since 14:05"},
      {"from the last byte",
       "SilenceTimeout=300",
       [](SilenceRig& r) {
         // 600000 ms after 14:05:09 is 14:15:09, so the byte ends 600 s of silence.
         r.Wait(600000);  // silent since the connect
         r.Arrive("x");   // at 14:15:09
         r.Wait(299999);
         EXPECT_EQ(r.view.status, "/dev/pts/1 connected");
         // This millisecond completes 300 s after the byte, so the new silence dates from 14:15.
         r.Wait(1);
       },
       {kSilent, "/dev/pts/1: receiving again after 600 s", kSilent},
       {"silent", "receiving", "silent"},
       "/dev/pts/1 connected - silent since 14:15",
       "Portlark (/dev/pts/1) - silent since 14:15"},
      {"the next byte ends it, once",
       "SilenceTimeout=300",
       [](SilenceRig& r) {
         r.Wait(412000);
         r.Arrive("x");
         // A second byte adds no second "receiving".
         r.Arrive("y");
         EXPECT_EQ(r.logic->silence().silent_since(), std::nullopt);
         // 299000 ms stays short of the 300000 ms timeout, so no new silence is said.
         r.Wait(299000);
       },
       {kSilent, "/dev/pts/1: receiving again after 412 s"},
       {"silent", "receiving"},
       "/dev/pts/1 connected",
       "Portlark (/dev/pts/1)"},
      {"a pause ends it without a word, and the watch starts again at the resume",
       "SilenceTimeout=300",
       [](SilenceRig& r) {
         r.Wait(400000);
         // The pause clears the silence with "closed" and "paused" but no "receiving".
         r.logic->TogglePause();
         EXPECT_EQ(r.logic->silence().silent_since(), std::nullopt);
         // While paused there is no deadline, so an hour passes with no wake-up.
         EXPECT_EQ(r.Wait(3600000), 0);
         // 14:05:09 plus 400 s plus 3600 s gives 15:11:49. The resume reconnects and restarts the
         // 300 s watch.
         r.logic->TogglePause();  // 15:11:49
         r.Wait(300000);
       },
       {kSilent, "/dev/pts/1 closed", "/dev/pts/1 connected", kSilent},
       {"silent", "paused", "connected", "silent"},
       "/dev/pts/1 connected - silent since 15:11",
       "Portlark (/dev/pts/1) - silent since 15:11"},
      {"a lost device ends it without a word",
       "SilenceTimeout=300",
       [](SilenceRig& r) {
         r.Wait(300000);
         // Reopening fails from now on, so the port stays waiting and the status reads
         // disconnected.
         r.port.fail_open = true;
         r.port.HangUp();
         r.Wait(3600000);
       },
       {kSilent, "/dev/pts/1: device lost (hang-up)", "waiting for /dev/pts/1"},
       {"silent", "waiting"},
       "/dev/pts/1 disconnected",
       "Portlark [waiting for /dev/pts/1]"},
      {"data flowing never sets it off, and wakes it once per timeout",
       "SilenceTimeout=300",
       [](SilenceRig& r) {
         int wakeups = 0;
         for (int second = 0; second < 3600; ++second) {
           // A byte every second must not move the deadline. Wake-ups stay at most one per
           // timeout, 3600 / 300 = 12 in the hour.
           const Deadline before = r.logic->NextDeadline();
           r.port.Arrive("x");
           EXPECT_EQ(r.logic->NextDeadline(), before) << "an arrival moved the deadline";
           wakeups += r.Wait(1000);
         }
         EXPECT_LE(wakeups, 3600 / 300);
       },
       {},
       {},
       "/dev/pts/1 connected",
       "Portlark (/dev/pts/1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SilenceRig r;
    // The added newline ends the keys line. Empty keys add only a blank line.
    r.Start(std::string(c.keys) + "\n");
    c.run(r);
    Lines journal = {"/dev/pts/1 connected"};
    journal.insert(journal.end(), c.journal.begin(), c.journal.end());
    EXPECT_EQ(r.journal.lines, journal);
    Lines heard = {"connected"};
    heard.insert(heard.end(), c.heard.begin(), c.heard.end());
    EXPECT_EQ(r.listener.heard, heard);
    EXPECT_EQ(r.view.status, c.status);
    EXPECT_EQ(r.view.tip, c.tip);
  }
}

// The time shown is the last byte's, also when the silence began the day
// before.
TEST(SilenceTest, TheTimeShownIsTheLastBytesAcrossMidnight) {
  SilenceRig r;
  // Connecting at 23:58:30, the silence is said 120 s later at 00:00:30, yet the status keeps the
  // connect's 23:58.
  r.clock.Set({2021, 3, 1, 23, 58, 30, 0});
  r.Start("SilenceTimeout=120\n");
  r.Wait(120000);
  EXPECT_EQ(r.view.status, "/dev/pts/1 connected - silent since 23:58");
}

}  // namespace
}  // namespace portlark
