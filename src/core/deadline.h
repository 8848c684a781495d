// Time as deadlines on the monotonic clock. Everything Portlark times (a
// line's timeout, a retry, the window's countdown, the date's change) keeps
// the moment it is next due and answers "when do you next need me?"; the
// event loop sleeps until the earliest answer, which the one registry of
// timed parts gives (core/timers.h). Nothing counts ticks, so a
// timeout is exact to the millisecond whatever else is timed, and an idle
// program wakes only for what is really due. One thing is due even then:
// each open log looks at its name once a second (append_log.h), so that a
// log rotated away or deleted is reopened at its name; that look is a stat,
// not an inotify watch, so that it works the same on every file system
// (network ones included).
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

namespace portlark {

// A moment on the monotonic clock (Clock::Monotonic), in milliseconds.
using MonoTime = std::chrono::milliseconds;

// When something is next due; nullopt: nothing is timed.
using Deadline = std::optional<MonoTime>;

inline Deadline Earliest(const Deadline& a, const Deadline& b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

inline bool Due(const Deadline& d, MonoTime now) {
  return d && now >= *d;
}

// The first whole second of the monotonic clock after `now`. Checks that
// only need to run about once a second are put there, so that several of
// them share one wake-up instead of each waking the program on its own.
inline MonoTime NextWholeSecond(MonoTime now) {
  constexpr MonoTime kSecond{1000};
  return (now / kSecond + 1) * kSecond;
}

}  // namespace portlark
