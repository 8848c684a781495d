// The error box that a failure inside an arrival asks for: it opens from the
// event loop after the caller has returned, so that arrivals go on meanwhile.
#include <gtest/gtest.h>

#include "ui_support.h"

namespace portlark {
namespace {

using testing::App;
using testing::BoxWatcher;
using testing::WaitProcessingEvents;

TEST(PostedErrorBox, OpensOnceTheCallerHasReturnedAndLooksLikeTheStandardBox) {
  App();
  MainWindow form{true};
  BoxWatcher watcher;
  form.PostErrorBox({BoxMessage::Kind::kFailure, "Read error (71), Protocol error."});
  EXPECT_TRUE(watcher.boxes.empty());  // the caller went on at once
  ASSERT_TRUE(WaitProcessingEvents([&] { return watcher.boxes.size() == 1; }));
  const BoxWatcher::Box& box = watcher.boxes[0];
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_EQ(box.caption, "Portlark");
  EXPECT_EQ(box.text, "Read error (71), Protocol error.");
  EXPECT_EQ(box.buttons, std::vector<std::string>{"OK"});
}

}  // namespace
}  // namespace portlark
