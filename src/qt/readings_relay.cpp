/*
 * Loads the readings plugin on first need, makes one readings window from it and passes each
 * line's value to that window while it lives. Load tries each plugin path in turn, checking a
 * file's interface id before running any of its code. Open makes the window once, and later only
 * shows and raises it. The window's destroyed signal clears view_, so OnLine stops feeding a
 * closed window, and the next Open makes a new window from the plugin already loaded.
 */
#include "qt/readings_relay.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonObject>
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
  static QString OtherBuild(const QString& file, const QString& its, const QString& ours) {
    return tr("%1 belongs to another build of Portlark (%2, this program is %3)")
        .arg(file, its, ours);
  }
};

}  // namespace

ReadingsRelay::ReadingsRelay(ReadingsSetup setup, QStringList plugin_paths)
    : setup_(std::move(setup)), plugin_paths_(std::move(plugin_paths)) {}

ReadingsRelay::~ReadingsRelay() {
  // The window's code is in the plugin, which stays loaded: the window goes
  // first.
  delete window_.data();
}

// The program's own folder comes first, so a plugin beside the binary is chosen over the installed
// one.
QStringList ReadingsRelay::PluginPaths(const QString& installed_dir) {
  const QString name = QString::fromLatin1(kReadingsPluginFileName);
  return {QCoreApplication::applicationDirPath() + QLatin1Char('/') + name,
          installed_dir + QLatin1Char('/') + name};
}

void ReadingsRelay::OnLine(const Line& line) {
  if (view_ == nullptr || line.reading.empty()) return;
  view_->AddReading(EpochMilliseconds(line.arrived), *line.reading.value);
}

bool ReadingsRelay::Load(QString* error) {
  if (plugin_ != nullptr) return true;
  QStringList failures;
  for (const QString& path : plugin_paths_) {
    // A missing file is no failure of its own. The error says the plugin is not installed only
    // when every path is missing; otherwise it joins the failures of the files found with
    // semicolons.
    if (!QFileInfo::exists(path)) continue;
    QString failure;
    if (LoadFrom(path, &failure)) return true;
    failures << failure;
  }
  *error = failures.isEmpty()
               ? ReadingsTexts::NotInstalled(QString::fromLatin1(kReadingsPluginFileName))
               : failures.join(QStringLiteral("; "));
  return false;
}

bool ReadingsRelay::LoadFrom(const QString& path, QString* error) {
  loader_.setFileName(path);
  // The metadata is read from the file without running any of its code: a
  // plugin of another build must not even have its constructors run here.
  const QJsonObject meta = loader_.metaData();
  if (meta.isEmpty()) {
    *error = loader_.errorString();
    return false;
  }
  const QString iid = meta.value(QStringLiteral("IID")).toString();
  const QString ours = QStringLiteral(PORTLARK_READINGS_PLUGIN_IID);
  if (iid != ours) {
    // Shows only the build part of the other id. For example, if ours is "x/abc" the prefix is
    // "x/", and "x/def" is reported as "def"; an id without that prefix is shown whole.
    const QString prefix = ours.left(ours.indexOf(QLatin1Char('/')) + 1);
    const QString build = iid.startsWith(prefix) ? iid.mid(prefix.size()) : iid;
    *error = ReadingsTexts::OtherBuild(path, build, QStringLiteral(PORTLARK_READINGS_BUILD));
    return false;
  }
  plugin_ = qobject_cast<ReadingsPlugin*>(loader_.instance());
  if (plugin_ == nullptr) {
    *error = loader_.errorString();
    loader_.unload();
    return false;
  }
  return true;
}

bool ReadingsRelay::Open(QString* error) {
  if (window_ == nullptr) {
    if (!Load(error)) return false;
    ReadingsView* view = plugin_->MakeWindow(setup_);
    window_ = view->widget();
    view_ = view;
    QObject::connect(window_, &QObject::destroyed, [this] { view_ = nullptr; });
  }
  // A minimised window is restored; show alone would leave it minimised.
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
