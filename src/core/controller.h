// The program's logic as one object: the state, the capture side, the
// connection, start-up, the tick and the user's commands. The window and the
// tray only show what this object tells them through View and forward the
// user's commands to it through Commands.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/connection.h"
#include "core/date_time.h"
#include "core/file_system.h"
#include "core/ini_file.h"
#include "core/journal.h"
#include "core/line_listener.h"
#include "core/recorder.h"
#include "core/separators.h"
#include "core/serial_port.h"
#include "core/settings.h"
#include "core/status_report.h"
#include "core/view.h"

namespace portlark {

// What start-up needs of the system besides files and the clock.
struct StartupEnv {
  // The folder that holds the settings file, ending in "/".
  std::function<std::string()> resolve_app_dir;
  // The settings file; empty when it is missing or unreadable.
  std::function<IniFile(const std::string& path)> load_settings;
  // Makes `dir` the current directory; a failure is ignored.
  std::function<void(const std::string& dir)> change_directory;
};

struct ControllerOptions {
  // The locale's date and time separators for the capture log's headers.
  Separators separators;
  // Nobody is there to answer a message box or to click Pause (headless, a
  // service): every failed open of the port is retried every 2 s.
  bool unattended = false;
};

class Controller : public Commands {
 public:
  Controller(FileSystem& fs, Clock& clock, View& view, SerialPort& port, Journal& journal,
             ControllerOptions options = {});
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;
  ~Controller() override;

  // Start-up, once: placement, settings (each one not understood is noted in
  // the journal), the window's first visibility, the current directory, then
  // the first connection. A failure that escapes a step is shown in the
  // standard error box and ends start-up there; the program runs on with
  // what was set up.
  void Start(const StartupEnv& env);

  // The tick, every TickInterval().
  void OnTick();

  // How long until the next tick: kTick while anything is timed (a line
  // timeout, a retry, the window's countdown, new bytes in the last two
  // seconds, a date about to change), kQuietTick otherwise. The event loop
  // asks before it goes to sleep, so the first bytes after a quiet spell get
  // their 100 ms ticks at once.
  std::chrono::milliseconds TickInterval() const;
  static constexpr std::chrono::milliseconds kTick{100};
  static constexpr std::chrono::milliseconds kQuietTick{500};

  // Exit: disconnect (the logs are closed), then close the window for good.
  // Also the path of a signal and of the session's end.
  void Exit() override;
  // True once Exit has run: nothing is recorded any more.
  bool exiting() const override { return exiting_; }

  // Told of every line taken and every change of the port's state; not
  // owned, and must outlive this object. Add before Start.
  void AddLineListener(LineListener* listener) { listeners_.push_back(listener); }
  // Makes a listener from the settings once they are read (the MQTT
  // publisher, when a broker is named); it may return null. Set before Start.
  using ListenerFactory = std::function<std::unique_ptr<LineListener>(const Settings& settings,
                                                                      const std::string& app_dir)>;
  void SetListenerFactory(ListenerFactory factory) { listener_factory_ = std::move(factory); }

  // A listener's state for the status line ("MQTT 127.0.0.1:1883:
  // Connection refused"), on the logic's thread.
  void ShowListenerStatus(const std::string& text) {
    if (!exiting_) status_.SetListener(text);
  }

  // The settings read at start; the defaults before.
  const Settings& settings() const { return settings_; }

  // Commands
  void ToggleWindow() override;
  void TogglePause() override;
  void TrayActivated() override;
  void OpenMenu() override;
  bool RequestClose() override;
  std::string AppDir() const override { return app_dir_; }

 private:
  void StartSteps(const StartupEnv& env);
  // Hides the window, or minimises it where there is no tray to bring it back.
  void HideOrMinimize();

  FileSystem& fs_;
  Clock& clock_;
  View& view_;
  SerialPort& port_;
  Journal& journal_;
  const ControllerOptions options_;
  std::vector<LineListener*> listeners_;
  ListenerFactory listener_factory_;
  std::unique_ptr<LineListener> made_listener_;

  StatusReporter status_{view_};
  std::string app_dir_;  // folder of the settings file, ending in "/"
  Settings settings_;    // set once, at start
  std::unique_ptr<Recorder> recorder_;
  std::unique_ptr<Connection> connection_;
  int64_t hide_countdown_ = 0;  // ticks until the window hides itself
  bool exiting_ = false;
};

}  // namespace portlark
