// TrayIcon: Portlark's one icon in the desktop's notification area.
//
// How it works: the icon is shown as soon as the object exists, with the
// given first tip (or, when that is empty, the program's title, "Portlark").
// After that the tip changes only through SetTrayTip. A double-click on the icon
// activates the popup menu's default item (when it is enabled), then calls
// the activation handler. A right-click opens the popup menu. Destroying the object
// removes the icon.
//
// Two kinds of tray host exist on Linux desktops, and Qt picks one by itself:
//   - StatusNotifierItem hosts (KDE, GNOME with its extension, most panels
//     today), reached over D-Bus. They report a plain left click as an
//     activation and never a double-click, so there a single click does what
//     a double-click does.
//   - XEmbed hosts (older panels, trayer, stalonetray). Qt sees real mouse
//     clicks there: the first click of a double-click arrives alone as well,
//     so a single click must do nothing.
// Everything runs on the Qt main thread.
#pragma once

#include <QString>
#include <QSystemTrayIcon>
#include <functional>
#include <string>
#include <string_view>

class QMenu;

namespace portlark {

class TrayIcon final : public QSystemTrayIcon {
  Q_OBJECT

 public:
  // The longest tip, in bytes. A longer text is cut to its first kTipCut
  // bytes and "...".
  static constexpr std::size_t kTipMax = 63;
  static constexpr std::size_t kTipCut = 60;

  // Shows the icon with `icon` and its first tip. An empty `first_tip` becomes
  // the program's title. (Not the application's display name: Portlark sets
  // none, since Qt would append it to every message box's caption.) The
  // single-click behaviour follows the host found on the session bus now.
  TrayIcon(const QIcon& icon, const QString& first_tip, QObject* owner);
  // Removes the icon.
  ~TrayIcon() override;

  // Not owned; the owner keeps the menu alive as long as this object.
  void SetPopupMenu(QMenu* menu);

  // Runs after the default item on every activation (see Activate).
  void SetActivationHandler(std::function<void()> handler) { on_activate_ = std::move(handler); }

  // Replaces the tip. `text` is bytes, shown as UTF-8 (device paths are file
  // names); see FitTip for the cut.
  void SetTrayTip(const std::string& text);

  // The 63-byte rule: up to kTipMax bytes unchanged, longer texts become
  // their first kTipCut bytes and "...". A cut that would split a UTF-8
  // character moves back to the character's start, so no half character is
  // ever shown.
  static std::string FitTip(std::string_view text);

  // What a double-click does: the popup menu's default item, when it is one
  // of the menu's own items and enabled, is triggered as if chosen; then
  // the activation handler runs whether or not an item was triggered.
  void Activate();

  // Whether the host reports single clicks only (see the top of this file).
  // Found at construction; tests force either kind, since which host a
  // desktop runs is not theirs to choose.
  void SetSingleClickHost(bool single) { single_click_host_ = single; }

  // True when a StatusNotifierItem host is registered on the session bus:
  // the same question Qt asks before it chooses that kind of tray icon.
  static bool StatusNotifierHostPresent();

 private:
  void Activated(QSystemTrayIcon::ActivationReason reason);

  bool single_click_host_ = false;
  std::function<void()> on_activate_;
};

}  // namespace portlark
