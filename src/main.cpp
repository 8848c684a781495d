// `portlark`, the program the user runs. It reads the command line, then
// either hands over to the tray program (posix/tray_program.h says how and
// why) or records by itself, headless: the same logic as the tray program,
// with the port watched by a poll loop of its own, the journal on standard
// error as the only view, and no Qt anywhere in the process.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/controller.h"
#include "core/deadline.h"
#include "core/settings.h"
#include "headless/headless_view.h"
#include "headless/service_notifier.h"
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
  PosixClock clock;
  // Says to systemd when Portlark is ready, how it is, and that it still
  // turns; nothing when not run as a Type=notify service.
  ServiceNotifier service(clock, journal);
  HeadlessView view([&loop] { loop.Quit(); },
                    [&service](const std::string& status) { service.Status(status); });
  PosixFileSystem files(&journal);
  // Its bytes would be read as settings at the next start.
  files.NeverWrite(started->settings_file, "the settings file");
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
  loop.HandleSignals({SIGTERM, SIGINT, SIGHUP}, [&logic, &service](int) {
    if (logic.exiting()) return;
    service.Stopping();
    logic.Exit();
  });
  // Lines go to an MQTT broker when the settings name one. Its state joins
  // the status line, handed over from its thread to the loop.
  const std::unique_ptr<MqttListener> publisher = MqttListener::Create(
      logic.settings(), logic.AppDir(), values != nullptr, files, journal,
      [&loop, &logic](std::string status) {
        loop.Post([&logic, status = std::move(status)] { logic.ShowListenerStatus(status); });
      });
  if (publisher) logic.AddLineListener(publisher.get());

  loop.SetFailureHandler([&journal](const char* what) { journal.Note(StandardErrorText(what)); });
  // The logic's deadlines and the watchdog's pings share the loop's timer:
  // the pings come from the thread that runs the logic, and stop with it.
  loop.SetTimer(
      [&logic, &service, &clock]() -> std::optional<std::chrono::milliseconds> {
        const Deadline next = Earliest(logic.NextDeadline(), service.NextDeadline());
        if (!next) return std::nullopt;
        return std::max(std::chrono::milliseconds(0), *next - clock.Monotonic());
      },
      [&logic, &service, &clock] {
        logic.OnTimer();
        service.OnTimer(clock.Monotonic());
      });

  logic.Start();
  // The port has been tried and the logs opened: `systemctl start` may
  // return, and what depends on Portlark may start.
  service.Ready();
  if (!logic.exiting()) loop.Run();
  // 1 when the logs could not take every byte before the end (said on
  // standard error), so that a service manager or a script sees it.
  return logic.exit_code();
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
