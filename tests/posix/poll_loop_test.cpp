// The headless program's event loop: the watch, the timer, posts from other
// threads, signals. Real descriptors (pipes) and real signals.
#include "posix/poll_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace portlark {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// A pipe whose read end the loop watches.
struct Pipe {
  Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  void Put(const std::string& s) {
    EXPECT_EQ(write(fds[1], s.data(), s.size()), ssize_t(s.size()));
  }
  std::string Take(size_t most) {
    std::string out(most, '\0');
    const ssize_t n = read(fds[0], out.data(), most);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }
  void CloseWriter() {
    close(fds[1]);
    fds[1] = -1;
  }
  int reader() const { return fds[0]; }
  int fds[2] = {-1, -1};
};

// Ends Run after `timeout` whatever happens, so that a broken loop fails the
// test instead of hanging it.
void Deadline(PollLoop& loop, std::chrono::milliseconds timeout, bool* expired) {
  const SteadyClock::time_point end = SteadyClock::now() + timeout;
  loop.SetTimer(
      [end] {
        return std::optional(
            std::chrono::ceil<std::chrono::milliseconds>(end - SteadyClock::now()));
      },
      [&loop, expired] {
        *expired = true;
        loop.Quit();
      });
}

// A timer due every `every`, counting from when it was last asked.
PollLoop::UntilDue Every(std::chrono::milliseconds every) {
  return [every] { return std::optional(every); };
}

TEST(PollLoopTest, TheWatchIsLevelTriggeredUntilEverythingIsRead) {
  PollLoop loop;
  Pipe pipe;
  pipe.Put("abcdef");
  std::string got;
  int calls = 0;
  // Two bytes per call: the handler runs again for as long as bytes wait.
  loop.Watch(pipe.reader(), [&] {
    ++calls;
    got += pipe.Take(2);
    if (got == "abcdef") loop.Post([&] { loop.Quit(); });
  });
  bool expired = false;
  Deadline(loop, 20s, &expired);
  loop.Run();
  EXPECT_FALSE(expired);
  EXPECT_EQ(got, "abcdef");
  EXPECT_EQ(calls, 3);
}

TEST(PollLoopTest, AHangUpIsReportedAndUnwatchInsideTheHandlerStopsIt) {
  PollLoop loop;
  Pipe pipe;
  pipe.CloseWriter();  // the device went away: no byte, only the hang-up
  int calls = 0;
  loop.Watch(pipe.reader(), [&] {
    ++calls;
    loop.Unwatch();  // destroys the function that is running
  });
  // A hung-up descriptor stays ready: if the watch went on, the calls would
  // count up for as long as the loop runs.
  int timers = 0;
  loop.SetTimer(Every(10ms), [&] {
    if (++timers == 5) loop.Quit();
  });
  loop.Run();
  EXPECT_EQ(calls, 1);
}

TEST(PollLoopTest, AWatchReplacedInTheSameRoundIsNotRunWithTheOldResult) {
  PollLoop loop;
  Pipe ready, quiet;
  ready.Put("x");
  std::vector<std::string> calls;
  // The timer runs first in its round and moves the watch to a descriptor
  // with nothing to read; poll's answer for the old one must not reach it.
  loop.Watch(ready.reader(), [&] { calls.push_back("old"); });
  loop.SetTimer(Every(1ms), [&] {
    loop.Watch(quiet.reader(), [&] { calls.push_back("new"); });
    loop.SetTimer(Every(50ms), [&] { loop.Quit(); });
  });
  loop.Run();
  for (const auto& c : calls) EXPECT_EQ(c, "old") << "the quiet pipe's handler ran";
}

// The timer runs once its time has passed, never before, and a timer whose
// handler took long (a long arrival) runs once, late, without a burst of
// catching up.
TEST(PollLoopTest, TheTimerRunsWhenItsTimeHasComeAndOnceWhenLate) {
  PollLoop loop;
  const SteadyClock::time_point start = SteadyClock::now();
  SteadyClock::time_point due = start + 30ms;
  std::vector<SteadyClock::time_point> runs;
  loop.SetTimer(
      [&] {
        return std::optional(
            std::chrono::ceil<std::chrono::milliseconds>(due - SteadyClock::now()));
      },
      [&] {
        runs.push_back(SteadyClock::now());
        if (runs.size() == 1) {
          std::this_thread::sleep_for(100ms);  // the next is due meanwhile
          due += 30ms;
        } else {
          loop.Quit();
        }
      });
  loop.Run();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_GE(runs[0], start + 30ms);
  EXPECT_GE(runs[1], runs[0] + 100ms);
}

