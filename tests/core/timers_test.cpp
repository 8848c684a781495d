#include "core/timers.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace portlark {
namespace {

using std::chrono::milliseconds;

// A timed part whose deadline and action a test sets.
class Part final : public Timed {
 public:
  Part(Timers& timers, std::string name, std::string& runs)
      : name_(std::move(name)), runs_(runs), entry_(timers, *this) {}
  Deadline NextDeadline() const override { return due; }
  void OnTimer(MonoTime now) override {
    runs_ += name_;
    if (action) action(now);
  }

  Deadline due;
  std::function<void(MonoTime)> action;

 private:
  std::string name_;
  std::string& runs_;
  Timers::Entry entry_;
};

// The loop sleeps until the earliest deadline of whatever exists now, and a
// part leaves the loop's sleep with its life.
TEST(TimersTest, NextIsTheEarliestDeadlineOfThePartsThatExist) {
  Timers timers;
  std::string runs;
  EXPECT_EQ(timers.Next(), std::nullopt);
  Part idle(timers, "i", runs);
  EXPECT_EQ(timers.Next(), std::nullopt);
  auto soon = std::make_unique<Part>(timers, "s", runs);
  soon->due = milliseconds(50);
  Part later(timers, "l", runs);
  later.due = milliseconds(80);
  EXPECT_EQ(timers.Next(), milliseconds(50));
  soon.reset();
  EXPECT_EQ(timers.Next(), milliseconds(80));
}

// Every part runs on every wake-up, in the order the parts were made, so a
// part made after its children sees what their timers did. A part destroyed
// by an earlier one's timer is not run; one made during a run waits for the
// next run.
TEST(TimersTest, RunsEveryPartInOrderAndSurvivesPartsMadeOrDestroyedOnTheWay) {
  Timers timers;
  std::string runs;
  Part first(timers, "a", runs);
  auto victim = std::make_unique<Part>(timers, "b", runs);
  Part last(timers, "c", runs);
  std::unique_ptr<Part> newcomer;
  first.action = [&](MonoTime) {
    victim.reset();
    if (!newcomer) newcomer = std::make_unique<Part>(timers, "n", runs);
  };
  timers.Run(milliseconds(0));
  EXPECT_EQ(runs, "ac");
  runs.clear();
  timers.Run(milliseconds(1));
  EXPECT_EQ(runs, "acn");
  newcomer->due = milliseconds(7);
  EXPECT_EQ(timers.Next(), milliseconds(7));
}

}  // namespace
}  // namespace portlark
