#include "qt/readings_relay.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <utility>

#include "core/date_time.h"
#include "core/view.h"

namespace portlark {

namespace {

// For tr(): the relay is not a QObject.
class ReadingsTexts {
  Q_DECLARE_TR_FUNCTIONS(ReadingsRelay)
 public:
  static QString CannotOpen(const QString& reason) {
    return tr("The readings window cannot be opened: %1").arg(reason);
  }
  static QString NotInstalled(const QString& file) { return tr("%1 is not installed").arg(file); }
};

}  // namespace

ReadingsRelay::ReadingsRelay(ReadingsSetup setup, QStringList plugin_paths)
    : setup_(std::move(setup)), plugin_paths_(std::move(plugin_paths)) {}

ReadingsRelay::~ReadingsRelay() {
  // The window's code is in the plugin, which stays loaded: the window goes
  // first.
  delete window_.data();
}

QStringList ReadingsRelay::PluginPaths(const QString& installed_dir) {
  const QString name = QString::fromLatin1(kReadingsPluginFileName);
  return {QCoreApplication::applicationDirPath() + QLatin1Char('/') + name,
          installed_dir + QLatin1Char('/') + name};
}

void ReadingsRelay::OnLine(const Line& line) {
  if (sink_ == nullptr || line.reading.empty()) return;
  sink_->AddReading(EpochMilliseconds(line.arrived), *line.reading.value);
}

bool ReadingsRelay::Load(QString* error) {
  if (make_window_ != nullptr) return true;
  QStringList failures;
  for (const QString& path : plugin_paths_) {
    if (!QFileInfo::exists(path)) continue;
    library_.setFileName(path);
    if (library_.load()) {
      make_window_ =
          reinterpret_cast<MakeReadingsWindowFunction>(library_.resolve(kMakeReadingsWindowSymbol));
      if (make_window_ != nullptr) return true;
    }
    failures << library_.errorString();
    library_.unload();
  }
  *error = failures.isEmpty()
               ? ReadingsTexts::NotInstalled(QString::fromLatin1(kReadingsPluginFileName))
               : failures.join(QStringLiteral("; "));
  return false;
}

bool ReadingsRelay::Open(QString* error) {
  if (window_ == nullptr) {
    if (!Load(error)) return false;
    ReadingSink* sink = nullptr;
    QWidget* window = make_window_(setup_, &sink);
    window_ = window;
    sink_ = sink;
    QObject::connect(window, &QObject::destroyed, [this] { sink_ = nullptr; });
  }
  if (window_->isMinimized()) {
    window_->showNormal();
  } else {
    window_->show();
  }
  window_->raise();
  window_->activateWindow();
  return true;
}

void ReadingsRelay::Open(View& view) {
  QString error;
  if (Open(&error)) return;
  view.ShowErrorBox({BoxMessage::Kind::kFailure, ReadingsTexts::CannotOpen(error).toStdString()});
}

}  // namespace portlark
