// TForm1: Portlark's one window, its popup menu and its tray icon.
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

#include "app/commands.h"
#include "app/view.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;

namespace portlark {

class TCiaTray;

// The main icon: the window's, the application's and the tray's.
QIcon PortlarkIcon();

class TForm1 final : public QWidget, public View {
  Q_OBJECT

 public:
  // `tray_available`: whether the desktop has a notification area; unset,
  // it is asked of the desktop each time it matters, since a panel started
  // with the session may appear after Portlark. A window built while there
  // is no tray is an ordinary window with a task-bar entry, so that a
  // minimised window can be brought back; otherwise it is a tool window.
  explicit TForm1(std::optional<bool> tray_available = std::nullopt, QWidget* parent = nullptr);
  ~TForm1() override;

  // The logic; not owned. Until it is set, commands are ignored and a close
  // request is granted.
  void SetCommands(Commands* commands) { commands_ = commands; }

  // How files are handed to the desktop (the editor, the PDF viewer); tests
  // replace it so that nothing is launched. Results are not examined.
  void SetUrlOpener(std::function<void(const QUrl&)> opener) { open_url_ = std::move(opener); }

  // True once CloseForm has run.
  bool ClosedForGood() const { return closed_for_good_; }

  // The commands handled by the window itself.
  void Settings1Click();
  void Help1Click();
  void About1Click();

  // View
  void SetLabel1(const std::string& text) override;
  void SetLabel3(const std::string& text) override;
  // The line's bytes as Latin-1, one character per byte. Carriage returns,
  // line feeds and tabs are drawn as blanks: the label holds one line.
  void SetLabel5(const std::string& text) override;
  void PlaceBottomRight() override;
  void ShowForm() override;
  void HideForm() override;
  // Closes the window for good, removes the tray icon and ends the event
  // loop; the program's main then returns 0.
  void CloseForm() override;
  void MinimizeForm() override;
  bool FormVisible() const override;
  bool TrayAvailable() const override;
  void TrayUpdate(const std::string& text) override;
  void SetPause1Checked(bool checked) override;
  bool Pause1Checked() const override { return pause_checked_; }
  void ShowErrorBox(const std::string& caption, const std::string& text) override;
  void PostErrorBox(const std::string& caption, const std::string& text) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void BuildControls();
  void BuildMenu();
  void BitBtn1Click();
  void Pause1Triggered();
  // Runs `f`; a failure that escapes it is shown in the standard error box.
  void Guarded(const std::function<void()>& f);
  void ShowFailure(const char* what) noexcept;
  // A modal message box with one "OK" button; returns when it is closed.
  void MessageBox(QMessageBox::Icon icon, const QString& caption, const QString& text);

  Commands* commands_ = nullptr;
  std::optional<bool> tray_available_;
  bool pause_checked_ = false;
  bool closed_for_good_ = false;
  // Where the window manager adds its frame only after the window is first
  // shown, the bottom-right placement is done again once the frame is known.
  bool placement_pending_ = false;
  QSize placed_outer_size_;
  std::function<void(const QUrl&)> open_url_;

  // The controls, children of the window, named as in the layout.
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* Label5 = nullptr;
  QPushButton* BitBtn1 = nullptr;
  TCiaTray* CiaTray1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* ShowHide1 = nullptr;
  QAction* Pause1 = nullptr;
  QAction* N2 = nullptr;
  QAction* Settings1 = nullptr;
  QAction* Help1 = nullptr;
  QAction* About1 = nullptr;
  QAction* N1 = nullptr;
  QAction* Cancel1 = nullptr;
  QAction* Exit1 = nullptr;
};

}  // namespace portlark
