// The tray program, portlark-gui: builds the window, the OS layer and the
// logic, wires Qt's events (the logic's deadlines, the port's notifier, signals,
// the session's end, the display going away) to the logic, and runs the
// event loop. `portlark` starts it, with the same arguments, once it has
// read them and found a display (posix/tray_program.h).
#include <QApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/controller.h"
#include "core/recorder.h"
#include "core/settings.h"
#include "mqtt/mqtt_listener.h"
#include "posix/app_dir.h"
#include "posix/command_line.h"
#include "posix/posix_clock.h"
#include "posix/posix_file_system.h"
#include "posix/program_folder.h"
#include "posix/startup.h"
#include "posix/stderr_journal.h"
#include "posix/termios_port.h"
#include "posix/tray_program.h"
#include "qt/abrupt_exit_guard.h"
#include "qt/deadline_timer.h"
#include "qt/main_window.h"
#include "qt/message_filter.h"
#include "qt/qt_fd_watcher.h"
#include "qt/readings_relay.h"
#include "qt/signal_glue.h"
#include "qt/translations.h"
#include "values/pattern_reader.h"

int main(int argc, char** argv) {
  using namespace portlark;
  // First, while this is the only thread: the environment is not thread-safe.
  const std::optional<std::string> handed_over = TakeHandedOverFolder();

  const CommandLine command_line =
      ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (const std::optional<int> code = AnswerWithoutRunning(command_line)) return *code;
  if (command_line.headless) {
    // Only `portlark` runs headless: this program maps the GUI libraries.
    StderrJournal().Note("--headless is an option of portlark, not of the tray program");
    return kUsageExitCode;
  }

  // Before the display is touched: a refused start shows nothing at all.
  StderrJournal journal;
  FolderLock folder_lock;
  std::optional<Startup> started = StartUp(
      command_line.config_dir,
      [&handed_over] { return handed_over ? *handed_over : ResolveAppDir(); }, &folder_lock,
      journal);
  if (!started) return 1;

  SignalGlue::IgnoreWriteSignals();
  InstallMessageFilter();  // before Qt starts: it warns while it does
  // Outlives everything below, so that it covers their teardown too.
  AbruptExitGuard abrupt_exit;

  // Qt sees the program's name only: the options are Portlark's, and a
  // folder named like one of Qt's own options ("-reverse") must not reach it.
  int qt_argc = 1;
  QApplication app(qt_argc, argv);  // also sets the C locale from the environment
  QApplication::setApplicationName("portlark");
  // No display name: Qt's xcb platform would append it to every caption
  // ("Error — Portlark"). The tray's first tip is passed as it is instead.
  // The window is hidden most of the time; only Exit ends the program.
  QApplication::setQuitOnLastWindowClosed(false);
  InstallTranslations(app);  // before the window is built, so that it speaks the user's language

  MainWindow form;  // creates the tray icon with the title as its tip
  PosixFileSystem files(&journal);
  // Its bytes would be read as settings at the next start.
  files.NeverWrite(started->settings_file, "the settings file");
  PosixClock clock;
  QtFdWatcher watcher;
  TermiosPort port(watcher);
  const std::unique_ptr<ValueReader> values = MakeValueReader(started->settings, journal);
  Controller logic(std::move(started->settings), std::move(started->app_dir),
                   {.files = files, .clock = clock, .view = form, .port = port, .journal = journal},
                   {.separators = ReadRegionalSeparators(), .value_reader = values.get()});
  // Lines go to an MQTT broker when the settings name one. Its state also
  // goes to the status line, handed over from its thread to the event loop.
  const std::unique_ptr<MqttListener> publisher = MqttListener::Create(
      logic.settings(), logic.AppDir(), values != nullptr, files, journal,
      [&logic](std::string status) {
        QMetaObject::invokeMethod(
            qApp, [&logic, status = std::move(status)] { logic.ShowListenerStatus(status); },
            Qt::QueuedConnection);
      });
  if (publisher) logic.AddLineListener(publisher.get());
  // The readings window is fed through the same fan-out; while it is closed
  // it wants no lines, so the logic copies out only each arrival's newest
  // and reads no value on its account. It reads back the line log the
  // logic writes, and none where the logic refuses one.
  // The benchmark (and a user who wants the chart at once) opens the
  // readings window at start, without a mouse: PORTLARK_OPEN_READINGS=N
  // shows the last N minutes (1, 10, 60 or 1440).
  const int readings_at_start = qEnvironmentVariableIntValue("PORTLARK_OPEN_READINGS");
  const Settings& settings = logic.settings();
  ReadingsRelay readings({.values = values != nullptr,
                          .line_log = Recorder::LineLogTemplate(settings),
                          .files = &files,
                          .unit = settings.value_unit,
                          .port_name = settings.port_name,
                          .first_span = std::chrono::minutes(readings_at_start)},
                         ReadingsRelay::PluginPaths(QStringLiteral(PORTLARK_PLUGIN_DIR)));
  if (values) logic.AddLineListener(&readings);
  form.SetReadingsOpener([&readings, &form] { readings.Open(form); });
  form.SetCommands(&logic);

  SignalGlue signal_glue([&logic](int) {
    if (!logic.exiting()) logic.Exit();
  });
  // The desktop session ending: the same path as Exit, so the log is complete.
  QObject::connect(&app, &QCoreApplication::aboutToQuit, [&logic] {
    if (!logic.exiting()) logic.Exit();
  });

  // The display going away: Qt ends the process from inside its event loop.
  abrupt_exit.SetExitPath([&form, &logic] {
    form.DetachFromDisplay();
    if (!logic.exiting()) logic.Exit();
    return logic.exit_code();
  });

  // The logic's deadlines, asked before every sleep of the event loop
  // (nested ones too, such as a message box's).
  DeadlineTimer deadline_timer([&logic] { return logic.NextDeadline(); },
                               [&clock] { return clock.Monotonic(); },
                               [&logic] { logic.OnTimer(); });

  logic.Start();

  // Opened at start, the window's redraws are counted at the end.
  QElapsedTimer readings_open_for;
  if (readings_at_start > 0 && !logic.exiting()) {
    QString error;
    if (readings.Open(&error)) {
      readings_open_for.start();
    } else {
      journal.Note("readings window: " + error.toStdString());
    }
  }

  // A signal handled while a start-up message was open has already ended the
  // program's work; a new event loop would never be told to stop.
  if (!logic.exiting()) app.exec();
  if (readings_open_for.isValid()) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", readings_open_for.elapsed() / 1000.0);
    journal.Note("readings window: " + std::to_string(readings.redraws()) + " redraws in " +
                 seconds + " s");
  }
  // The objects the exit path names are about to go.
  abrupt_exit.SetExitPath(nullptr);
  // 1 when the logs could not take every byte before the end (said on
  // standard error), so that a service manager or a script sees it.
  return logic.exit_code();
}
