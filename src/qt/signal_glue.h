// Turns SIGTERM, SIGINT and SIGHUP into a call on the Qt main thread.
//
// A signal handler may do almost nothing safely, least of all call Qt. The
// handler only writes the signal's number into a pipe (the self-pipe trick);
// a QSocketNotifier on the pipe's other end then runs the callback from the
// event loop, where the normal exit path can write out and close the log.
//
// Not a signalfd, as the headless loop has: a signalfd needs the signals
// blocked in every thread, and a blocked mask is inherited across exec by
// every program the tray program starts (the editor of "Settings...", the
// PDF viewer of "Help...", through Qt's process launching, which does not
// reset it), which could then not be ended by SIGTERM, SIGINT or SIGHUP.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace portlark {

class SignalGlue final : public QObject {
 public:
  // Installs the handlers. Only one instance may exist at a time.
  explicit SignalGlue(std::function<void(int signal)> on_signal, QObject* parent = nullptr);
  ~SignalGlue() override;
  SignalGlue(const SignalGlue&) = delete;
  SignalGlue& operator=(const SignalGlue&) = delete;

 private:
  void Drain();

  std::function<void(int)> on_signal_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace portlark
