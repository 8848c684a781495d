// `portlark`, the program the user runs. It reads the command line, then
// either hands over to the tray program (posix/tray_program.h says how and
// why) or records by itself, headless: the same logic as the tray program,
// with the port watched by a poll loop of its own, the journal on standard
// error as the only view, and no Qt anywhere in the process.
#include <signal.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/controller.h"
#include "core/settings.h"
#include "headless/headless_view.h"
#include "mqtt/mqtt_listener.h"
#include "posix/app_dir.h"
#include "posix/command_line.h"
#include "posix/poll_loop.h"
#include "posix/posix_clock.h"
#include "posix/posix_file_system.h"
#include "posix/program_folder.h"
#include "posix/startup.h"
#include "posix/stderr_journal.h"
#include "posix/termios_port.h"
#include "posix/tray_program.h"
#include "values/pattern_reader.h"

#ifndef PORTLARK_TRAY_PROGRAM
#define PORTLARK_TRAY_PROGRAM "/usr/local/libexec/portlark/portlark-gui"
#endif

namespace portlark {
namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

int RunHeadless(const CommandLine& command_line) {
  StderrJournal journal;
  FolderLock folder_lock;
  std::optional<Startup> started = StartUp(
      command_line.config_dir, [] { return ResolveAppDir(); }, &folder_lock, journal);
  if (!started) return 1;

  // A closed pipe or a file past its size limit become write errors that the
  // writers handle, instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);

  PollLoop loop;
  HeadlessView view([&loop] { loop.Quit(); });
  PosixFileSystem files;
  PosixClock clock;
  TermiosPort port(loop);
  const std::unique_ptr<ValueReader> values = MakeValueReader(started->settings, journal);
  Controller logic(
      std::move(started->settings), std::move(started->app_dir),
      {.files = files, .clock = clock, .view = view, .port = port, .journal = journal},
      {.separators = ReadRegionalSeparators(), .unattended = true, .value_reader = values.get()});
  // Before anything else may take time, and before the MQTT thread starts
  // (a thread inherits the blocked signals only from its creator): a signal
  // sent during start-up waits in the loop instead of ending the process
  // with the log half done.
  loop.HandleSignals({SIGTERM, SIGINT, SIGHUP}, [&logic](int) {
    if (!logic.exiting()) logic.Exit();
  });
  // Lines go to an MQTT broker when the settings name one.
  const std::unique_ptr<MqttListener> publisher(
      MqttListener::Create(logic.settings(), logic.AppDir(), values != nullptr, journal));
  if (publisher) logic.AddLineListener(publisher.get());

  loop.SetFailureHandler([&journal](const char* what) { journal.Note(StandardErrorText(what)); });
  loop.SetTimer([&logic] { return logic.TimeUntilDue(); }, [&logic] { logic.OnTimer(); });

  logic.Start();
  if (!logic.exiting()) loop.Run();
  return 0;
}

}  // namespace
}  // namespace portlark

int main(int argc, char** argv) {
  using namespace portlark;
  const CommandLine command_line =
      ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (const std::optional<int> code = AnswerWithoutRunning(command_line)) return *code;

  StderrJournal journal;
  bool headless = command_line.headless;
  if (!headless && !HasDisplay()) {
    // A tray program would only abort for want of a display: record anyway.
    journal.Note("no display; running headless");
    headless = true;
  }
  if (!headless) {
    const std::string program = FindTrayProgram(FolderOf(SelfExePath()), PORTLARK_TRAY_PROGRAM);
    if (program.empty()) {
      journal.Note("the tray program is not installed (" PORTLARK_TRAY_PROGRAM
                   "); running headless");
    } else {
      std::optional<std::string> folder;
      if (!command_line.config_dir) folder = ResolveAppDir();  // from where `portlark` lies
      const Status st = ExecTrayProgram(program, argv, folder);
      journal.Note(st.message() + "; running headless");
    }
  }
  return RunHeadless(command_line);
}
