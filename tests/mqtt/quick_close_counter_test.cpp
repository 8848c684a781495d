// When a broker that keeps closing sessions right after accepting them is
// said, and when it is said to be fine again: the rule on plain moments of
// the monotonic clock, without a broker or any waiting.
#include "mqtt/quick_close_counter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace portlark {
namespace {

using Say = QuickCloseCounter::Say;

// One thing that happens to a session, at `at` ms on the monotonic clock.
struct Event {
  enum Kind { kConnected, kClosedByBroker, kEndedOtherwise, kAttemptFailed, kCheckLasts } kind;
  int at;
};

// What each end and each check gives: for an end, what is said of it
// ("reason", "run" or "nothing"); for a check, whether "connected" is said
// again ("connected" or "-").
std::vector<std::string> Play(const std::vector<Event>& events) {
  QuickCloseCounter counter;
  std::vector<std::string> said;
  for (const Event& e : events) {
    const MonoTime at{e.at};
    switch (e.kind) {
      case Event::kConnected:
        counter.Connected(at);
        break;
      case Event::kClosedByBroker:
      case Event::kEndedOtherwise:
        switch (counter.SessionEnded(e.kind == Event::kClosedByBroker, at)) {
          case Say::kReason:
            said.push_back("reason");
            break;
          case Say::kRun:
            said.push_back("run");
            break;
          case Say::kNothing:
            said.push_back("nothing");
            break;
        }
        break;
      case Event::kAttemptFailed:
        counter.AttemptFailed();
        break;
      case Event::kCheckLasts:
        said.push_back(counter.SessionLasts(at) ? "connected" : "-");
        break;
    }
  }
  return said;
}

TEST(QuickCloseCounter, SaysARunOfQuickClosesOnceAndALastingSessionAgain) {
  constexpr int kQuick = static_cast<int>(QuickCloseCounter::kQuickClose.count());
  static_assert(QuickCloseCounter::kQuickClosesToReport == 2);
  using E = Event;
  const struct {
    const char* name;
    std::vector<Event> events;
    std::vector<std::string> said;
  } cases[] = {
      {"the second quick close says the run, later ones nothing",
       {{E::kConnected, 0},
        {E::kClosedByBroker, 10},
        {E::kConnected, 100},
        {E::kClosedByBroker, 110},
        {E::kConnected, 200},
        {E::kClosedByBroker, 200 + kQuick - 1}},
       {"reason", "run", "nothing"}},
      {"a session lasting kQuickClose ends the run, and is said once",
       {{E::kConnected, 0},
        {E::kClosedByBroker, 10},
        {E::kConnected, 100},
        {E::kClosedByBroker, 110},
        {E::kConnected, 200},
        {E::kCheckLasts, 200 + kQuick - 1},
        {E::kCheckLasts, 200 + kQuick},
        {E::kCheckLasts, 200 + 2 * kQuick},
        {E::kClosedByBroker, 200 + 2 * kQuick + 1}},
       {"reason", "run", "-", "connected", "-", "reason"}},
      {"a session that lasted breaks the run before it is said",
       {{E::kConnected, 0},
        {E::kClosedByBroker, 10},
        {E::kConnected, 100},
        {E::kClosedByBroker, 100 + kQuick},
        {E::kConnected, 20000},
        {E::kClosedByBroker, 20010}},
       {"reason", "reason", "reason"}},
      {"an end the broker did not choose breaks the run",
       {{E::kConnected, 0},
        {E::kClosedByBroker, 10},
        {E::kConnected, 100},
        {E::kEndedOtherwise, 110},
        {E::kConnected, 200},
        {E::kClosedByBroker, 210}},
       {"reason", "reason", "reason"}},
      {"no check says anything while no run was said",
       {{E::kConnected, 0},
        {E::kClosedByBroker, 10},
        {E::kConnected, 100},
        {E::kCheckLasts, 100 + 10 * kQuick}},
       {"reason", "-"}},
      {"a failed attempt ends a run that was said",
       {{E::kConnected, 0},
        {E::kClosedByBroker, 10},
        {E::kConnected, 100},
        {E::kClosedByBroker, 110},
        {E::kAttemptFailed, 150},
        {E::kConnected, 200},
        {E::kClosedByBroker, 210}},
       {"reason", "run", "reason"}},
      {"but not one on its way to being said",
       {{E::kConnected, 0},
        {E::kClosedByBroker, 10},
        {E::kAttemptFailed, 50},
        {E::kConnected, 100},
        {E::kClosedByBroker, 110}},
       {"reason", "run"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Play(c.events), c.said);
  }
}

}  // namespace
}  // namespace portlark
