// A Capture wired to fakes, with the start values a default settings file
// gives, for the capture tests.
#pragma once

#include <string>
#include <string_view>

#include "core/capture.h"
#include "fakes.h"

namespace portlark::testing {

struct CaptureRig {
  CaptureRig() {
    state.LogFileTemplate = "portlark.log";
    state.OutputFileName = "lastline.txt";
    state.LineDelimiterBytes = "\r";
    state.LogDataEnabled = true;
    view.visible = true;
  }

  void Arrive(std::string_view chunk) { capture.OnData(chunk); }
  void Tick(int n = 1, bool paused = false) {
    for (int i = 0; i < n; ++i) capture.OnTick(paused);
  }
  // What the default log holds once everything buffered has been written.
  std::string LogBytes(const std::string& name = "portlark.log") {
    capture.FlushLog();
    const auto it = fs.files.find(name);
    return it == fs.files.end() ? std::string() : it->second;
  }

  FakeFileSystem fs;  // before the state: an open log's fake file refers to it
  LoggerState state;
  FakeClock clock;
  FakeView view;
  Capture capture{state, fs, clock, view};
};

}  // namespace portlark::testing
