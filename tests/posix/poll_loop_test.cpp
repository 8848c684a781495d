// The headless program's event loop: the watch, the tick, posts from other
// threads, signals. Real descriptors (pipes) and real signals.
#include "posix/poll_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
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
  loop.SetTick(timeout, [&loop, expired] {
    *expired = true;
    loop.Quit();
  });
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
  int ticks = 0;
  loop.SetTick(10ms, [&] {
    if (++ticks == 5) loop.Quit();
  });
  loop.Run();
  EXPECT_EQ(calls, 1);
}

TEST(PollLoopTest, AWatchReplacedInTheSameRoundIsNotRunWithTheOldResult) {
  PollLoop loop;
  Pipe ready, quiet;
  ready.Put("x");
  std::vector<std::string> calls;
  // The tick runs first in its round and moves the watch to a descriptor
  // with nothing to read; poll's answer for the old one must not reach it.
  loop.Watch(ready.reader(), [&] { calls.push_back("old"); });
  loop.SetTick(1ms, [&] {
    loop.Watch(quiet.reader(), [&] { calls.push_back("new"); });
    loop.SetTick(50ms, [&] { loop.Quit(); });
  });
  loop.Run();
  for (const auto& c : calls) EXPECT_EQ(c, "old") << "the quiet pipe's handler ran";
}

TEST(PollLoopTest, ALateTickRunsOnceAndTheRhythmGoesOnFromThere) {
  PollLoop loop;
  std::vector<SteadyClock::time_point> ticks;
  loop.SetTick(100ms, [&] {
    ticks.push_back(SteadyClock::now());
    // The second tick holds the loop for more than three intervals.
    if (ticks.size() == 2) std::this_thread::sleep_for(350ms);
    if (ticks.size() == 4) loop.Quit();
  });
  loop.Run();
  ASSERT_EQ(ticks.size(), 4u);
  // A timer that caught up would fire the missed ticks back to back; this
  // one lets at least an interval pass after the late tick.
  EXPECT_GE(ticks[3] - ticks[2], 90ms);
  EXPECT_GE(ticks[2] - ticks[1], 350ms);
}

// The interval is asked for before every wait: a shorter one takes effect
// at once, not after the long wait that was set before.
TEST(PollLoopTest, ANewIntervalRestartsTheRhythmBeforeTheNextWait) {
  PollLoop loop;
  std::chrono::milliseconds interval = 1h;
  int asked = 0;
  int ticks = 0;
  loop.SetTick(
      [&] {
        ++asked;
        return interval;
      },
      [&] {
        if (++ticks == 3) loop.Quit();
      });
  std::promise<void> done;
  std::thread other([&loop, &interval, finished = done.get_future()] {
    loop.Post([&interval] { interval = 10ms; });
    // Without the new interval the loop would wait an hour.
    if (finished.wait_for(30s) == std::future_status::timeout) loop.Quit();
  });
  loop.Run();
  done.set_value();
  other.join();
  EXPECT_EQ(ticks, 3);
  EXPECT_GE(asked, 4);  // at SetTick and before each of at least three waits
}

TEST(PollLoopTest, PostsFromOtherThreadsWakeTheLoopAndRunInOrderOnItsThread) {
  PollLoop loop;  // no tick: only a post can wake it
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
    PollLoop loop;  // no tick: nothing but Quit can end Run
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
