#include "core/controller.h"

#include <exception>

#include "core/settings.h"

namespace portlark {

Controller::Controller(FileSystem& fs, Clock& clock, View& view, SerialPort& port,
                       Journal& journal, ControllerOptions options)
    : view_(view),
      journal_(journal),
      options_(options),
      capture_(state_, fs, clock, view, options.separators),
      connection_(state_, port, view, capture_) {}

void Controller::Start(const StartupEnv& env) {
  try {
    StartSteps(env);
  } catch (const std::exception& e) {
    view_.ShowErrorBox(kAppTitle, StandardErrorText(e.what()));
  }
}

void Controller::StartSteps(const StartupEnv& env) {
  view_.PlaceBottomRight();
  // Qt widgets are double-buffered already.

  state_.LogDate = 0;
  state_.DatedLogName = false;
  state_.LogOpen = false;
  state_.LineBuffer.clear();
  state_.RxTotal = 0;
  state_.Exiting = false;
  state_.IdleMs = 0;

  state_.AppDir = env.resolve_app_dir();

  const IniFile ini = env.load_settings(state_.AppDir + "portlark.ini");
  // The window appears as soon as its countdown is known, before the rest is
  // read, at the place set above.
  ReadSettings(ini, state_, [this](int64_t countdown) {
    if (countdown != 0) view_.ShowWindow();
  });

  // The settings reader has also decoded the delimiter and worked out
  // whether the log name is dated.
  state_.NextStampTime = 0;  // the first data after start gets a header
  env.change_directory(state_.AppDir);
  connection_.Connect();
}

void Controller::OnTick() {
  // A log whose device is gone rolls over no more than a paused one: it is
  // reopened for the date of the moment the device comes back.
  capture_.OnTick(view_.PauseChecked() || connection_.Waiting());
  connection_.OnTick();
}

void Controller::Exit() {
  connection_.Disconnect();
  state_.Exiting = true;
  view_.CloseWindow();
}

void Controller::HideOrMinimize() {
  if (view_.TrayAvailable()) {
    view_.HideWindow();
  } else {
    view_.MinimizeWindow();
  }
}

void Controller::ToggleWindow() {
  if (view_.WindowVisible()) {
    HideOrMinimize();
  } else {
    view_.ShowWindow();
  }
  state_.HideCountdown = 0;
}

void Controller::TogglePause() {
  connection_.TogglePause();
}

void Controller::TrayActivated() {
  view_.ShowWindow();
  state_.HideCountdown = 0;
}

void Controller::OpenMenu() {
  state_.HideCountdown = 0;
}

bool Controller::RequestClose() {
  if (state_.Exiting) return true;
  HideOrMinimize();
  state_.HideCountdown = 0;
  return false;
}

}  // namespace portlark
