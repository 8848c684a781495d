// Portlark's command line, read the GNU way:
//
//   -c DIR, -cDIR, --config DIR, --config=DIR   the program folder
//   --headless                                  no window, no tray
//   -h, --help                                  usage, then exit 0
//   --version                                   "portlark VERSION", then exit 0
//
// A long option may be shortened to any prefix that names only one option
// (--conf, --head), as getopt_long allows. "--" ends the options. Portlark
// takes no operands: anything else is an error, as is an unknown option or a
// missing folder. --help and --version act as soon as they are read, so what
// follows them is not looked at; a repeated --config counts as its last.
//
// Everything here but AnswerWithoutRunning is pure: no environment, no
// files, no output.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace portlark {

struct CommandLine {
  enum class Action {
    kRun,      // record, with the options below
    kHelp,     // print the usage to standard output, exit 0
    kVersion,  // print the version to standard output, exit 0
    kError,    // print `error` and the usage to standard error, exit 2
  };
  Action action = Action::kRun;
  std::optional<std::string> config_dir;  // --config, as given (never empty)
  bool headless = false;
  std::string
      error;  // kError: one line without the program's name, e.g. "unrecognized option '--x'"
};

// The exit code of a command line that could not be read.
inline constexpr int kUsageExitCode = 2;

// `args` are the arguments after the program's name.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The usage: synopsis, the options, and where the settings live. Ends in a
// line feed.
std::string UsageText();

// "portlark 1.01\n".
std::string VersionText();

// For a command line that does not run Portlark (help, version, an error):
// writes the answer (the usage or the version to standard output; the error
// and the usage to standard error) and returns the exit code. An answer that
// standard output does not take (a closed pipe, a full disk) makes the code
// 1, and the reason is written to standard error. nullopt for kRun, which
// writes nothing.
std::optional<int> AnswerWithoutRunning(const CommandLine& command_line);

}  // namespace portlark
