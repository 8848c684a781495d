// The window hides itself after "Visible" seconds, counted in 100 ms ticks,
// only where a tray can bring it back, and never once a command took over.
#include <gtest/gtest.h>

#include <string>

#include "core/controller.h"
#include "fakes.h"

namespace portlark::testing {
namespace {

struct HideRig {
  explicit HideRig(const std::string& visible, bool tray = true) {
    view.tray_available = tray;
    const std::string ini =
        "[General]\r\nDevice=/dev/portlark-test-none\r\nVisible=" + visible + "\r\n";
    logic.Start(StartupEnv{
        .resolve_app_dir = [] { return std::string("/opt/portlark/"); },
        .load_settings = [ini](const std::string&) { return IniFile::Parse(ini); },
        .change_directory = [](const std::string&) {},
    });
  }
  // The tick on which the window was hidden; 0: not within `ticks`.
  int HiddenOn(int ticks) {
    for (int tick = 1; tick <= ticks; ++tick) {
      logic.OnTick();
      if (view.hides > 0) return tick;
    }
    return 0;
  }

  FakeFileSystem fs;
  FakeClock clock;
  FakeView view;
  FakePort port;
  FakeJournal journal;
  Controller logic{fs, clock, view, port, journal};
};

TEST(HideCountdownTest, HidesOnlyOnReachingZeroWithATray) {
  const struct {
    const char* visible;
    bool tray;
    bool shown;
    int hidden_on_tick;  // 0: never
  } cases[] = {
      {"3", true, true, 30}, {"1", true, true, 10}, {"0", true, false, 0},
      {"-1", true, true, 0}, {"3", false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.visible << (c.tray ? " tray" : " no tray"));
    HideRig rig(c.visible, c.tray);
    EXPECT_EQ(rig.view.visible, c.shown);
    EXPECT_EQ(rig.HiddenOn(200), c.hidden_on_tick);
    EXPECT_LE(rig.view.hides, 1);
    EXPECT_EQ(rig.view.minimizes, 0);
  }
}

TEST(HideCountdownTest, CountdownCancelledByACommandKeepsTheWindow) {
  HideRig rig("3");
  for (int i = 0; i < 10; ++i) rig.logic.OnTick();
  rig.logic.OpenMenu();
  EXPECT_EQ(rig.HiddenOn(100), 0);
  EXPECT_TRUE(rig.view.visible);
}

}  // namespace
}  // namespace portlark::testing
