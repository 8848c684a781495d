// The tray program, portlark-gui. `portlark` starts it, with the same
// arguments, once it has read them and found a display
// (posix/tray_program.h); qt/tray_app.h runs it.
#include <optional>
#include <string>
#include <vector>

#include "posix/command_line.h"
#include "posix/stderr_journal.h"
#include "posix/tray_program.h"
#include "qt/tray_app.h"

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
  return RunTray(command_line, handed_over, argv[0]);
}
