// HeadlessView: the View of a Portlark with no window and no tray icon.
//
// The logic tells its view every text and every failure, and also notes
// each change of state and each failure, in words, in the journal (standard
// error). Headless, the journal is all there is to read, so this view shows
// nothing: the texts, the tip and the message boxes are dropped. The window
// counts as hidden and the tray as present, so the logic never tries to
// minimise a window that is not there. Closing the window for good is how
// the logic ends the program: it runs `on_close`, which stops the loop.
// The status line goes to `on_status` whenever it changes (a service manager
// shows it).
#pragma once

#include <functional>
#include <string>

#include "core/view.h"

namespace portlark {

class HeadlessView final : public View {
 public:
  explicit HeadlessView(std::function<void()> on_close,
                        std::function<void(const std::string&)> on_status = {})
      : on_close_(std::move(on_close)), on_status_(std::move(on_status)) {}

  void ShowStatus(const StatusReport& report) override;
  void ShowByteCount(const std::string&) override {}
  void ShowLatestLine(const std::string&) override {}
  void PlaceBottomRight() override {}
  void ShowWindow() override {}
  void HideWindow() override {}
  void EndProgram() override;
  void MinimizeWindow() override {}
  bool WindowVisible() const override { return false; }
  bool CanHideWindow() const override { return true; }
  // The logic has noted the failure in the journal already.
  void ShowErrorBox(const BoxMessage&) override {}
  void PostErrorBox(const BoxMessage&) override {}

 private:
  std::function<void()> on_close_;
  std::function<void(const std::string&)> on_status_;
  bool closed_ = false;  // on_close_ has run; a second close does nothing
};

}  // namespace portlark
