// MainWindow: Portlark's one window, its popup menu and its tray icon.
//
// The window shows what the logic tells it through View and hands the user's
// commands to the logic through Commands; it owns no state of the program
// beyond what is on screen. It is built before the logic exists (the tray
// icon appears at once, with the application's display name as its tip) and
// is given the logic with SetCommands before the event loop runs.
//
// Three commands concern the desktop only and are handled here: Settings
// (a notice, then the settings file in the user's editor, written as a
// commented template first when it does not exist), Help (the PDF guide) and
// About. "Cancel" has no handler: choosing it only closes the menu.
//
// Everything runs on the Qt main thread. No exception leaves a Qt slot: one
// that escapes the logic is shown in the standard error box and the program
// runs on.
#pragma once

#include <QIcon>
#include <QMessageBox>
#include <QString>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/commands.h"
#include "core/view.h"

class QAction;
class QGridLayout;
class QLabel;
class QMenu;
class QPushButton;

namespace portlark {

class ElidingLabel;
class TrayIcon;

// The main icon: the window's, the application's and the tray's.
QIcon PortlarkIcon();

// A received line as the newest-line label shows it. Instruments send
// UTF-8 ("25.1 \xC2\xB0C") as often as a single-byte code ("25.1 \xB0C"), and
// the bytes do not say which: every valid UTF-8 sequence is shown as its
// character, and every byte that is not part of one as the Latin-1 character
// of that value, so that no byte is ever dropped or turned into a
// replacement mark. Overlong forms, surrogates and values past U+10FFFF are
// not valid UTF-8. Carriage returns, line feeds and tabs become blanks: the
// label holds one line.
QString LineForDisplay(std::string_view bytes);

class MainWindow final : public QWidget, public View {
  Q_OBJECT

 public:
  // `tray_available`: whether the desktop has a notification area; unset,
  // it is asked of the desktop each time it matters, since a panel started
  // with the session may appear after Portlark. A window built while there
  // is no tray is an ordinary window with a task-bar entry, so that a
  // minimised window can be brought back; otherwise it is a tool window.
  explicit MainWindow(std::optional<bool> tray_available = std::nullopt, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The logic; not owned. Until it is set, commands are ignored and a close
  // request is granted.
  void SetCommands(Commands* commands) { commands_ = commands; }

  // How files are handed to the desktop (the editor, the PDF viewer); tests
  // replace it so that nothing is launched. Results are not examined.
  void SetUrlOpener(std::function<void(const QUrl&)> opener) { open_url_ = std::move(opener); }

  // What "Readings..." does (qt/readings_relay.h); unset, the item does
  // nothing.
  void SetReadingsOpener(std::function<void()> open) { open_readings_ = std::move(open); }

  // The display is gone (qt/abrupt_exit_guard.h): from now on the View calls
  // touch no widget, so nothing reaches the dead connection. The window
  // counts as hidden, the tray as present, the pause mark as last set.
  void DetachFromDisplay() { detached_ = true; }

  // The commands handled by the window itself.
  void OpenSettings();
  void OpenHelp();
  void ShowAbout();

  // View
  void ShowStatus(const StatusReport& report) override;
  void ShowByteCount(const std::string& text) override;
  // The line as LineForDisplay makes it.
  void ShowLatestLine(const std::string& text) override;
  void PlaceBottomRight() override;
  void ShowWindow() override;
  void HideWindow() override;
  // Closes the window for good, removes the tray icon and ends the event
  // loop; the program's main then returns 0.
  void EndProgram() override;
  void MinimizeWindow() override;
  bool WindowVisible() const override;
  bool CanHideWindow() const override;
  void ShowErrorBox(const BoxMessage& message) override;
  void PostErrorBox(const BoxMessage& message) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // Words `bytes` into the newest-line label and fits the window to it.
  void PutLatestLine(const std::string& bytes);
  void BuildControls();
  // The layout's measures (designed for a text height of 13 pixels) in the
  // window's font.
  int Scaled(int pixels) const;
  QSize Scaled(QSize pixels) const;
  // Sizes the window to its texts: at least its design width, wider for a
  // longer status line or the longest line so far, up to a third of the
  // screen; a text that still does not fit is elided.
  void FitToTexts();
  // Sets the spacings and the button's size for the window's font.
  void ApplyMeasures();
  void BuildMenu();
  void OpenMenu();
  void PauseTriggered();
  // Runs `f`; a failure that escapes it is shown in the standard error box.
  void Guarded(const std::function<void()>& f);
  // `what`: the failure's own text; nullptr: it had none.
  void ShowFailure(const char* what) noexcept;
  // A modal message box with one "OK" button; returns when it is closed.
  void MessageBox(QMessageBox::Icon icon, const QString& caption, const QString& text);

  Commands* commands_ = nullptr;
  std::optional<bool> tray_available_;
  bool pause_checked_ = false;    // the mark the logic set last
  bool closed_for_good_ = false;  // EndProgram has run: the program is ending
  bool detached_ = false;
  // The newest line that came while the window was hidden, put in the label
  // when it shows.
  std::optional<std::string> hidden_line_;
  // Where the window manager adds its frame only after the window is first
  // shown, the bottom-right placement is done again once the frame is known.
  bool placement_pending_ = false;
  QSize placed_outer_size_;
  std::function<void(const QUrl&)> open_url_;
  std::function<void()> open_readings_;

  // The controls, children of the window, named as in the layout.
  ElidingLabel* status_label_ = nullptr;
  QLabel* byte_caption_label_ = nullptr;
  QLabel* byte_count_label_ = nullptr;
  QLabel* line_caption_label_ = nullptr;
  ElidingLabel* latest_line_label_ = nullptr;
  QPushButton* menu_button_ = nullptr;
  QGridLayout* grid_ = nullptr;
  TrayIcon* tray_ = nullptr;
  QMenu* menu_ = nullptr;
  QAction* show_hide_action_ = nullptr;
  QAction* pause_action_ = nullptr;
  QAction* readings_action_ = nullptr;
  QAction* separator2_ = nullptr;
  QAction* settings_action_ = nullptr;
  QAction* help_action_ = nullptr;
  QAction* about_action_ = nullptr;
  QAction* separator1_ = nullptr;
  QAction* cancel_action_ = nullptr;
  QAction* exit_action_ = nullptr;
};

}  // namespace portlark
