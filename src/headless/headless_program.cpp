#include "headless/headless_program.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "app/recording.h"
#include "core/deadline.h"
#include "headless/headless_view.h"
#include "headless/service_notifier.h"
#include "posix/app_dir.h"
#include "posix/poll_loop.h"
#include "posix/program_folder.h"
#include "posix/startup.h"
#include "posix/stderr_journal.h"

namespace portlark {

int RunHeadless(const CommandLine& command_line) {
  StderrJournal journal;
  FolderLock folder_lock;
  std::optional<Startup> started = StartUp(
      command_line.config_dir, [] { return ResolveAppDir(); }, &folder_lock, journal);
  if (!started) return 1;

  PollLoop loop;
  PosixClock clock;
  // Says to systemd when Portlark is ready, how it is, and that it still
  // turns; nothing when not run as a Type=notify service.
  ServiceNotifier service(clock, journal);
  HeadlessView view([&loop] { loop.Quit(); },
                    [&service](const std::string& status) { service.Status(status); });
  // Before anything else may take time, and before any other thread starts
  // (a thread inherits the blocked signals only from its creator): a signal
  // sent during start-up waits in the loop instead of ending the process
  // with the log half done.
  Controller* logic = nullptr;
  loop.HandleSignals({SIGTERM, SIGINT, SIGHUP}, [&logic, &service](int) {
    if (logic == nullptr || logic->exiting()) return;
    service.Stopping();
    logic->Exit();
  });
  Recording recording(std::move(*started),
                      {.view = view,
                       .watcher = loop,
                       .journal = journal,
                       .post = [&loop](std::function<void()> f) { loop.Post(std::move(f)); },
                       .unattended = true});
  logic = &recording.logic();
  // The watchdog's pings are timed with the logic's deadlines: they come
  // from the thread that runs the logic, and stop with it.
  const Timers::Entry service_timer(logic->timers(), service);

  loop.SetFailureHandler([&journal](const char* what) { journal.Note(StandardErrorText(what)); });
  loop.SetTimer(
      [logic, &clock]() -> std::optional<std::chrono::milliseconds> {
        const Deadline next = logic->NextDeadline();
        if (!next) return std::nullopt;
        return std::max(std::chrono::milliseconds(0), *next - clock.Monotonic());
      },
      [logic] { logic->OnTimer(); });

  recording.Start();
  // The port has been tried and the logs opened: `systemctl start` may
  // return, and what depends on Portlark may start.
  service.Ready();
  if (!logic->exiting()) loop.Run();
  // 1 when the logs could not take every byte before the end (said on
  // standard error), so that a service manager or a script sees it.
  return logic->exit_code();
}

}  // namespace portlark
