// The program's logic as one object: the state, the capture side, the
// connection, start-up, the tick and the user's commands. The window and the
// tray only show what this object tells them through View and forward the
// user's commands to it through Commands.
#pragma once

#include <functional>
#include <string>

#include "app/commands.h"
#include "app/date_time.h"
#include "app/file_system.h"
#include "app/ini_file.h"
#include "app/logger_state.h"
#include "app/view.h"
#include "capture/capture.h"
#include "serial/connection.h"
#include "serial/serial_port.h"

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

class Portlark : public Commands {
 public:
  Portlark(FileSystem& fs, Clock& clock, View& view, SerialPort& port, Separators separators = {});
  Portlark(const Portlark&) = delete;
  Portlark& operator=(const Portlark&) = delete;

  // Start-up, once: placement, settings, the window's first visibility, the
  // derived values, the current directory, then the first connection. A
  // failure that escapes a step is shown in the standard error box and ends
  // start-up there; the program runs on with what was set up.
  void FormCreate(const StartupEnv& env);

  // The 100 ms tick.
  void Timer1Timer();

  // Exit: disconnect (the capture log is written out and closed), then close
  // the window for good. Also the path of SIGTERM and the session's end.
  void AppClose();

  // Commands
  void ShowHide1Click() override;
  void Pause1Click() override;
  void CiaTray1DblClick() override;
  void BitBtn1Click() override;
  bool FormClose() override;
  void Exit1Click() override { AppClose(); }
  std::string AppDir() const override { return state_.AppDir; }

  LoggerState& state() { return state_; }
  Capture& capture() { return capture_; }
  Connection& connection() { return connection_; }

 private:
  void FormCreateSteps(const StartupEnv& env);
  // Hides the window, or minimises it where there is no tray to bring it back.
  void HideOrMinimize();

  LoggerState state_;
  View& view_;
  Capture capture_;
  Connection connection_;
};

}  // namespace portlark
