/*
 * Carries SIGTERM, SIGINT and SIGHUP from an async handler to the Qt event loop: the handler
 * writes the signal number into a pipe, and a socket notifier on the read end calls Drain, which
 * passes it to the callback.
 */
#include "qt/signal_glue.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace portlark {
namespace {

int g_pipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void OnSignal(int sig) {
  // write may change errno, and the interrupted code may be reading it.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  // A full pipe already holds a pending request; losing this byte is fine.
  [[maybe_unused]] ssize_t n = write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

SignalGlue::SignalGlue(std::function<void(int)> on_signal, QObject* parent)
    : QObject(parent), on_signal_(std::move(on_signal)) {
  // Non-blocking, so the handler never stalls on a full pipe and Drain's read loop ends once the
  // pipe is empty.
  if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;  // no clean exit on signals then
  notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &SignalGlue::Drain);
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : kSignals) sigaction(sig, &sa, nullptr);
}

SignalGlue::~SignalGlue() {
  // Handlers go back to default before the pipe closes, so a late signal cannot write to a closed
  // descriptor.
  for (int sig : kSignals) signal(sig, SIG_DFL);
  notifier_.reset();
  for (int& fd : g_pipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

void SignalGlue::Drain() {
  unsigned char buf[16];
  ssize_t n;
  int last = 0;
  while ((n = read(g_pipe[0], buf, sizeof buf)) > 0) last = buf[n - 1];
  if (last != 0 && on_signal_) on_signal_(last);
}

}  // namespace portlark
