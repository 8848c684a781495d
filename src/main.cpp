// Portlark's entry: builds the window, the OS layer and the logic, wires Qt's
// events (the 100 ms timer, the port's notifier, signals, the session's end)
// to the logic, and runs the event loop. Reads no command line; exit code 0.
#include <QApplication>
#include <QTimer>
#include <chrono>

#include "core/controller.h"
#include "posix/app_dir.h"
#include "qt/signal_glue.h"
#include "core/settings.h"
#include "posix/posix_clock.h"
#include "posix/posix_file_system.h"
#include "posix/stderr_journal.h"
#include "posix/termios_port.h"
#include "qt/qt_fd_watcher.h"
#include "qt/main_window.h"

namespace {
constexpr std::chrono::milliseconds kTick{100};
}

int main(int argc, char** argv) {
  using namespace portlark;
  SignalGlue::IgnoreWriteSignals();

  QApplication app(argc, argv);  // also sets the C locale from the environment
  QApplication::setApplicationName("portlark");
  // The title: the tray icon's first tip and the caption of standard error boxes.
  QApplication::setApplicationDisplayName(kAppTitle);
  // The window is hidden most of the time; only Exit ends the program.
  QApplication::setQuitOnLastWindowClosed(false);

  MainWindow form;  // creates the tray icon with the title as its tip
  PosixFileSystem files;
  PosixClock clock;
  QtFdWatcher watcher;
  TermiosPort port(watcher);
  StderrJournal journal;
  Controller logic(files, clock, form, port, journal, {.separators = ReadRegionalSeparators()});
  form.SetCommands(&logic);

  SignalGlue signal_glue([&logic](int) {
    if (!logic.exiting()) logic.Exit();
  });
  // The desktop session ending: the same path as Exit, so the log is complete.
  QObject::connect(&app, &QCoreApplication::aboutToQuit, [&logic] {
    if (!logic.exiting()) logic.Exit();
  });

  QTimer timer1;
  timer1.setInterval(kTick);
  QObject::connect(&timer1, &QTimer::timeout, [&logic] { logic.OnTick(); });
  timer1.start();  // ticks run from here on, also while a start-up message is open

  logic.Start(StartupEnv{
      .resolve_app_dir = [] { return ResolveAppDir(); },
      .load_settings = [](const std::string& path) { return IniFile::Load(path, SettingsScope()); },
      .change_directory = [](const std::string& dir) { ChangeCurrentDirectory(dir); },
  });

  // A signal handled while a start-up message was open has already ended the
  // program's work; a new event loop would never be told to stop.
  if (!logic.exiting()) app.exec();
  return 0;
}
