// FdWatcher on the Qt main loop, through a read QSocketNotifier.
//
// Both of Qt's Unix dispatchers (the poll() one and the glib one) activate a
// read notifier on POLLHUP and POLLERR as well as on POLLIN, so a hang-up is
// reported even when no byte comes. A hung-up descriptor stays ready, so the
// watch must be stopped (Unwatch) once the loss has been seen, and before the
// descriptor is closed: a notifier left on a closed descriptor is polled as
// POLLNVAL, or worse, on whatever file next gets the same number.
//
// The Qt main thread is the logic's thread in the tray program, as the poll
// loop's thread is headless (posix/poll_loop.h), and the same rule holds for
// everything the window, the tray and the readings window run on it: no call
// that can block but the port's read, which is non-blocking too. What may
// wait (reading the line log back, the broker, the disk's sync) runs on a
// thread of its own and hands its result over with a queued call.
#pragma once

#include <functional>
#include <memory>

#include "core/fd_watcher.h"

class QSocketNotifier;

namespace portlark {

class QtFdWatcher final : public FdWatcher {
 public:
  QtFdWatcher();
  ~QtFdWatcher() override;
  QtFdWatcher(const QtFdWatcher&) = delete;
  QtFdWatcher& operator=(const QtFdWatcher&) = delete;

  void Watch(int fd, std::function<void()> on_ready) override;
  void Unwatch() override;

 private:
  void OnActivated(QSocketNotifier* source);

  std::unique_ptr<QSocketNotifier> notifier_;
  std::function<void()> on_ready_;
  bool dispatching_ = false;  // on_ready_ is running
};

}  // namespace portlark
