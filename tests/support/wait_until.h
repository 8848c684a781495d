// Waiting for something that has no event to wait on: a file appearing, a
// port accepting, a process ending, a counter reaching a value.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace portlark::testing {

// Generous: a slow or busy machine only makes a test slower, never wrong.
inline constexpr std::chrono::milliseconds kWaitTimeout = std::chrono::seconds(20);

// Polls `done` until it holds or `timeout` passes; true when it held. Between
// two polls it runs `between` (a Qt test processes its events there), or
// else sleeps a few milliseconds.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = kWaitTimeout,
                      const std::function<void()>& between = {}) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (between) {
      between();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return true;
}

}  // namespace portlark::testing
