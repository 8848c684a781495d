#include "qt/deadline_timer.h"

#include <QAbstractEventDispatcher>
#include <algorithm>
#include <climits>

namespace portlark {

DeadlineTimer::DeadlineTimer(std::function<Deadline()> next, std::function<MonoTime()> now,
                             std::function<void()> on_due, QObject* parent)
    : QObject(parent), next_(std::move(next)), now_(std::move(now)), on_due_(std::move(on_due)) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] {
    armed_for_.reset();
    on_due_();
  });
  connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
          &DeadlineTimer::Arm);
  Arm();
}

void DeadlineTimer::Arm() {
  const Deadline next = next_();
  if (next == armed_for_ && (timer_.isActive() || !next)) return;
  armed_for_ = next;
  if (!next) {
    timer_.stop();
    return;
  }
  // The deadlines and the wait are whole milliseconds of the same clock, and
  // a precise timer never fires before its interval is over: when it fires,
  // the deadline has come. A deadline weeks away is set as far as the timer
  // reaches; it then fires early, finds nothing due, and is set again.
  const int64_t wait = std::clamp<int64_t>((*next - now_()).count(), 0, INT_MAX);
  timer_.start(static_cast<int>(wait));
}

}  // namespace portlark
