// The program's logic as one object, built once from the settings: the
// capture side, the connection, the window's countdown and the user's
// commands. The window and the tray only show what this object tells them
// through View and forward the user's commands to it through Commands.
//
// Nothing here counts ticks. Everything timed keeps a deadline on the
// monotonic clock and has an entry in the controller's one registry
// (core/timers.h); the event loop asks NextDeadline before it sleeps, sleeps
// until then (or until an event), and calls OnTimer when the moment has come.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/connection.h"
#include "core/date_time.h"
#include "core/deadline.h"
#include "core/file_system.h"
#include "core/journal.h"
#include "core/line_listener.h"
#include "core/reading.h"
#include "core/recorder.h"
#include "core/separators.h"
#include "core/serial_port.h"
#include "core/settings.h"
#include "core/silence_watch.h"
#include "core/status_report.h"
#include "core/timers.h"
#include "core/view.h"

namespace portlark {

// What the logic reaches outside itself; each must outlive the Controller.
struct Platform {
  FileSystem& files;
  Clock& clock;
  View& view;
  SerialPort& port;
  Journal& journal;
};

struct ControllerOptions {
  // The locale's date and time separators for the capture log's headers.
  Separators separators;
  // Nobody is there to answer a message box or to click Pause (headless, a
  // service): every failed open of the port is retried every 2 s.
  bool unattended = false;
  // Takes each line's values; not owned, must outlive the Controller. Null:
  // values are off (the line log has no value column).
  const ValueReader* value_reader = nullptr;
};

class Controller : public Commands {
 public:
  // `app_dir` is the folder of the settings file, ending in "/"; it is the
  // current directory by now.
  Controller(Settings settings, std::string app_dir, const Platform& platform,
             ControllerOptions options = {});
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // Told of every line taken and every change of the port's state; not
  // owned, and must outlive this object. Add before Start.
  void AddLineListener(LineListener* listener);

  // Once: places the window, shows it for "Visible" seconds, then opens the
  // port. A failure that escapes is shown in the standard error box; the
  // program runs on with what was set up.
  void Start();

  // When OnTimer is next needed, the earliest deadline of every entry in
  // timers(); nullopt: nothing is timed, so the event loop may sleep until
  // an event. Nothing once Exit has run.
  Deadline NextDeadline() const;
  // Runs whatever is due. Harmless when nothing is.
  void OnTimer();
  // The registry the logic's parts are timed through. A program adds its
  // own timed parts here (the service manager's watchdog), so that the
  // event loop has one place to ask; their entries must be destroyed before
  // the controller.
  Timers& timers() { return timers_; }

  // Exit: disconnect (the logs are closed, with one last attempt for what
  // waits for a full disk or a missing folder), then close the window for
  // good. Also the path of a signal and of the session's end.
  void Exit() override;
  // After Exit: the log bytes that never reached their files (each log that
  // lost some has said how many and why in the journal), and the program's
  // exit code, 1 when there were any, so that a service manager or a script
  // sees it.
  int64_t bytes_not_written() const { return bytes_not_written_; }
  int exit_code() const { return bytes_not_written_ > 0 ? 1 : 0; }
  // True once Exit has run: nothing is recorded any more.
  bool exiting() const override { return exiting_; }

  // A listener's state for the status line ("MQTT 127.0.0.1:1883:
  // Connection refused"), on the logic's thread.
  void ShowListenerStatus(const std::string& text) {
    if (!exiting_) status_.SetListener(text);
  }

  const Settings& settings() const { return settings_; }
  // Whether the connected port has gone silent, and since when.
  const SilenceWatch& silence() const { return silence_; }

  // Commands
  void ToggleWindow() override;
  void TogglePause() override;
  void TrayActivated() override;
  void OpenMenu() override;
  bool RequestClose() override;
  std::string AppDir() const override { return app_dir_; }
  void WriteSettingsTemplate() override;

 private:
  // Hides the window, or minimises it where there is no tray to bring it back.
  void HideOrMinimize();

  // The window hides itself "Visible" seconds after the start, unless a
  // command took over meanwhile.
  class HideCountdown final : public Timed {
   public:
    HideCountdown(View& view, Timers& timers) : view_(view), timer_(timers, *this) {}
    void Start(MonoTime at) { hide_at_ = at; }
    void Cancel() { hide_at_.reset(); }
    Deadline NextDeadline() const override { return hide_at_; }
    void OnTimer(MonoTime now) override;

   private:
    View& view_;
    Deadline hide_at_;
    Timers::Entry timer_;
  };

  const Settings settings_;
  const std::string app_dir_;
  FileSystem& files_;
  Clock& clock_;
  View& view_;
  Journal& journal_;
  const ControllerOptions options_;
  StatusReporter status_;
  Timers timers_;  // before every part that has an entry in it
  HideCountdown hide_countdown_;
  Recorder recorder_;
  Connection connection_;
  // After the connection: a port opened by its timer is watched from then.
  SilenceWatch silence_;
  bool exiting_ = false;
  int64_t bytes_not_written_ = 0;
};

}  // namespace portlark
