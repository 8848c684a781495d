// The controller over fakes, built from a settings file's text and started
// as the program starts it. Shared by the tests of the controller and of the
// window's start-up countdown.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/controller.h"
#include "fakes.h"

namespace portlark::testing {

struct ControllerRig {
  explicit ControllerRig(ControllerOptions options = {}) : options(options) {}

  Controller& Make(const std::string& ini) {
    logic.emplace(
        ReadSettings(IniFile::Parse(ini, SettingsScope())), "/opt/portlark/",
        Platform{.files = fs, .clock = clock, .view = view, .port = port, .journal = journal},
        options);
    return *logic;
  }
  void Start(const std::string& ini) {
    Make(ini);
    logic->Start();
  }
  // Time passes with no event; the controller's timers run as a loop runs
  // them. Returns how often the loop woke.
  int Wait(int64_t ms) {
    const int wakeups = PassTime(
        clock, ms, [this] { return logic->NextDeadline(); }, [this] { logic->OnTimer(); });
    EXPECT_GE(wakeups, 0) << "a timer stays due after it ran";
    return wakeups;
  }
  // How far away the next deadline is; nullopt: nothing is timed.
  std::optional<int64_t> DueIn() {
    const Deadline next = logic->NextDeadline();
    if (!next) return std::nullopt;
    return (*next - clock.Monotonic()).count();
  }

  ControllerOptions options;
  FakeFileSystem fs;
  FakeClock clock;
  FakeView view;
  FakePort port;
  FakeJournal journal;
  std::optional<Controller> logic;
};

}  // namespace portlark::testing
