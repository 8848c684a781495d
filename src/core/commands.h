// The user's commands as the window and the tray hand them to the logic.
// The window only shows state and forwards these; what a command does to the
// program's state (the hide countdown, the connection, the exit) lives in the
// logic behind this interface.
#pragma once

#include <string>

namespace portlark {

class Commands {
 public:
  virtual ~Commands() = default;

  virtual void ToggleWindow() = 0;   // toggle the window, cancel the countdown
  virtual void TogglePause() = 0;    // pause, or resume when paused
  virtual void TrayActivated() = 0;  // show the window, cancel the countdown
  virtual void OpenMenu() = 0;       // cancel the countdown (the window opens the menu)
  // A request to close the window. True: let it close (an exit is under way).
  // False: refused; the logic has hidden (or, without a tray, minimised) the
  // window and cancelled the countdown.
  virtual bool RequestClose() = 0;
  virtual void Exit() = 0;           // ends the program: disconnect, then close
  virtual bool exiting() const = 0;  // Exit has run
  virtual std::string AppDir() const = 0;
  // Writes the settings template at AppDir()'s settings file when there is
  // none yet, before the user's editor opens it; a failure is said in the
  // journal.
  virtual void WriteSettingsTemplate() = 0;
};

}  // namespace portlark
