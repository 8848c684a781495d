#include "posix/poll_loop.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>
#include <optional>

namespace portlark {

PollLoop::PollLoop() {
  // A loop without its doorbell still runs: it then looks at the posted
  // functions at least every 100 ms (the header's contract), so a failure
  // here needs no handling.
  wake_.Open();
}

PollLoop::~PollLoop() = default;

void PollLoop::SetTimer(UntilDue until_due, std::function<void()> on_due) {
  until_due_ = std::move(until_due);
  on_due_ = std::move(on_due);
}

bool PollLoop::HandleSignals(std::initializer_list<int> signals,
                             std::function<void(int)> on_signal) {
  if (!signals_.Open(signals).ok()) return false;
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
  wake_.Signal();
}

void PollLoop::Post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(posted_mutex_);
    posted_.push_back(std::move(fn));
  }
  wake_.Signal();
}

void PollLoop::Run() {
  while (!quit_) {
    struct pollfd fds[3];
    nfds_t count = 0;
    const int wake_index = wake_.fd() >= 0 ? static_cast<int>(count) : -1;
    if (wake_.fd() >= 0) fds[count++] = {wake_.fd(), POLLIN, 0};
    const int signal_index = signals_.fd() >= 0 ? static_cast<int>(count) : -1;
    if (signals_.fd() >= 0) fds[count++] = {signals_.fd(), POLLIN, 0};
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

    if (wake_index >= 0 && ready > 0 && (fds[wake_index].revents & POLLIN)) wake_.Drain();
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
  if (wake_.fd() < 0 && (timeout_ms < 0 || timeout_ms > 100)) timeout_ms = 100;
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
  while (const std::optional<int> sig = signals_.Read()) {
    if (on_signal_) Guarded([this, sig = *sig] { on_signal_(sig); });
    if (quit_) return;
  }
}

}  // namespace portlark
