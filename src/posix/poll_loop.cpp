#include "posix/poll_loop.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>

namespace portlark {

PollLoop::PollLoop() {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

PollLoop::~PollLoop() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (signal_fd_ >= 0) {
    ::close(signal_fd_);
    sigset_t set;
    sigemptyset(&set);
    for (int sig : signals_) sigaddset(&set, sig);
    // A signal that came after the last round would, once unblocked, take
    // its default action and end the process with it after a clean exit.
    const struct timespec now = {0, 0};
    while (::sigtimedwait(&set, nullptr, &now) > 0) {
    }
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
}

void PollLoop::SetTimer(UntilDue until_due, std::function<void()> on_due) {
  until_due_ = std::move(until_due);
  on_due_ = std::move(on_due);
}

bool PollLoop::HandleSignals(std::initializer_list<int> signals,
                             std::function<void(int)> on_signal) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : signals) sigaddset(&set, sig);
  // Blocked first: one that arrives between the two calls then waits for
  // the signalfd instead of ending the process.
  if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
  const int fd = ::signalfd(signal_fd_, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd < 0) {
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return false;
  }
  signal_fd_ = fd;
  signals_.assign(signals.begin(), signals.end());
  on_signal_ = std::move(on_signal);
  return true;
}

void PollLoop::Watch(int fd, std::function<void()> on_ready) {
  watched_fd_ = fd;
  on_ready_ = std::move(on_ready);
  ++watch_serial_;
}

void PollLoop::Unwatch() {
  watched_fd_ = -1;
  on_ready_ = nullptr;
  ++watch_serial_;
}

void PollLoop::Quit() {
  quit_ = true;
  Wake();
}

void PollLoop::Post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(posted_mutex_);
    posted_.push_back(std::move(fn));
  }
  Wake();
}

void PollLoop::Wake() {
  if (wake_fd_ < 0) return;
  const uint64_t one = 1;
  // EAGAIN: the counter is full, the loop is woken already.
  [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

void PollLoop::Run() {
  while (!quit_) {
    struct pollfd fds[3];
    nfds_t count = 0;
    const int wake_index = wake_fd_ >= 0 ? static_cast<int>(count) : -1;
    if (wake_fd_ >= 0) fds[count++] = {wake_fd_, POLLIN, 0};
    const int signal_index = signal_fd_ >= 0 ? static_cast<int>(count) : -1;
    if (signal_fd_ >= 0) fds[count++] = {signal_fd_, POLLIN, 0};
    const int watch_index = watched_fd_ >= 0 ? static_cast<int>(count) : -1;
    if (watched_fd_ >= 0) fds[count++] = {watched_fd_, POLLIN, 0};
    const uint64_t serial = watch_serial_;

    const int ready = ::poll(fds, count, NextWait());
    if (ready < 0 && errno != EINTR) {
      // Nothing poll can fail with here (EFAULT, EINVAL, ENOMEM) goes away by
      // itself; a short pause keeps a failing loop from burning the CPU.
      ::usleep(10000);
    }

    RunTimerIfDue();
    if (quit_) break;

    if (ready > 0 && watch_index >= 0 && serial == watch_serial_) {
      const short revents = fds[watch_index].revents;
      if (revents & POLLNVAL) {
        Unwatch();
      } else if (revents & (POLLIN | POLLHUP | POLLERR)) {
        // A copy: the handler may Unwatch, which destroys the function that
        // is running.
        std::function<void()> handler = on_ready_;
        if (handler) Guarded(handler);
      }
    }
    if (quit_) break;

    if (wake_index >= 0 && ready > 0 && (fds[wake_index].revents & POLLIN)) {
      uint64_t counter;
      [[maybe_unused]] ssize_t n = ::read(wake_fd_, &counter, sizeof counter);
    }
    RunPosted();
    if (quit_) break;

    if (signal_index >= 0 && ready > 0 && (fds[signal_index].revents & POLLIN)) DrainSignals();
  }
}

void PollLoop::Guarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    if (on_failure_) on_failure_(e.what());
  } catch (...) {
    if (on_failure_) on_failure_("Unknown error");
  }
}

int PollLoop::NextWait() {
  due_.reset();
  int timeout_ms = -1;
  if (until_due_) {
    if (const std::optional<std::chrono::milliseconds> wait = until_due_()) {
      due_ = Clock::now() + *wait;
      timeout_ms =
          wait->count() <= 0 ? 0 : static_cast<int>(std::min<int64_t>(wait->count(), INT_MAX));
    }
  }
  // Without an eventfd only a timeout brings posted functions to light.
  if (wake_fd_ < 0 && (timeout_ms < 0 || timeout_ms > 100)) timeout_ms = 100;
  return timeout_ms;
}

void PollLoop::RunTimerIfDue() {
  // poll sleeps at least as long as it was asked to, so a wait that ended
  // by its timeout is past the due time; one that ended early by an event
  // leaves the timer for a later round.
  if (!due_ || Clock::now() < *due_) return;
  due_.reset();
  Guarded(on_due_);
}

void PollLoop::RunPosted() {
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(posted_mutex_);
    batch.swap(posted_);
  }
  for (auto& fn : batch) {
    if (fn) Guarded(fn);
  }
}

void PollLoop::DrainSignals() {
  struct signalfd_siginfo info;
  while (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (on_signal_) Guarded([this, sig = static_cast<int>(info.ssi_signo)] { on_signal_(sig); });
    if (quit_) return;
  }
}

}  // namespace portlark
