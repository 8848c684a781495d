/*
 * Builds the program from the platform's pieces and answers the window's commands: one timer set
 * drives the hide countdown and the parts that are timed through it, and the connection hands
 * arrivals to the recorder. State changes from the connection reach the silence watch first, then
 * each line listener; silence changes reach the listeners. Exit runs once, then stops timers and
 * most commands.
 */
#include "core/controller.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace portlark {

Controller::Controller(Settings settings, std::string app_dir, const Platform& platform,
                       ControllerOptions options)
    : settings_(std::move(settings)),
      app_dir_(std::move(app_dir)),
      files_(platform.files),
      clock_(platform.clock),
      view_(platform.view),
      journal_(platform.journal),
      options_(options),
      status_(platform.view),
      hide_countdown_(platform.view, timers_),
      recorder_(settings_, platform.files, platform.clock, platform.view, status_, platform.journal,
                timers_, options_.separators, options_.value_reader),
      connection_(settings_, platform.port, platform.clock, platform.view, status_,
                  platform.journal, timers_, recorder_, options_.unattended),
      silence_(settings_, platform.clock, status_, platform.journal, timers_, recorder_) {
  // The connection calls this only when the state differs from the last one it reported, so
  // listeners never hear the same state twice in a row.
  connection_.SetStateHandler([this](PortState state) {
    silence_.OnPortState(state);
    for (LineListener* l : recorder_.listeners()) l->OnPortState(state);
  });
  silence_.SetSilenceHandler([this](bool silent) {
    for (LineListener* l : recorder_.listeners()) l->OnSilence(silent);
  });
}

void Controller::AddLineListener(LineListener* listener) {
  recorder_.AddLineListener(listener);
}

void Controller::Start() {
  try {
    view_.PlaceBottomRight();
    // "Visible": 0 starts hidden, a negative time never hides.
    const std::chrono::milliseconds shown_for = settings_.window_shown_for;
    // For example, 0 leaves the window hidden with no countdown, -5000 shows it for good, and
    // 30000 shows it and hides it 30 s later by the monotonic clock.
    if (shown_for.count() != 0) view_.ShowWindow();
    if (shown_for.count() > 0) hide_countdown_.Start(clock_.Monotonic() + shown_for);
    connection_.Connect();
  } catch (const std::exception& e) {
    view_.ShowErrorBox({BoxMessage::Kind::kFailure, StandardErrorText(e.what())});
  }
}

Deadline Controller::NextDeadline() const {
  // After Exit there is no deadline, so no timer runs again.
  if (exiting_) return std::nullopt;
  return timers_.Next();
}

void Controller::OnTimer() {
  if (exiting_) return;
  timers_.Run(clock_.Monotonic());
}

void Controller::HideCountdown::OnTimer(MonoTime now) {
  if (!Due(hide_at_, now)) return;
  // Cleared first, so the countdown fires only once.
  hide_at_.reset();
  // Without a notification area a hidden window could not be brought back,
  // so it stays shown; the countdown is spent all the same.
  if (view_.CanHideWindow()) view_.HideWindow();
}

void Controller::Exit() {
  if (exiting_) return;
  connection_.Disconnect();
  // The count of bytes that never reached the file is kept for the caller after exit.
  bytes_not_written_ = recorder_.Finish();
  for (LineListener* l : recorder_.listeners()) l->OnExit();
  // This is set before EndProgram, so a close request raised while the program ends gets true.
  exiting_ = true;
  view_.EndProgram();
}

void Controller::HideOrMinimize() {
  if (view_.CanHideWindow()) {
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
  hide_countdown_.Cancel();
}

void Controller::TogglePause() {
  if (!exiting_) connection_.TogglePause();
}

void Controller::TrayActivated() {
  view_.ShowWindow();
  hide_countdown_.Cancel();
}

void Controller::OpenMenu() {
  hide_countdown_.Cancel();
}

bool Controller::RequestClose() {
  if (exiting_) return true;
  HideOrMinimize();
  hide_countdown_.Cancel();
  return false;
}

void Controller::WriteSettingsTemplate() {
  if (exiting_) return;
  const std::string path = app_dir_ + std::string(kSettingsFileName);
  if (const Status st = files_.CreateNewFile(path, SettingsTemplate()); !st.ok()) {
    journal_.Note(st.message());
  }
}

}  // namespace portlark
