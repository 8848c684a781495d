// PollLoop: the headless program's event loop, on poll(2), with no toolkit.
//
// The rule of this thread: it waits on nothing but poll(). Every handler it
// runs (the port's arrivals, the timers, what was posted, the signals) makes
// only calls that cannot block, or calls on non-blocking descriptors: no
// socket send that may wait (the service manager's notifications drop or
// merge instead), no open of a name that may be a FIFO (the file system's
// door opens non-blocking and refuses what is not a regular file), no disk
// sync (the syncer's thread), no network (the MQTT thread), no lock held
// across anything slow (Post's queue is held for a push or a swap). A peer
// that never reads costs a message and one line said, never a byte of the
// recording.
//
// How it works
// ------------
// One thread (the one that calls Run) does everything: it waits in poll()
// on at most three descriptors (the doorbell of Post and Quit, the
// signals, the watched descriptor) and runs, in each round,
//
//   1. the timer, when it is due: before every wait the loop asks how long
//      it may sleep (nothing timed: until a descriptor, a post or a signal
//      wakes it), and once that time has passed it runs the timer's handler,
//      which does whatever has come due. There is no fixed tick: an idle
//      loop sleeps until something is due, and a late round (the loop was
//      busy) runs the handler once, late;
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
// Constructor  creates the eventfd; when that fails, Post still queues, and
//              the loop looks at the queue at least every 100 ms.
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
#include <optional>
#include <vector>

#include "core/fd_watcher.h"
#include "posix/fd.h"

namespace portlark {

class PollLoop final : public FdWatcher {
 public:
  PollLoop();
  ~PollLoop() override;
  PollLoop(const PollLoop&) = delete;
  PollLoop& operator=(const PollLoop&) = delete;

  // The timer: `until_due` is asked before every wait and says how long the
  // loop may sleep (nullopt: nothing is timed); `on_due` runs in the first
  // round that begins once that time has passed.
  using UntilDue = std::function<std::optional<std::chrono::milliseconds>()>;
  void SetTimer(UntilDue until_due, std::function<void()> on_due);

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
  // How long the next wait may last, in poll's terms (-1: for ever), and
  // when the timer is due on the loop's clock.
  int NextWait();
  void RunTimerIfDue();
  void RunPosted();
  void DrainSignals();
  void Guarded(const std::function<void()>& fn);

  using Clock = std::chrono::steady_clock;

  std::atomic<bool> quit_{false};
  std::function<void(const char*)> on_failure_;

  int watched_fd_ = -1;
  std::function<void()> on_ready_;
  uint64_t watch_serial_ = 0;  // changes with every Watch and Unwatch

  UntilDue until_due_;
  std::function<void()> on_due_;
  std::optional<Clock::time_point> due_;  // the present wait's end, when timed

  EventFd wake_;  // rung by Post and Quit
  std::mutex posted_mutex_;
  std::vector<std::function<void()>> posted_;  // guarded by posted_mutex_

  SignalFd signals_;
  std::function<void(int)> on_signal_;
};

}  // namespace portlark
