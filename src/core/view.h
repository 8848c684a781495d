// What the logic needs of the window and the tray icon. The Qt window
// implements it (qt/main_window.h); tests use a fake that records every call.
// Texts are byte strings: a received line is shown as the bytes it holds.
#pragma once

#include <string>

#include "core/status_report.h"

namespace portlark {

// What an error box tells the user, as a value: the window words it in the
// user's language (qt/status_texts.h); EnglishBox gives the program's own
// English words, which the tests and the journal use. Nothing above this
// needs to recognise a box by its text.
struct BoxMessage {
  enum class Kind {
    kPortCannotOpen,  // caption "Error", "Cannot open the serial port (<detail>)"
    kFailure,         // caption "Portlark", <detail> as it stands (a reason, in the system's words)
  };
  Kind kind = Kind::kFailure;
  std::string detail;  // the port's name, or the failure's text
};

struct BoxWords {
  std::string caption;
  std::string text;
};
BoxWords EnglishBox(const BoxMessage& message);

class View {
 public:
  virtual ~View() = default;

  // The status line, the tray tip and the "Pause" menu item's check mark
  // (checked while the port is paused; the logic keeps that state itself).
  // The tip is cut to what a tip holds (64 characters or more become the
  // first 60 and "...").
  virtual void ShowStatus(const StatusReport& report) = 0;
  virtual void ShowByteCount(const std::string& text) = 0;   // received byte count
  virtual void ShowLatestLine(const std::string& text) = 0;  // the newest line

  // Moves the window so that its outer frame ends at the bottom-right corner
  // of the primary screen's available area (best effort where the platform
  // does not let programs place windows).
  virtual void PlaceBottomRight() = 0;
  virtual void ShowWindow() = 0;
  virtual void HideWindow() = 0;
  // Ends the program: closes the window (and the tray icon) for good and
  // stops the event loop, which returns once it regains control. Called
  // once, by Exit, after everything was written out.
  virtual void EndProgram() = 0;
  // Used instead of hiding where no tray exists to bring the window back.
  virtual void MinimizeWindow() = 0;
  virtual bool WindowVisible() const = 0;
  // Whether a hidden window can be brought back: false when the desktop has
  // no notification area, where hiding the window would strand the user (it
  // is minimised instead). A view without a window has nothing to strand.
  virtual bool CanHideWindow() const = 0;

  // A modal message box with the error symbol and one "OK" button. Returns
  // when the user has closed it; timers and arrivals go on meanwhile.
  virtual void ShowErrorBox(const BoxMessage& message) = 0;
  // The same box, opened once the present event has been handled; returns at
  // once. For failures met inside an arrival: a box opened there would hold
  // up every arrival after it (the port's watch never runs its handler
  // nested) until someone closed it, and the device's queue would overflow.
  virtual void PostErrorBox(const BoxMessage& message) = 0;
};

// The text of the standard error box for a failure that escaped a handler: a
// full stop is added when the text ends in a character that sorts after it.
std::string StandardErrorText(const std::string& text);

// Caption of every standard error box.
inline constexpr const char* kAppTitle = "Portlark";

}  // namespace portlark
