#include "qt/tray_icon.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QMenu>

#include "core/view.h"

namespace portlark {

namespace {

constexpr auto kWatcherService = "org.kde.StatusNotifierWatcher";
// A watcher that does not answer must not hold up the start for long.
constexpr int kWatcherTimeoutMs = 2000;

}  // namespace

TrayIcon::TrayIcon(const QIcon& icon, const QString& first_tip, QObject* owner)
    : QSystemTrayIcon(icon, owner), single_click_host_(StatusNotifierHostPresent()) {
  const QString tip = first_tip.isEmpty() ? QString::fromLatin1(kAppTitle) : first_tip;
  setToolTip(QString::fromUtf8(FitTip(tip.toStdString())));
  connect(this, &QSystemTrayIcon::activated, this, &TrayIcon::Activated);
  show();
}

TrayIcon::~TrayIcon() {
  hide();
}

void TrayIcon::SetPopupMenu(QMenu* menu) {
  // Qt opens the context menu on a right-click itself: over XEmbed at the
  // mouse, and a StatusNotifierItem host draws it from the exported menu.
  setContextMenu(menu);
}

std::string TrayIcon::FitTip(std::string_view text) {
  if (text.size() <= kTipMax) return std::string(text);
  std::size_t cut = kTipCut;
  // The byte at `cut` is the first one dropped; while it continues a UTF-8
  // sequence, that sequence started before the cut. A UTF-8 character is at
  // most 4 bytes long, so at most 3 steps back.
  for (int step = 0; step < 3 && cut > 0; ++step) {
    if ((static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80) break;
    --cut;
  }
  return std::string(text.substr(0, cut)) + "...";
}

void TrayIcon::SetTrayTip(const std::string& text) {
  setToolTip(QString::fromUtf8(FitTip(text)));
}

void TrayIcon::Activate() {
  if (const QMenu* menu = contextMenu()) {
    QAction* item = menu->defaultAction();
    // Only a top-level item of this menu counts, and a disabled one is not
    // chosen (trigger() alone would run it unless it was disabled directly).
    if (item != nullptr && menu->actions().contains(item) && item->isEnabled()) {
      item->trigger();
    }
  }
  if (on_activate_) on_activate_();
}

void TrayIcon::Activated(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::DoubleClick:
      Activate();
      break;
    case QSystemTrayIcon::Trigger:
      if (single_click_host_) Activate();
      break;
    default:  // the context menu opens by itself; the middle button does nothing
      break;
  }
}

bool TrayIcon::StatusNotifierHostPresent() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || bus.interface() == nullptr) return false;
  if (!bus.interface()->isServiceRegistered(QString::fromLatin1(kWatcherService))) return false;
  // A watcher alone is not enough: Qt uses the D-Bus icon only when a host
  // (the panel that draws the icons) has registered with it.
  QDBusMessage get = QDBusMessage::createMethodCall(
      QString::fromLatin1(kWatcherService), QStringLiteral("/StatusNotifierWatcher"),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << QString::fromLatin1(kWatcherService) << QStringLiteral("IsStatusNotifierHostRegistered");
  const QDBusMessage reply = bus.call(get, QDBus::Block, kWatcherTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

}  // namespace portlark
