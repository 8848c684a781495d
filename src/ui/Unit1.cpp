#include "ui/Unit1.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <exception>

#include "app/settings.h"
#include "ui/uCiaTrayIcon.h"

// The pictures are compiled into the static library; a static library's
// resources register only when something names them.
static void InitPortlarkResources() {
  Q_INIT_RESOURCE(portlark_ui);
}

#ifndef PORTLARK_DOC_DIR
#define PORTLARK_DOC_DIR "/usr/local/share/doc/Portlark"
#endif

namespace portlark {

namespace {

constexpr int kClientWidth = 173;
constexpr int kClientHeight = 63;
constexpr int kFontPoints = 8;

const char kSettingsNotice[] =
    "Restart of the application is required for configuration changes to take effect.";
const char kAboutText[] = "Portlark \nv. 1.01\nRecords a serial port to files.";

QIcon Picture(const char* name) {
  return QIcon(QStringLiteral(":/pictures/%1.svg").arg(QLatin1String(name)));
}

// Texts the program builds (states, counts, device paths) are UTF-8, as file
// names are on Linux; received bytes go through SetLabel5 instead.
QString FromProgramText(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString LocalPath(const std::string& bytes) {
  return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

}  // namespace

QIcon PortlarkIcon() {
  InitPortlarkResources();
  return Picture("portlark");
}

TForm1::TForm1(std::optional<bool> tray_available, QWidget* parent)
    : QWidget(parent),
      tray_available_(tray_available),
      open_url_([](const QUrl& url) { QDesktopServices::openUrl(url); }) {
  InitPortlarkResources();
  setObjectName(QStringLiteral("Form1"));
  // A tool window has no task-bar entry; the tray icon brings it back. With
  // no tray, an ordinary window keeps a task-bar entry, so that the window
  // the logic minimises instead of hiding stays within reach.
  Qt::WindowFlags flags = Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
  flags |= TrayAvailable() ? Qt::Tool : (Qt::Window | Qt::WindowMinimizeButtonHint);
  setWindowFlags(flags);
  setWindowTitle(QStringLiteral("Portlark"));
  setFixedSize(kClientWidth, kClientHeight);
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPointSize(kFontPoints);
  setFont(font);

  const QIcon icon = PortlarkIcon();
  QApplication::setWindowIcon(icon);
  setWindowIcon(icon);

  BuildControls();
  // The tray icon appears now, before the logic has read a setting; its first
  // tip is the application's display name.
  CiaTray1 = new TCiaTray(icon, QString(), this);
  CiaTray1->setObjectName(QStringLiteral("CiaTray1"));
  BuildMenu();
  CiaTray1->SetHint(QStringLiteral("Portlark"));
  CiaTray1->SetPopupMenu(PopupMenu1);
  CiaTray1->OnDblClick = [this] {
    Guarded([this] {
      if (commands_) commands_->CiaTray1DblClick();
    });
  };
}

TForm1::~TForm1() = default;

void TForm1::BuildControls() {
  auto label = [this](const char* name, const char* text, QRect geometry, bool auto_size) {
    auto* l = new QLabel(QString::fromLatin1(text), this);
    l->setObjectName(QLatin1String(name));
    // Received data must never be taken for markup.
    l->setTextFormat(Qt::PlainText);
    l->setGeometry(geometry);
    if (auto_size) l->adjustSize();
    return l;
  };
  Label1 = label("Label1", "Not connected", QRect(0, 0, 71, 13), true);
  Label2 = label("Label2", "RX bytes:", QRect(0, 16, 46, 13), true);
  Label3 = label("Label3", "0", QRect(50, 16, 87, 13), false);
  // The layout was drawn for a narrow 8-point font. Where the desktop's font
  // is wider, "RX bytes:" would run under the count: keep the 4 pixels that
  // separate them in the layout.
  Label3->move(std::max(Label3->x(), Label2->x() + Label2->width() + 4), Label3->y());
  Label4 = label("Label4", "Actual line:", QRect(0, 32, 52, 13), true);
  // 4 pixels wider than the window: the window's edge cuts it.
  Label5 = label("Label5", "", QRect(0, 48, 177, 13), false);

  BitBtn1 = new QPushButton(this);
  BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  BitBtn1->setGeometry(144, 0, 27, 26);
  BitBtn1->setIcon(Picture("menubutton"));
  BitBtn1->setIconSize(QSize(18, 22));
  BitBtn1->setFocusPolicy(Qt::NoFocus);
  connect(BitBtn1, &QPushButton::clicked, this, &TForm1::BitBtn1Click);
}

void TForm1::BuildMenu() {
  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  auto item = [this](const char* name, const char* caption, const char* picture) {
    QAction* a = PopupMenu1->addAction(QString::fromLatin1(caption));
    a->setObjectName(QLatin1String(name));
    if (picture != nullptr) a->setIcon(Picture(picture));
    return a;
  };
  auto separator = [this](const char* name) {
    QAction* a = PopupMenu1->addSeparator();
    a->setObjectName(QLatin1String(name));
    return a;
  };
  ShowHide1 = item("ShowHide1", "Show/Hide", nullptr);
  Pause1 = item("Pause1", "Pause", "pause");
  Pause1->setCheckable(true);
  N2 = separator("N2");
  Settings1 = item("Settings1", "Settings...", "settings");
  Help1 = item("Help1", "Help...", "help");
  About1 = item("About1", "About...", "about");
  N1 = separator("N1");
  Cancel1 = item("Cancel1", "Cancel", nullptr);
  Exit1 = item("Exit1", "Exit", "exit");
  // Drawn in bold, and what a double-click on the tray icon chooses.
  PopupMenu1->setDefaultAction(ShowHide1);

  connect(ShowHide1, &QAction::triggered, this, [this] {
    Guarded([this] {
      if (commands_) commands_->ShowHide1Click();
    });
  });
  connect(Pause1, &QAction::triggered, this, &TForm1::Pause1Triggered);
  connect(Settings1, &QAction::triggered, this, [this] { Guarded([this] { Settings1Click(); }); });
  connect(Help1, &QAction::triggered, this, [this] { Guarded([this] { Help1Click(); }); });
  connect(About1, &QAction::triggered, this, [this] { Guarded([this] { About1Click(); }); });
  connect(Exit1, &QAction::triggered, this, [this] {
    Guarded([this] {
      if (commands_) commands_->Exit1Click();
    });
  });
}

void TForm1::BitBtn1Click() {
  Guarded([this] {
    if (commands_) commands_->BitBtn1Click();
  });
  // Over the button: the menu's top-left corner on the button's.
  PopupMenu1->popup(BitBtn1->mapToGlobal(QPoint(0, 0)));
}

void TForm1::Pause1Triggered() {
  // Qt has already flipped the mark of a checkable item. The mark is the
  // paused state, which only the logic sets: put it back to what the logic
  // said last, and let the logic decide.
  Pause1->setChecked(pause_checked_);
  Guarded([this] {
    if (commands_) commands_->Pause1Click();
  });
}

void TForm1::Settings1Click() {
  MessageBox(QMessageBox::Information, QStringLiteral("Information"),
             QString::fromLatin1(kSettingsNotice));
  if (commands_ == nullptr) return;
  // Absolute, so that the editor is given a full path whatever AppDir is.
  const QString path =
      QFileInfo(LocalPath(commands_->AppDir() + std::string(kSettingsFileName))).absoluteFilePath();
  // Created exclusively: an existing file, even one that appeared since the
  // start, is never touched.
  QFile file(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    const std::string text = SettingsTemplate();
    const bool written = file.write(text.data(), static_cast<qint64>(text.size())) ==
                             static_cast<qint64>(text.size()) &&
                         file.flush();
    file.close();
    // A cut-off template would mislead more than none at all.
    if (!written || file.error() != QFileDevice::NoError) file.remove();
  }
  open_url_(QUrl::fromLocalFile(path));
}

void TForm1::Help1Click() {
  const QString name = QStringLiteral("portlark.pdf");
  QStringList candidates;
  if (commands_) candidates << LocalPath(commands_->AppDir()) + name;
  // Beside the program (a build tree), then the installed copy.
  candidates << QCoreApplication::applicationDirPath() + QLatin1Char('/') + name
             << QStringLiteral(PORTLARK_DOC_DIR "/") + name;
  for (const QString& path : candidates) {
    if (QFileInfo(path).isFile()) {
      open_url_(QUrl::fromLocalFile(path));
      return;
    }
  }
}

void TForm1::About1Click() {
  MessageBox(QMessageBox::Information, QStringLiteral("Information"),
             QString::fromLatin1(kAboutText));
}

void TForm1::SetLabel1(const std::string& text) {
  Label1->setText(FromProgramText(text));
  Label1->adjustSize();
}

void TForm1::SetLabel3(const std::string& text) {
  Label3->setText(FromProgramText(text));
}

void TForm1::SetLabel5(const std::string& text) {
  QString shown = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
  for (QChar& c : shown) {
    if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QLatin1Char('\t')) {
      c = QLatin1Char(' ');
    }
  }
  Label5->setText(shown);
}

void TForm1::PlaceBottomRight() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  // The frame is known only for a window that exists on the display, and on
  // X11 often only after the window manager has framed it once.
  winId();
  const QRect area = screen->availableGeometry();
  placed_outer_size_ = frameGeometry().size();
  placement_pending_ = placed_outer_size_ == size();
  move(area.x() + area.width() - placed_outer_size_.width(),
       area.y() + area.height() - placed_outer_size_.height());
}

bool TForm1::event(QEvent* e) {
  const bool handled = QWidget::event(e);
  if (placement_pending_ && (e->type() == QEvent::Move || e->type() == QEvent::Show) &&
      frameGeometry().size() != placed_outer_size_) {
    PlaceBottomRight();
  }
  return handled;
}

void TForm1::ShowForm() {
  if (isMinimized()) {
    showNormal();
  } else {
    show();
  }
  raise();
}

void TForm1::HideForm() {
  hide();
}

void TForm1::MinimizeForm() {
  // The tray went away after start: a minimised tool window would have no
  // task-bar entry to come back from, so it becomes an ordinary window.
  if (windowType() == Qt::Tool) {
    setWindowFlags((windowFlags() & ~Qt::WindowType_Mask) | Qt::Window |
                   Qt::WindowMinimizeButtonHint);
  }
  showMinimized();
}

bool TForm1::TrayAvailable() const {
  return tray_available_.has_value() ? *tray_available_ : QSystemTrayIcon::isSystemTrayAvailable();
}

bool TForm1::FormVisible() const {
  return isVisible() && !isMinimized();
}

void TForm1::CloseForm() {
  closed_for_good_ = true;
  close();
  CiaTray1->hide();
  // Ends every event loop, a message box's included, so main returns.
  QCoreApplication::exit(0);
}

void TForm1::TrayUpdate(const std::string& text) {
  CiaTray1->TrayUpdate(text);
}

void TForm1::SetPause1Checked(bool checked) {
  pause_checked_ = checked;
  Pause1->setChecked(checked);
}

void TForm1::ShowErrorBox(const std::string& caption, const std::string& text) {
  MessageBox(QMessageBox::Critical, FromProgramText(caption), FromProgramText(text));
}

void TForm1::PostErrorBox(const std::string& caption, const std::string& text) {
  // Queued: the box opens from the event loop once the handler that asked
  // for it has returned, so that the port's watch is live again meanwhile.
  QMetaObject::invokeMethod(
      this,
      [this, caption = FromProgramText(caption), text = FromProgramText(text)] {
        try {
          MessageBox(QMessageBox::Critical, caption, text);
        } catch (...) {
          // Nothing may cross into Qt's event dispatch.
        }
      },
      Qt::QueuedConnection);
}

void TForm1::MessageBox(QMessageBox::Icon icon, const QString& caption, const QString& text) {
  // No parent: the window may be hidden, and a box of its own gets a task-bar
  // entry where the tool window has none. exec() keeps the event loop
  // running, so ticks and arrivals go on while the box is open.
  QMessageBox box(icon, caption, text, QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void TForm1::closeEvent(QCloseEvent* event) {
  // Without the logic there is nobody to refuse; a failure in it refuses.
  bool allow = commands_ == nullptr;
  Guarded([this, &allow] {
    if (commands_) allow = commands_->FormClose();
  });
  if (allow || closed_for_good_) {
    event->accept();
  } else {
    event->ignore();
  }
}

void TForm1::contextMenuEvent(QContextMenuEvent* event) {
  // Also reached from the labels and the button, which pass the event on.
  const QPoint at = event->reason() == QContextMenuEvent::Keyboard ? mapToGlobal(QPoint(0, 0))
                                                                   : event->globalPos();
  PopupMenu1->popup(at);
  event->accept();
}

void TForm1::Guarded(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    ShowFailure(e.what());
  } catch (...) {
    ShowFailure("Unknown error");
  }
}

void TForm1::ShowFailure(const char* what) noexcept {
  try {
    ShowErrorBox(kAppTitle, StandardErrorText(what));
  } catch (...) {
    // Nothing is left to tell the user with; the program runs on.
  }
}

}  // namespace portlark
