#include "qt/qt_fd_watcher.h"

#include <QSocketNotifier>

namespace portlark {

QtFdWatcher::QtFdWatcher() = default;

QtFdWatcher::~QtFdWatcher() {
  Unwatch();
}

void QtFdWatcher::Watch(int fd, std::function<void()> on_ready) {
  Unwatch();
  on_ready_ = std::move(on_ready);
  notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QSocketNotifier* source = notifier_.get();
  QObject::connect(source, &QSocketNotifier::activated, source,
                   [this, source] { OnActivated(source); });
  // A watch started from inside on_ready stays quiet until on_ready returns.
  source->setEnabled(!dispatching_);
}

void QtFdWatcher::Unwatch() {
  if (!notifier_) return;
  // Disabling also drops an activation already queued for this round of the
  // event loop, so on_ready cannot run after this.
  notifier_->setEnabled(false);
  if (dispatching_) {
    // Unwatch from inside on_ready: the notifier is still emitting.
    notifier_.release()->deleteLater();
  } else {
    notifier_.reset();
  }
  on_ready_ = nullptr;
}

void QtFdWatcher::OnActivated(QSocketNotifier* source) {
  // The handler may open a modal box, whose nested event loop would activate
  // us again while the first call is still running. Handlers never nest: the
  // notifier sleeps until the first call returns (being level-triggered, it
  // would otherwise spin the nested loop for as long as bytes wait), and then
  // fires again for whatever is still waiting. Only then: switching a
  // notifier off and on costs the glib loop two wake-ups, on every arrival.
  if (dispatching_) {
    source->setEnabled(false);
    return;
  }
  dispatching_ = true;
  // A copy: the handler may Unwatch, which would destroy the function we are
  // running.
  std::function<void()> handler = on_ready_;
  try {
    if (handler) handler();
  } catch (...) {
    // Nothing may cross into Qt's event dispatch; the owner reports its own
    // failures as values and has nothing to say here.
  }
  dispatching_ = false;
  if (notifier_ && !notifier_->isEnabled()) notifier_->setEnabled(true);
}

}  // namespace portlark
