// AbruptExitGuard: an exit() that Qt calls under us becomes the Exit path.
//
// When the X server goes away (the session ends with Portlark still running,
// the server crashes), Qt's xcb platform plugin ends the process itself: its
// event reader thread sees the connection break and wakes the main thread,
// whose next round of the event loop finds the connection in error, prints
// "The X11 connection broke" and calls exit(1). Xlib's I/O error handler,
// which Qt also installs, does the same from whatever thread made the
// failing Xlib call. None of Portlark's own paths would run: the device would
// be dropped with bytes still unread in it, and the exit code would report a
// failure although nothing went wrong with the recording.
//
// The guard registers an atexit handler once the program is built. Handlers
// run in the thread that called exit(), before the static objects are
// destroyed and before the process ends:
//   - on the main thread (the usual case), the handler runs the exit path
//     there and then: the window is detached from the display first (its
//     calls would only go to a dead connection, and a failing Xlib call
//     could call exit() a second time), then the logic's Exit reads what is
//     still waiting in the device, closes the port and the log;
//   - on any other thread, the logic must not be touched from there. The
//     handler queues the exit path on the main thread's event loop and
//     waits for it, for a bounded time, since the main thread may itself be
//     stuck on the dead connection.
// Either way the process then ends with _exit and the exit path's code (0,
// or 1 when the logs could not take every byte), without the rest of the
// exit handlers: Qt's would tear down objects other threads may still use.
//
// glibc lets two threads that call exit() at once run the handlers side by
// side, each taking the next one from the list. The handler is registered twice, one
// after the other, so that the main thread, exiting while another thread
// waits in the first copy, still lands in the second instead of running
// Qt's handlers past it.
//
// A normal end (main returns) reaches the handler after the guard is gone,
// and the handler then does nothing. Only one guard may exist at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace portlark {

class AbruptExitGuard final {
 public:
  // Takes the main thread to be the one that builds the guard.
  AbruptExitGuard();
  // Disarms: exit() from here on is an ordinary end.
  ~AbruptExitGuard();
  AbruptExitGuard(const AbruptExitGuard&) = delete;
  AbruptExitGuard& operator=(const AbruptExitGuard&) = delete;

  // What the handler runs on the main thread before the process ends; set it
  // once everything it names exists (the first call also registers the
  // handler, after Qt's own, so that it runs before them), and set it back
  // to nothing before those objects go. The exit path returns the exit
  // code. Without an exit path the handler only ends the process with code 0.
  void SetExitPath(std::function<int()> exit_path);

  // How long a thread other than the main one waits for the exit path.
  static constexpr std::chrono::seconds kMainThreadWait{5};

  // The handler's work, for tests: ends the process.
  [[noreturn]] void OnExit();

 private:
  void RunExitPathOnce();

  const std::thread::id main_thread_;
  std::function<int()> exit_path_;  // read and written on the main thread only
  bool registered_ = false;
  bool started_ = false;  // the exit path has begun; main thread only
  std::atomic<bool> queued_{false};
  std::mutex done_mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;              // guarded by done_mutex_
  std::atomic<int> exit_code_{0};  // what the exit path returned
};

}  // namespace portlark
