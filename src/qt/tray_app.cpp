#include "qt/tray_app.h"

#include <QApplication>

#include "app/recording.h"
#include "core/recorder.h"
#include "posix/app_dir.h"
#include "posix/startup.h"
#include "posix/stderr_journal.h"
#include "qt/abrupt_exit_guard.h"
#include "qt/deadline_timer.h"
#include "qt/main_window.h"
#include "qt/message_filter.h"
#include "qt/qt_fd_watcher.h"
#include "qt/readings_at_start.h"
#include "qt/readings_relay.h"
#include "qt/signal_glue.h"
#include "qt/translations.h"

namespace portlark {

int RunTray(const CommandLine& command_line, const std::optional<std::string>& handed_over,
            char* program_name) {
  // Before the display is touched: a refused start shows nothing at all.
  StderrJournal journal;
  FolderLock folder_lock;
  std::optional<Startup> started = StartUp(
      command_line.config_dir,
      [&handed_over] { return handed_over ? *handed_over : ResolveAppDir(); }, &folder_lock,
      journal);
  if (!started) return 1;

  InstallMessageFilter();  // before Qt starts: it warns while it does
  // Outlives everything below, so that it covers their teardown too.
  AbruptExitGuard abrupt_exit;
  // Qt sees the program's name only: the options are Portlark's, and a
  // folder named like one of Qt's own options ("-reverse") must not reach it.
  int qt_argc = 1;
  QApplication app(qt_argc, &program_name);  // also sets the C locale from the environment
  QApplication::setApplicationName("portlark");
  // No display name: Qt's xcb platform would append it to every caption
  // ("Error — Portlark"). The tray's first tip is passed as it is instead.
  // The window is hidden most of the time; only Exit ends the program.
  QApplication::setQuitOnLastWindowClosed(false);
  InstallTranslations(app);  // before the window is built, so that it speaks the user's language

  MainWindow form;  // creates the tray icon with the title as its tip
  QtFdWatcher watcher;
  Recording recording(
      std::move(*started),
      {.view = form, .watcher = watcher, .journal = journal, .post = [](std::function<void()> f) {
         QMetaObject::invokeMethod(qApp, std::move(f), Qt::QueuedConnection);
       }});
  Controller& logic = recording.logic();
  // The readings window is fed through the logic's fan-out; while it is
  // closed it wants no lines, so the logic copies out only each arrival's
  // newest and reads no value on its account. It reads back the line log the
  // logic writes, and none where the logic refuses one.
  const Settings& settings = logic.settings();
  ReadingsRelay readings({.values = recording.values_on(),
                          .line_log = Recorder::LineLogTemplate(settings),
                          .files = &recording.files(),
                          .unit = settings.value_unit,
                          .port_name = settings.port_name,
                          .first_span = ReadingsAtStart::FirstSpan()},
                         ReadingsRelay::PluginPaths(QStringLiteral(PORTLARK_PLUGIN_DIR)));
  if (recording.values_on()) logic.AddLineListener(&readings);
  form.SetReadingsOpener([&readings, &form] { readings.Open(form); });
  form.SetCommands(&logic);

  // A signal, the desktop session ending, the display going away: the same
  // path as Exit, so the log is complete.
  const auto exit = [&logic] {
    if (!logic.exiting()) logic.Exit();
  };
  SignalGlue signal_glue([exit](int) { exit(); });
  QObject::connect(&app, &QCoreApplication::aboutToQuit, exit);
  abrupt_exit.SetExitPath([&form, &logic, exit] {
    form.DetachFromDisplay();
    exit();
    return logic.exit_code();
  });
  // The logic's deadlines, asked before every sleep of the event loop
  // (nested ones too, such as a message box's).
  DeadlineTimer deadline_timer([&logic] { return logic.NextDeadline(); },
                               [&recording] { return recording.clock().Monotonic(); },
                               [&logic] { logic.OnTimer(); });

  recording.Start();
  {
    ReadingsAtStart readings_at_start(readings, journal);
    if (!logic.exiting()) readings_at_start.Open();
    // A signal handled while a start-up message was open has already ended
    // the program's work; a new event loop would never be told to stop.
    if (!logic.exiting()) app.exec();
  }
  // The objects the exit path names are about to go.
  abrupt_exit.SetExitPath(nullptr);
  // 1 when the logs could not take every byte before the end (said on
  // standard error), so that a service manager or a script sees it.
  return logic.exit_code();
}

}  // namespace portlark
