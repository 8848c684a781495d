// `portlark`, the program the user runs. It reads the command line, then
// either hands over to the tray program (posix/tray_program.h says how and
// why) or records by itself, headless: the same logic as the tray program,
// with the port watched by a poll loop of its own, the journal on standard
// error as the only view, and no Qt anywhere in the process.
#include <optional>
#include <string>
#include <vector>

#include "headless/headless_program.h"
#include "posix/app_dir.h"
#include "posix/command_line.h"
#include "posix/stderr_journal.h"
#include "posix/tray_program.h"

#ifndef PORTLARK_TRAY_PROGRAM
#define PORTLARK_TRAY_PROGRAM "/usr/local/libexec/portlark/portlark-gui"
#endif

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
