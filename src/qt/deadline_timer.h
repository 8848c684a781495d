// The logic's deadlines on Qt's event loop.
//
// Before every sleep of the event loop (nested ones too: a message box's)
// the timer is set to the logic's earliest deadline; when it fires, the
// logic runs whatever has come due, and the next sleep sets the timer
// again. Nothing is timed: no timer at all, and an idle program sleeps until
// an event. The timer is precise (Qt's coarse timers may fire up to 5 % early
// or late, which on a 250 ms line timeout is 12 ms) and single-shot, and it is
// restarted only when the deadline moves, not on every arrival of a busy
// line.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

#include "core/deadline.h"

namespace portlark {

class DeadlineTimer final : public QObject {
 public:
  // `next`: the earliest deadline; `now`: the monotonic clock the deadlines
  // are on; `on_due`: runs what is due. Needs the thread's event dispatcher,
  // so build it after the QApplication.
  DeadlineTimer(std::function<Deadline()> next, std::function<MonoTime()> now,
                std::function<void()> on_due, QObject* parent = nullptr);

  // Sets the timer to the present deadline, if it moved.
  void Arm();

 private:
  std::function<Deadline()> next_;
  std::function<MonoTime()> now_;
  std::function<void()> on_due_;
  QTimer timer_;
  Deadline armed_for_;  // the deadline the running timer stands for
};

}  // namespace portlark
