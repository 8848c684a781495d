// The descriptors an event loop waits on beside its work: the doorbell rung
// from other threads and the signals read as data. Real eventfds, real
// signals.
#include "posix/fd.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>

#include <thread>
#include <vector>

#include "child.h"

namespace portlark {
namespace {

// Whether `fd` becomes readable within `timeout_ms`.
bool Readable(int fd, int timeout_ms) {
  struct pollfd p = {fd, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN) != 0;
}

TEST(EventFdTest, RingsAcrossThreadsAndOneDrainQuietsManyRings) {
  EventFd bell;
  ASSERT_TRUE(bell.Open().ok());
  EXPECT_FALSE(Readable(bell.fd(), 0));
  bell.Drain();  // nothing to take: returns at once

  std::thread ringer([&bell] {
    for (int i = 0; i < 1000; ++i) bell.Signal();
  });
  EXPECT_TRUE(Readable(bell.fd(), 10000));
  ringer.join();
  bell.Drain();
  EXPECT_FALSE(Readable(bell.fd(), 0));
  bell.Signal();
  EXPECT_TRUE(Readable(bell.fd(), 0));
}

TEST(EventFdTest, AFailedOpenHoldsNothingAndSaysWhy) {
  // No descriptor at all may be made in the child.
  const int code = testing::RunInChild([] {
    const struct rlimit none = {0, 0};
    if (::setrlimit(RLIMIT_NOFILE, &none) != 0) return 10;
    EventFd bell;
    const Status st = bell.Open();
    if (st.ok() || st.code() != EMFILE) return 1;
    if (st.message().find("eventfd") == std::string::npos) return 2;
    bell.Signal();  // harmless without a descriptor
    bell.Drain();
    return bell.fd() == -1 ? 0 : 3;
  });
  EXPECT_EQ(code, 0);
}

TEST(SignalFdTest, SignalsArriveAsDataAndCloseGivesThemBackUnblocked) {
  // SIGUSR1 and SIGUSR2: their default action ends the test program, so a
  // signal that slipped past the descriptor fails loudly.
  std::vector<int> got;
  {
    SignalFd signals;
    ASSERT_TRUE(signals.Open({SIGUSR1, SIGUSR2}).ok());
    EXPECT_FALSE(signals.Read().has_value());
    ::raise(SIGUSR2);
    ::raise(SIGUSR1);
    ASSERT_TRUE(Readable(signals.fd(), 10000));
    while (const std::optional<int> sig = signals.Read()) got.push_back(*sig);
    // Pending at Close: taken off, not delivered once unblocked.
    ::raise(SIGUSR1);
  }
  // Both were pending together; the kernel hands out the lower number first.
  EXPECT_EQ(got, (std::vector<int>{SIGUSR1, SIGUSR2}));
  sigset_t blocked;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  EXPECT_FALSE(sigismember(&blocked, SIGUSR1));
  EXPECT_FALSE(sigismember(&blocked, SIGUSR2));
}

}  // namespace
}  // namespace portlark