// How long to wait is asked before every sleep: a deadline brought closer
// takes effect at once, not after the long wait set before; and with
// nothing timed the loop sleeps until an event.
TEST(PollLoopTest, ADeadlineBroughtCloserTakesEffectBeforeTheNextWait) {
  PollLoop loop;
  std::optional<std::chrono::milliseconds> until;  // nothing timed at first
  int asked = 0;
  int runs = 0;
  loop.SetTimer(
      [&] {
        ++asked;
        return until;
      },
      [&] {
        if (++runs == 3) loop.Quit();
      });
  std::promise<void> done;
  std::thread other([&loop, &until, finished = done.get_future()] {
    loop.Post([&until] { until = 10ms; });
    // Without the new deadline the loop would sleep for ever.
    if (finished.wait_for(30s) == std::future_status::timeout) loop.Quit();
  });
  loop.Run();
  done.set_value();
  other.join();
  EXPECT_EQ(runs, 3);
  EXPECT_GE(asked, 4);  // before the first wait and before each of at least three
}

TEST(PollLoopTest, PostsFromOtherThreadsWakeTheLoopAndRunInOrderOnItsThread) {
  PollLoop loop;  // no timer: only a post can wake it
  const auto loop_thread = std::this_thread::get_id();
  constexpr int kThreads = 4, kPosts = 500;
  std::map<int, std::vector<int>> seen;
  int off_thread = 0, done = 0;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPosts; ++i) {
        loop.Post([&, t, i] {
          if (std::this_thread::get_id() != loop_thread) ++off_thread;
          seen[t].push_back(i);
          if (++done == kThreads * kPosts) loop.Quit();
        });
      }
    });
  }
  loop.Run();
  for (auto& p : posters) p.join();
  EXPECT_EQ(off_thread, 0);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), size_t(kPosts)) << t;
    for (int i = 0; i < kPosts; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

TEST(PollLoopTest, QuitFromAnotherThreadOrBeforeRunEndsIt) {
  {
    PollLoop loop;  // no timer: nothing but Quit can end Run
    std::thread quitter;
    loop.Post([&] { quitter = std::thread([&] { loop.Quit(); }); });
    loop.Run();  // returns, or the test times out
    quitter.join();
  }
  PollLoop loop;
  loop.Quit();
  loop.Run();
}

TEST(PollLoopTest, SignalsReachTheHandlerOnTheLoopsThread) {
  // SIGUSR1 and SIGUSR2: their default action would end the test program,
  // so a signal that slipped past the loop fails loudly.
  std::vector<int> got;
  {
    PollLoop loop;
    ASSERT_TRUE(loop.HandleSignals({SIGUSR1, SIGUSR2}, [&](int sig) {
      got.push_back(sig);
      if (got.size() == 2) loop.Quit();
    }));
    kill(getpid(), SIGUSR1);  // before Run: waits for the loop
    loop.Post([] { kill(getpid(), SIGUSR2); });
    loop.Run();
    // Arrives after the last round; the loop's end must swallow it rather
    // than let the default action end the process.
    kill(getpid(), SIGUSR1);
  }
  EXPECT_EQ(got, (std::vector<int>{SIGUSR1, SIGUSR2}));
  // And the signals have their default disposition back, unblocked.
  sigset_t blocked;
  pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  EXPECT_FALSE(sigismember(&blocked, SIGUSR1));
}

TEST(PollLoopTest, AnExceptionFromAHandlerIsReportedAndTheLoopRunsOn) {
  PollLoop loop;
  std::vector<std::string> failures;
  loop.SetFailureHandler([&](const char* what) { failures.push_back(what); });
  loop.Post([] { throw std::runtime_error("Out of memory"); });
  loop.Post([] { throw 42; });
  loop.Post([&] { loop.Quit(); });
  loop.Run();
  EXPECT_EQ(failures, (std::vector<std::string>{"Out of memory", "Unknown error"}));
}

}  // namespace
}  // namespace portlark
