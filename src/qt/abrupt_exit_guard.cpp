#include "qt/abrupt_exit_guard.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <cstdlib>

namespace portlark {
namespace {

// atexit handlers take no argument: the one guard is found here.
std::atomic<AbruptExitGuard*> g_guard{nullptr};

extern "C" void OnAbruptExit() {
  AbruptExitGuard* guard = g_guard.load();
  if (guard != nullptr) guard->OnExit();
}

}  // namespace

AbruptExitGuard::AbruptExitGuard() : main_thread_(std::this_thread::get_id()) {
  g_guard = this;
}

AbruptExitGuard::~AbruptExitGuard() {
  g_guard = nullptr;
}

void AbruptExitGuard::SetExitPath(std::function<int()> exit_path) {
  exit_path_ = std::move(exit_path);
  if (registered_) return;
  // Both or neither: one copy alone would leave the main thread's second
  // entry to Qt's handlers (see the header).
  registered_ = std::atexit(OnAbruptExit) == 0 && std::atexit(OnAbruptExit) == 0;
}

void AbruptExitGuard::RunExitPathOnce() {
  // Also when the exit path itself ends up in exit() again: it is not run
  // a second time inside the first.
  if (started_) return;
  started_ = true;
  try {
    if (exit_path_) exit_code_ = exit_path_();
  } catch (...) {
    // The process ends next; there is nobody left to tell.
  }
  {
    std::lock_guard<std::mutex> lock(done_mutex_);
    done_ = true;
  }
  done_cv_.notify_all();
}

void AbruptExitGuard::OnExit() {
  if (std::this_thread::get_id() == main_thread_) {
    RunExitPathOnce();
    ::_exit(exit_code_);
  }
  // The logic belongs to the main thread. Its event loop runs the exit path
  // as soon as it gets back to it; if it never does (stuck on the dead
  // connection), the process ends anyway once the wait is over: every byte
  // read so far is in the log already, since the log is written through.
  if (!queued_.exchange(true) && QCoreApplication::instance() != nullptr) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this] {
          RunExitPathOnce();
          ::_exit(exit_code_);
        },
        Qt::QueuedConnection);
  }
  std::unique_lock<std::mutex> lock(done_mutex_);
  done_cv_.wait_for(lock, kMainThreadWait, [this] { return done_; });
  ::_exit(done_ ? exit_code_.load() : 0);
}

}  // namespace portlark
