// An exit() that Qt calls under the program: each case runs in a child
// process of its own (a death test), which must end the way Exit does, with
// exit code 0, the exit path having run on the main thread.
#include "qt/abrupt_exit_guard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "ui_support.h"

namespace portlark {
namespace {

using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;

// Says on standard error which thread it ran on, and returns `code`.
std::function<int()> ReportingExitPath(int code = 0) {
  return [main_thread = std::this_thread::get_id(), code] {
    std::fprintf(stderr, "exit path ran on the %s thread\n",
                 std::this_thread::get_id() == main_thread ? "main" : "wrong");
    return code;
  };
}

class AbruptExitTest : public ::testing::Test {
 protected:
  // The children re-run the test program from the start: fork alone would
  // copy a process whose Qt threads are gone.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(AbruptExitTest, AnExitOnTheMainThreadRunsTheExitPathThereAndEndsWithZero) {
  EXPECT_EXIT(
      {
        AbruptExitGuard guard;
        guard.SetExitPath(ReportingExitPath());
        std::exit(1);  // what the xcb plugin does from its event loop
      },
      ExitedWithCode(0), "exit path ran on the main thread");
}

// Bytes the logs could not take at the end make the code 1 here too.
TEST_F(AbruptExitTest, TheExitPathsCodeIsTheProcesssCode) {
  EXPECT_EXIT(
      {
        AbruptExitGuard guard;
        guard.SetExitPath(ReportingExitPath(1));
        std::exit(0);
      },
      ExitedWithCode(1), "exit path ran on the main thread");
}

TEST_F(AbruptExitTest, AnExitOnAnotherThreadHasTheMainThreadRunTheExitPath) {
  EXPECT_EXIT(
      {
        testing::App();
        AbruptExitGuard guard;
        guard.SetExitPath(ReportingExitPath());
        std::thread([] { std::exit(1); }).detach();  // Xlib's I/O error handler
        QCoreApplication::exec();
        std::fprintf(stderr, "the event loop ended by itself\n");
        std::_Exit(3);
      },
      ExitedWithCode(0), "exit path ran on the main thread");
}

TEST_F(AbruptExitTest, AMainThreadThatNeverComesBackDoesNotHoldTheEndForEver) {
  EXPECT_EXIT(
      {
        testing::App();
        AbruptExitGuard guard;
        guard.SetExitPath(ReportingExitPath());
        std::thread([] { std::exit(1); }).detach();
        for (;;) pause();  // stuck, say, on the dead connection
      },
      ExitedWithCode(0), Not(HasSubstr("exit path ran")));
}

TEST_F(AbruptExitTest, AfterTheGuardIsGoneAnExitIsAnOrdinaryOne) {
  EXPECT_EXIT(
      {
        {
          AbruptExitGuard guard;
          guard.SetExitPath(ReportingExitPath());
        }
        std::exit(3);
      },
      ExitedWithCode(3), Not(HasSubstr("exit path ran")));
}

}  // namespace
}  // namespace portlark
