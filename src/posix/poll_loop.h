// PollLoop: the headless program's event loop, on poll(2), with no toolkit.
//
// How it works
// ------------
// One thread (the one that calls Run) does everything: it waits in poll()
// on at most four descriptors and runs, in each round,
//
//   1. the tick, when it is due: a steady rhythm of `interval`, counted the
//      way QTimer counts, so a tick that comes late (the loop was busy) runs
//      once, late, and the rhythm goes on from then: no burst of catch-up
//      ticks after a long arrival. The interval may be asked for anew before
//      every wait; a change restarts the rhythm, as QTimer::setInterval does;
//   2. the watched descriptor's handler (FdWatcher), when poll saw it
//      readable, hung up or in error. Level-triggered: it runs again in the
//      next round for as long as the descriptor stays ready. Handlers never
//      nest (nothing here runs a loop inside a handler), and a watch stopped
//      or replaced during the round is not run with the old round's result;
//   3. the functions handed over by Post, in the order they were posted;
//   4. the signal handler, for each signal taken through a signalfd.
//
// Post is the one call that may come from another thread: it queues the
// function under a mutex and wakes poll() through an eventfd. Quit may come
// from anywhere too; Run returns once the round it is in is over.
//
// Signals: HandleSignals blocks the signals in the calling thread and reads
// them from a signalfd, so a signal never interrupts the program in the
// middle of a write. Threads started after it inherit the block, so the
// signals reach the loop whichever thread they were sent to; call it before
// any other thread starts. The destructor takes pending signals off and
// unblocks them again.
//
// Contracts
// ---------
// Constructor  creates the eventfd; when that fails, Post still queues, but
//              only the tick (at most `interval` later) runs what was posted.
// Run          runs rounds until Quit; returns at once when Quit came before.
// Watch        level-triggered readiness of `fd` (POLLIN, POLLHUP, POLLERR)
//              runs on_ready; replaces the watch there was. A descriptor the
//              kernel calls invalid (POLLNVAL: closed while watched) ends the
//              watch instead, or the loop would spin on it.
// Unwatch      on_ready does not run after it returns, also when called
//              from inside on_ready.
// Post         thread-safe; the function runs on the loop's thread. Functions
//              still queued when the loop is destroyed are dropped unrun.
//              The loop must outlive every thread that may post.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "core/fd_watcher.h"

namespace portlark {

class PollLoop final : public FdWatcher {
 public:
  PollLoop();
  ~PollLoop() override;
  PollLoop(const PollLoop&) = delete;
  PollLoop& operator=(const PollLoop&) = delete;

  // The tick: `on_tick` every `interval`, from the first round of Run on.
  void SetTick(std::chrono::milliseconds interval, std::function<void()> on_tick);
  // The same with an interval that may change: `interval` is asked before
  // every wait, and a new answer starts the rhythm again from then.
  void SetTick(std::function<std::chrono::milliseconds()> interval, std::function<void()> on_tick);

  // Takes `signals` away from their default action and runs `on_signal` on
  // the loop's thread for each that arrives. Returns false when the
  // signalfd cannot be made (the signals then keep their default action).
  bool HandleSignals(std::initializer_list<int> signals, std::function<void(int)> on_signal);

  // What to do with an exception that escapes a handler: nothing may leave
  // the loop, and the next round runs as usual. Unset, it is dropped.
  void SetFailureHandler(std::function<void(const char* what)> on_failure) {
    on_failure_ = std::move(on_failure);
  }

  // Runs rounds until Quit.
  void Run();
  void Quit();

  // Runs `fn` on the loop's thread. Safe from any thread.
  void Post(std::function<void()> fn);

  // FdWatcher
  void Watch(int fd, std::function<void()> on_ready) override;
  void Unwatch() override;

 private:
  void RunTickIfDue();
  void RunPosted();
  void DrainSignals();
  void Wake();
  void Guarded(const std::function<void()>& fn);

  using Clock = std::chrono::steady_clock;

  std::atomic<bool> quit_{false};
  std::function<void(const char*)> on_failure_;

  int watched_fd_ = -1;
  std::function<void()> on_ready_;
  uint64_t watch_serial_ = 0;  // changes with every Watch and Unwatch

  std::chrono::milliseconds tick_interval_{0};
  std::function<std::chrono::milliseconds()> tick_interval_source_;
  std::function<void()> on_tick_;
  Clock::time_point next_tick_{};

  int wake_fd_ = -1;  // eventfd
  std::mutex posted_mutex_;
  std::vector<std::function<void()>> posted_;  // guarded by posted_mutex_

  int signal_fd_ = -1;
  std::vector<int> signals_;
  std::function<void(int)> on_signal_;
};

}  // namespace portlark
