#include "core/controller.h"

#include <exception>

namespace portlark {

Controller::Controller(FileSystem& fs, Clock& clock, View& view, SerialPort& port, Journal& journal,
                       ControllerOptions options)
    : fs_(fs), clock_(clock), view_(view), port_(port), journal_(journal), options_(options) {}

// The connection goes first: it refers to the recorder.
Controller::~Controller() {
  connection_.reset();
  recorder_.reset();
  made_listener_.reset();
}

void Controller::Start(const StartupEnv& env) {
  try {
    StartSteps(env);
  } catch (const std::exception& e) {
    view_.ShowErrorBox(kAppTitle, StandardErrorText(e.what()));
  }
}

void Controller::StartSteps(const StartupEnv& env) {
  view_.PlaceBottomRight();
  app_dir_ = env.resolve_app_dir();

  const IniFile ini = env.load_settings(app_dir_ + std::string(kSettingsFileName));
  std::vector<std::string> warnings;
  settings_ = ReadSettings(ini, &warnings);
  for (const std::string& w : warnings) journal_.Note(w);

  if (listener_factory_) {
    made_listener_ = listener_factory_(settings_, app_dir_);
    if (made_listener_) listeners_.push_back(made_listener_.get());
  }

  hide_countdown_ = settings_.window_shown_for / kTick;
  if (hide_countdown_ != 0) view_.ShowWindow();

  recorder_ =
      std::make_unique<Recorder>(settings_, fs_, clock_, view_, journal_, options_.separators);
  for (LineListener* l : listeners_) recorder_->AddLineListener(l);
  connection_ = std::make_unique<Connection>(settings_, port_, view_, journal_, *recorder_,
                                             options_.unattended);
  connection_->SetStateHandler([this](PortState state) {
    for (LineListener* l : listeners_) l->OnPortState(state);
  });

  env.change_directory(app_dir_);
  connection_->Connect();
}

void Controller::OnTick() {
  if (hide_countdown_ > 0) {
    --hide_countdown_;
    // Without a notification area a hidden window could not be brought back,
    // so it stays shown; the countdown still runs out and is spent.
    if (hide_countdown_ == 0 && view_.TrayAvailable()) view_.HideWindow();
  }
  if (exiting_ || !recorder_ || !connection_) return;
  recorder_->OnTick();
  connection_->OnTick();
}

// Every tick costs the machine a wake-up; a logger left beside a quiet
// instrument for weeks need not wake ten times a second for nothing. Every
// count kept in ticks (line timeout, retries, countdown) runs only while the
// tick keeps its full pace, and the log's moved-or-deleted check is still
// made twice a second.
std::chrono::milliseconds Controller::TickInterval() const {
  if (hide_countdown_ > 0 || exiting_ || !recorder_ || !connection_) return kTick;
  if (connection_->state() == PortState::kWaiting || !recorder_->Quiet()) return kTick;
  // A dated log moves to the new date's file on a tick: the last moments of
  // the day keep the full pace, so that the first bytes after midnight do not
  // go to the old day's file while a slow tick is still to come.
  constexpr int64_t kDayMs = 24 * 3600 * 1000;
  if (kDayMs - MillisecondOfDay(clock_.Now()) <= (kQuietTick + kTick).count()) return kTick;
  return kQuietTick;
}

void Controller::Exit() {
  if (exiting_) return;
  if (connection_) connection_->Disconnect();
  for (LineListener* l : listeners_) l->OnExit();
  exiting_ = true;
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
  hide_countdown_ = 0;
}

void Controller::TogglePause() {
  if (connection_ && !exiting_) connection_->TogglePause();
}

void Controller::TrayActivated() {
  view_.ShowWindow();
  hide_countdown_ = 0;
}

void Controller::OpenMenu() {
  hide_countdown_ = 0;
}

bool Controller::RequestClose() {
  if (exiting_) return true;
  HideOrMinimize();
  hide_countdown_ = 0;
  return false;
}

}  // namespace portlark
