// QtFdWatcher on the real Qt event loop, watching a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <string>

#include "qt/qt_fd_watcher.h"
#include "ui_support.h"

namespace portlark {
namespace {

using testing::App;
using testing::WaitProcessingEvents;

// A handler that opens a modal box runs a nested event loop while the byte
// that woke it still waits: the watch must not call it again from inside,
// and must wake it again once it has returned.
TEST(QtFdWatcher, ANestedLoopNeverReentersTheHandlerAndTheWatchGoesOnAfter) {
  App();
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  QtFdWatcher watcher;
  int calls = 0, depth = 0, deepest = 0;
  std::string got;
  watcher.Watch(fds[0], [&] {
    ++calls;
    deepest = std::max(deepest, ++depth);
    if (calls == 1) {
      QEventLoop nested;
      QTimer::singleShot(300, &nested, &QEventLoop::quit);
      nested.exec();
    }
    char c;
    while (::read(fds[0], &c, 1) == 1) got += c;
    --depth;
  });

  ASSERT_EQ(::write(fds[1], "a", 1), 1);
  ASSERT_TRUE(WaitProcessingEvents([&] { return got == "a" && depth == 0; }));
  EXPECT_EQ(deepest, 1);
  EXPECT_EQ(calls, 1);

  ASSERT_EQ(::write(fds[1], "b", 1), 1);
  ASSERT_TRUE(WaitProcessingEvents([&] { return got == "ab"; }));
  EXPECT_EQ(deepest, 1);

  watcher.Unwatch();
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace portlark
