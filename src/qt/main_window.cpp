#include "qt/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <cstdio>
#include <exception>

#include "core/settings.h"
#include "core/utf8.h"
#include "qt/eliding_label.h"
#include "qt/status_texts.h"
#include "qt/tray_icon.h"

// The pictures are compiled into the static library; a static library's
// resources register only when something names them.
static void InitPortlarkResources() {
  Q_INIT_RESOURCE(portlark_ui);
}

#ifndef PORTLARK_DOC_DIR
#define PORTLARK_DOC_DIR "/usr/local/share/doc/portlark"
#endif

namespace portlark {

namespace {

constexpr int kFontPoints = 8;
// The layout's measures, in pixels at the text height of an 8-point font on
// a 96 dpi screen; Scaled() turns them into the present font's.
constexpr int kDesignTextHeight = 13;
constexpr int kClientWidth = 173;  // the narrowest the window gets
constexpr int kEdge = 2;           // free pixels right of the button and below the last row
constexpr int kRowGap = 3;
constexpr int kColumnGap = 4;
constexpr int kCaptionWidth = 46;  // the byte count starts at 50
constexpr QSize kButtonSize(27, 26);
constexpr QSize kButtonPictureSize(18, 22);

QIcon Picture(const char* name) {
  return QIcon(QStringLiteral(":/pictures/%1.svg").arg(QLatin1String(name)));
}

// Texts the program builds (states, counts, device paths) are UTF-8, as file
// names are on Linux; received bytes go through ShowLatestLine instead.
QString FromProgramText(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString LocalPath(const std::string& bytes) {
  return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

}  // namespace

QString LineForDisplay(std::string_view bytes) {
  QString shown;
  shown.reserve(static_cast<qsizetype>(bytes.size()));
  while (!bytes.empty()) {
    char32_t code;
    size_t length = Utf8Sequence(bytes, &code);
    if (length == 0) {
      // Not UTF-8 here: this one byte as Latin-1, and the next byte is looked
      // at afresh (it may start a valid sequence of its own).
      code = static_cast<unsigned char>(bytes[0]);
      length = 1;
    }
    if (code == U'\r' || code == U'\n' || code == U'\t') code = U' ';
    if (code > 0xFFFF) {
      const QChar pair[2] = {QChar::highSurrogate(code), QChar::lowSurrogate(code)};
      shown.append(pair, 2);
    } else {
      shown.append(QChar(static_cast<char16_t>(code)));
    }
    bytes.remove_prefix(length);
  }
  return shown;
}

QIcon PortlarkIcon() {
  InitPortlarkResources();
  return Picture("portlark");
}

MainWindow::MainWindow(std::optional<bool> tray_available, QWidget* parent)
    : QWidget(parent),
      tray_available_(tray_available),
      open_url_([](const QUrl& url) { QDesktopServices::openUrl(url); }) {
  InitPortlarkResources();
  setObjectName(QStringLiteral("main_window"));
  // A tool window has no task-bar entry; the tray icon brings it back. With
  // no tray, an ordinary window keeps a task-bar entry, so that the window
  // the logic minimises instead of hiding stays within reach.
  Qt::WindowFlags flags = Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
  flags |= CanHideWindow() ? Qt::Tool : (Qt::Window | Qt::WindowMinimizeButtonHint);
  setWindowFlags(flags);
  setWindowTitle(QStringLiteral("Portlark"));
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPointSize(kFontPoints);
  setFont(font);

  const QIcon icon = PortlarkIcon();
  QApplication::setWindowIcon(icon);
  setWindowIcon(icon);

  BuildControls();
  // The tray icon appears now, before the logic has read a setting, with the
  // title as its first tip.
  tray_ = new TrayIcon(icon, QString::fromLatin1(kAppTitle), this);
  tray_->setObjectName(QStringLiteral("tray"));
  BuildMenu();
  tray_->SetPopupMenu(menu_);
  tray_->SetActivationHandler([this] {
    Guarded([this] {
      if (commands_) commands_->TrayActivated();
    });
  });
}

MainWindow::~MainWindow() = default;

void MainWindow::BuildControls() {
  auto label = [this](const char* name, const QString& text) {
    auto* l = new QLabel(text, this);
    l->setObjectName(QLatin1String(name));
    // Received data must never be taken for markup.
    l->setTextFormat(Qt::PlainText);
    return l;
  };
  status_label_ = new ElidingLabel(this);
  status_label_->setObjectName(QStringLiteral("status_label"));
  status_label_->SetFullText(StatusTexts::StatusLine({}));
  byte_caption_label_ = label("byte_caption_label", tr("RX bytes:"));
  byte_count_label_ = label("byte_count_label", QStringLiteral("0"));
  line_caption_label_ = label("line_caption_label", tr("Actual line:"));
  latest_line_label_ = new ElidingLabel(this);
  latest_line_label_->setObjectName(QStringLiteral("latest_line_label"));
  // Lines come and go in different lengths: the window grows to the longest
  // so far instead of changing its width with every line.
  latest_line_label_->SetHintWidest(true);

  menu_button_ = new QPushButton(this);
  menu_button_->setObjectName(QStringLiteral("menu_button"));
  menu_button_->setIcon(Picture("menubutton"));
  menu_button_->setFocusPolicy(Qt::NoFocus);
  connect(menu_button_, &QPushButton::clicked, this, &MainWindow::OpenMenu);

  // Four rows of text; the button at the top right spans the first two.
  // Aligned left, a label is as wide as its text (the status line gives way
  // to the button); the newest line takes the whole width.
  grid_ = new QGridLayout(this);
  grid_->setSizeConstraint(QLayout::SetNoConstraint);  // FitToTexts sizes the window
  grid_->setColumnStretch(1, 1);
  grid_->addWidget(status_label_, 0, 0, 1, 2, Qt::AlignLeft);
  grid_->addWidget(menu_button_, 0, 2, 2, 1, Qt::AlignRight | Qt::AlignTop);
  grid_->addWidget(byte_caption_label_, 1, 0, Qt::AlignLeft);
  grid_->addWidget(byte_count_label_, 1, 1);
  grid_->addWidget(line_caption_label_, 2, 0, 1, 2, Qt::AlignLeft);
  grid_->addWidget(latest_line_label_, 3, 0, 1, 3);
  ApplyMeasures();
}

void MainWindow::ApplyMeasures() {
  menu_button_->setFixedSize(Scaled(kButtonSize));
  menu_button_->setIconSize(Scaled(kButtonPictureSize));
  grid_->setContentsMargins(0, 0, Scaled(kEdge), Scaled(kEdge));
  grid_->setHorizontalSpacing(Scaled(kColumnGap));
  grid_->setVerticalSpacing(Scaled(kRowGap));
  grid_->setColumnMinimumWidth(0, Scaled(kCaptionWidth));
  FitToTexts();
}

int MainWindow::Scaled(int pixels) const {
  return qRound(pixels * fontMetrics().height() / static_cast<double>(kDesignTextHeight));
}

QSize MainWindow::Scaled(QSize pixels) const {
  return {Scaled(pixels.width()), Scaled(pixels.height())};
}

void MainWindow::FitToTexts() {
  const int least = Scaled(kClientWidth);
  const QScreen* shown_on = screen();
  const int most =
      std::max(least, shown_on != nullptr ? shown_on->availableGeometry().width() / 3 : least);
  const QSize wanted = layout()->totalSizeHint();
  const QSize fitted(std::clamp(wanted.width(), least, most), wanted.height());
  if (fitted != size()) {
    // The window grows to the left: its right edge stays where it was placed.
    const int grown = fitted.width() - width();
    setFixedSize(fitted);
    if (grown != 0) move(x() - grown, y());
  }
  // Qt lays out a hidden window only when it is shown; the texts must fit now.
  layout()->activate();
  status_label_->FitText();
  latest_line_label_->FitText();
}

void MainWindow::BuildMenu() {
  menu_ = new QMenu(this);
  menu_->setObjectName(QStringLiteral("menu"));
  auto item = [this](const char* name, const QString& caption, const char* picture) {
    QAction* a = menu_->addAction(caption);
    a->setObjectName(QLatin1String(name));
    if (picture != nullptr) a->setIcon(Picture(picture));
    return a;
  };
  auto separator = [this](const char* name) {
    QAction* a = menu_->addSeparator();
    a->setObjectName(QLatin1String(name));
    return a;
  };
  show_hide_action_ = item("show_hide_action", tr("Show/Hide"), nullptr);
  pause_action_ = item("pause_action", tr("Pause"), "pause");
  pause_action_->setCheckable(true);
  readings_action_ = item("readings_action", tr("Readings..."), nullptr);
  separator2_ = separator("separator2");
  settings_action_ = item("settings_action", tr("Settings..."), "settings");
  help_action_ = item("help_action", tr("Help..."), "help");
  about_action_ = item("about_action", tr("About..."), "about");
  separator1_ = separator("separator1");
  cancel_action_ = item("cancel_action", tr("Cancel"), nullptr);
  exit_action_ = item("exit_action", tr("Exit"), "exit");
  // Drawn in bold, and what a double-click on the tray icon chooses.
  menu_->setDefaultAction(show_hide_action_);

  connect(show_hide_action_, &QAction::triggered, this, [this] {
    Guarded([this] {
      if (commands_) commands_->ToggleWindow();
    });
  });
  connect(pause_action_, &QAction::triggered, this, &MainWindow::PauseTriggered);
  connect(readings_action_, &QAction::triggered, this, [this] {
    Guarded([this] {
      if (open_readings_) open_readings_();
    });
  });
  connect(settings_action_, &QAction::triggered, this,
          [this] { Guarded([this] { OpenSettings(); }); });
  connect(help_action_, &QAction::triggered, this, [this] { Guarded([this] { OpenHelp(); }); });
  connect(about_action_, &QAction::triggered, this, [this] { Guarded([this] { ShowAbout(); }); });
  connect(exit_action_, &QAction::triggered, this, [this] {
    Guarded([this] {
      if (commands_) commands_->Exit();
    });
  });
}

void MainWindow::OpenMenu() {
  Guarded([this] {
    if (commands_) commands_->OpenMenu();
  });
  // Over the button: the menu's top-left corner on the button's.
  menu_->popup(menu_button_->mapToGlobal(QPoint(0, 0)));
}

void MainWindow::PauseTriggered() {
  // Qt has already flipped the mark of a checkable item. The mark is the
  // paused state, which only the logic sets: put it back to what the logic
  // said last, and let the logic decide.
  pause_action_->setChecked(pause_checked_);
  Guarded([this] {
    if (commands_) commands_->TogglePause();
  });
}

void MainWindow::OpenSettings() {
  MessageBox(QMessageBox::Information, tr("Information"),
             tr("Restart of the application is required for configuration changes to take "
                "effect."));
  // Exit (the menu, a signal, the session's end) may have come while the
  // notice was open; the program is ending, and nothing is written or
  // started for it any more.
  if (commands_ == nullptr || closed_for_good_) return;
  // Absolute, so that the editor is given a full path whatever AppDir is.
  const QString path =
      QFileInfo(LocalPath(commands_->AppDir() + std::string(kSettingsFileName))).absoluteFilePath();
  // Created exclusively by the logic, through its file system: an existing
  // file, even one that appeared since the start, is never touched.
  commands_->WriteSettingsTemplate();
  open_url_(QUrl::fromLocalFile(path));
}

void MainWindow::OpenHelp() {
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

void MainWindow::ShowAbout() {
  // The title and the version are names, the same in every language.
  MessageBox(QMessageBox::Information, tr("Information"),
             QStringLiteral("Portlark \nv. " PORTLARK_VERSION "\n") +
                 tr("Records a serial port to files."));
}

void MainWindow::ShowStatus(const StatusReport& report) {
  // The mark is the logic's state, remembered even without a display.
  pause_checked_ = report.port_state == PortState::kPaused;
  if (detached_) return;
  // The device's name gives way first: its state and what failed are what
  // the line is read for.
  status_label_->SetFullText(StatusTexts::StatusLine(report),
                             QString::fromStdString(report.port_name));
  FitToTexts();
  tray_->SetTrayTip(StatusTexts::TrayTip(report).toStdString());
  pause_action_->setChecked(pause_checked_);
}

void MainWindow::ShowByteCount(const std::string& text) {
  if (detached_) return;
  byte_count_label_->setText(FromProgramText(text));
  // Weeks of data, or a long caption in the user's language: more digits
  // than the row holds widen the window rather than hide the last ones.
  if (byte_count_label_->sizeHint().width() > byte_count_label_->width()) FitToTexts();
}

void MainWindow::ShowLatestLine(const std::string& text) {
  if (detached_) return;
  // Wording and measuring a line (text shaping) costs more than recording
  // it, and a fast instrument sends a thousand lines a second: a hidden
  // window, as it mostly is, keeps only the newest and words it when shown.
  if (!isVisible()) {
    hidden_line_ = text;
    return;
  }
  PutLatestLine(text);
}

void MainWindow::showEvent(QShowEvent* event) {
  if (hidden_line_) {
    PutLatestLine(*hidden_line_);
    hidden_line_.reset();
  }
  QWidget::showEvent(event);
}

void MainWindow::PutLatestLine(const std::string& text) {
  const int widest = latest_line_label_->sizeHint().width();
  latest_line_label_->SetFullText(LineForDisplay(text));
  // Only a line wider than every one before changes the window.
  if (latest_line_label_->sizeHint().width() != widest) FitToTexts();
}

void MainWindow::PlaceBottomRight() {
  if (detached_) return;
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

void MainWindow::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::FontChange && grid_ != nullptr) ApplyMeasures();
}

bool MainWindow::event(QEvent* e) {
  const bool handled = QWidget::event(e);
  if (placement_pending_ && (e->type() == QEvent::Move || e->type() == QEvent::Show) &&
      frameGeometry().size() != placed_outer_size_) {
    PlaceBottomRight();
  }
  return handled;
}

void MainWindow::ShowWindow() {
  if (detached_) return;
  if (isMinimized()) {
    showNormal();
  } else {
    show();
  }
  raise();
}

void MainWindow::HideWindow() {
  if (detached_) return;
  hide();
}

void MainWindow::MinimizeWindow() {
  if (detached_) return;
  // The tray went away after start: a minimised tool window would have no
  // task-bar entry to come back from, so it becomes an ordinary window.
  if (windowType() == Qt::Tool) {
    setWindowFlags((windowFlags() & ~Qt::WindowType_Mask) | Qt::Window |
                   Qt::WindowMinimizeButtonHint);
  }
  showMinimized();
}

bool MainWindow::CanHideWindow() const {
  if (detached_) return true;
  return tray_available_.has_value() ? *tray_available_ : QSystemTrayIcon::isSystemTrayAvailable();
}

bool MainWindow::WindowVisible() const {
  if (detached_) return false;
  return isVisible() && !isMinimized();
}

void MainWindow::EndProgram() {
  closed_for_good_ = true;
  if (detached_) return;
  close();
  tray_->hide();
  // Ends every event loop, a message box's included, so main returns.
  QCoreApplication::exit(0);
}

void MainWindow::ShowErrorBox(const BoxMessage& message) {
  if (detached_) return;
  const StatusTexts::Box box = StatusTexts::ErrorBox(message);
  MessageBox(QMessageBox::Critical, box.caption, box.text);
}

void MainWindow::PostErrorBox(const BoxMessage& message) {
  if (detached_) return;
  // Queued: the box opens from the event loop once the handler that asked
  // for it has returned, so that the port's watch is live again meanwhile.
  QMetaObject::invokeMethod(
      this,
      [this, box = StatusTexts::ErrorBox(message)] {
        try {
          MessageBox(QMessageBox::Critical, box.caption, box.text);
        } catch (...) {
          // Nothing may cross into Qt's event dispatch.
        }
      },
      Qt::QueuedConnection);
}

void MainWindow::MessageBox(QMessageBox::Icon icon, const QString& caption, const QString& text) {
  // No parent: the window may be hidden, and a box of its own gets a task-bar
  // entry where the tool window has none. exec() keeps the event loop
  // running, so timers and arrivals go on while the box is open.
  QMessageBox box(icon, caption, text, QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Without the logic there is nobody to refuse; a failure in it refuses.
  bool allow = commands_ == nullptr;
  Guarded([this, &allow] {
    if (commands_) allow = commands_->RequestClose();
  });
  if (allow || closed_for_good_) {
    event->accept();
  } else {
    event->ignore();
  }
}

void MainWindow::contextMenuEvent(QContextMenuEvent* event) {
  // Also reached from the labels and the button, which pass the event on.
  const QPoint at = event->reason() == QContextMenuEvent::Keyboard ? mapToGlobal(QPoint(0, 0))
                                                                   : event->globalPos();
  menu_->popup(at);
  event->accept();
}

void MainWindow::Guarded(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    ShowFailure(e.what());
  } catch (...) {
    ShowFailure(nullptr);
  }
}

void MainWindow::ShowFailure(const char* what) noexcept {
  try {
    ShowErrorBox(
        {BoxMessage::Kind::kFailure,
         StandardErrorText(what != nullptr ? what : StatusTexts::UnknownError().toStdString())});
  } catch (...) {
    // The box itself failed (no memory, say): standard error, which cannot
    // throw, is what is left; the program runs on.
    std::fprintf(stderr, "portlark: %s\n", what != nullptr ? what : "Unknown error");
  }
}

}  // namespace portlark
