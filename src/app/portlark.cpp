#include "app/portlark.h"

#include <exception>

#include "app/settings.h"

namespace portlark {

Portlark::Portlark(FileSystem& fs, Clock& clock, View& view, SerialPort& port,
                   Separators separators)
    : view_(view),
      capture_(state_, fs, clock, view, separators),
      connection_(state_, port, view, capture_) {}

void Portlark::FormCreate(const StartupEnv& env) {
  try {
    FormCreateSteps(env);
  } catch (const std::exception& e) {
    view_.ShowErrorBox(kAppTitle, StandardErrorText(e.what()));
  }
}

void Portlark::FormCreateSteps(const StartupEnv& env) {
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
    if (countdown != 0) view_.ShowForm();
  });

  // The settings reader has also decoded the delimiter and worked out
  // whether the log name is dated.
  state_.NextStampTime = 0;  // the first data after start gets a header
  env.change_directory(state_.AppDir);
  connection_.Connect();
}

void Portlark::Timer1Timer() {
  // A log whose device is gone rolls over no more than a paused one: it is
  // reopened for the date of the moment the device comes back.
  capture_.Timer1Timer(view_.Pause1Checked() || connection_.Waiting());
  connection_.Timer1Timer();
}

void Portlark::AppClose() {
  connection_.Disconnect();
  state_.Exiting = true;
  view_.CloseForm();
}

void Portlark::HideOrMinimize() {
  if (view_.TrayAvailable()) {
    view_.HideForm();
  } else {
    view_.MinimizeForm();
  }
}

void Portlark::ShowHide1Click() {
  if (view_.FormVisible()) {
    HideOrMinimize();
  } else {
    view_.ShowForm();
  }
  state_.HideCountdown = 0;
}

void Portlark::Pause1Click() {
  connection_.Pause1Click();
}

void Portlark::CiaTray1DblClick() {
  view_.ShowForm();
  state_.HideCountdown = 0;
}

void Portlark::BitBtn1Click() {
  state_.HideCountdown = 0;
}

bool Portlark::FormClose() {
  if (state_.Exiting) return true;
  HideOrMinimize();
  state_.HideCountdown = 0;
  return false;
}

}  // namespace portlark
