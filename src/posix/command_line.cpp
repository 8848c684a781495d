/*
 * Turns the arguments after the program name into a CommandLine in one left-to-right pass, and
 * AnswerWithoutRunning then acts on it. Long options are matched against kLongOptions by exact
 * name or by a prefix that fits only one option, and short options are read as clusters. Each
 * accepted option goes through Apply, which either updates the result or ends the pass. An error
 * replaces the whole result with a kError CommandLine, so options read before it are dropped.
 * AnswerWithoutRunning is the only part that writes: help and version go to standard output
 * through Answer, and an error goes with the usage to standard error.
 */
#include "posix/command_line.h"

#include <unistd.h>

#include <string_view>

#include "posix/fd.h"
#include "posix/stderr_journal.h"

namespace portlark {
namespace {

// Both spellings of an option (-c and --config, -h and --help) map to one value, so Apply handles
// each effect in one place.
enum class Option { kConfig, kHeadless, kHelp, kVersion };

struct LongOption {
  std::string_view name;
  Option option;
  bool takes_folder;
};

// Searched in order: an exact name wins at once, otherwise every entry that the typed name is a
// prefix of is counted. This order is also the order candidates are listed in an ambiguity error.
constexpr LongOption kLongOptions[] = {
    {"config", Option::kConfig, true},
    {"headless", Option::kHeadless, false},
    {"help", Option::kHelp, false},
    {"version", Option::kVersion, false},
};

// An answer asked for (--help, --version) that could not be written is a
// failure, said on standard error: a script that reads the version from a
// full disk must not take the empty text for one.
int Answer(const std::string& text) {
  const Status st = WriteAll(STDOUT_FILENO, text, "standard output");
  if (st.ok()) return 0;
  StderrJournal().Note(st.message());
  return 1;
}

// Builds a fresh CommandLine, so headless or a folder set by earlier options does not survive an
// error.
CommandLine Failed(std::string error) {
  CommandLine result;
  result.action = CommandLine::Action::kError;
  result.error = std::move(error);
  return result;
}

// Applies one option to *result; false when the option ends the reading
// (help, version, an error).
bool Apply(Option option, const std::string* folder, CommandLine* result) {
  // folder is read only for kConfig; the short -h path passes null, and the other cases never
  // touch it.
  switch (option) {
    case Option::kConfig:
      if (folder->empty()) {
        *result = Failed("option '--config' needs a folder name, not an empty one");
        return false;
      }
      result->config_dir = *folder;
      return true;
    case Option::kHeadless:
      result->headless = true;
      return true;
    case Option::kHelp:
      result->action = CommandLine::Action::kHelp;
      return false;
    case Option::kVersion:
      result->action = CommandLine::Action::kVersion;
      return false;
  }
  // Reached only for a value outside the enum, and reading goes on.
  return true;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine result;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      // Portlark takes no operands, so anything after -- is an error; a -- that ends the arguments
      // is accepted and ends the pass.
      if (i + 1 < args.size()) return Failed("unexpected argument '" + args[i + 1] + "'");
      break;
    }
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      const size_t equals = arg.find('=');
      // The name lies between the leading dashes and any '='. For "--config=logs", equals is 8,
      // and the length 8 - 2 = 6 gives "config".
      const std::string name = arg.substr(2, equals == std::string::npos ? equals : equals - 2);
      const LongOption* match = nullptr;
      std::string candidates;
      int matches = 0;
      for (const LongOption& o : kLongOptions) {
        if (o.name == name) {
          match = &o;
          matches = 1;
          break;
        }
        // A prefix match: "--h" is a prefix of both headless and help, so matches reaches 2 and
        // the error names both. "--hel" matches help alone.
        if (o.name.substr(0, name.size()) == name) {
          match = &o;
          ++matches;
          candidates += " '--" + std::string(o.name) + "'";
        }
      }
      // An empty name comes from an argument like "--=x", where '=' directly follows the dashes.
      if (name.empty() || matches == 0) return Failed("unrecognized option '" + arg + "'");
      const std::string shown = "--" + name;
      if (matches > 1) {
        return Failed("option '" + shown + "' is ambiguous; possibilities:" + candidates);
      }
      const std::string full = "--" + std::string(match->name);
      std::string folder;
      if (match->takes_folder) {
        if (equals != std::string::npos) {
          folder = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
          // The next argument is taken as the folder even if it starts with a dash, so "--config
          // --headless" uses "--headless" as the folder.
          folder = args[++i];
        } else {
          return Failed("option '" + full + "' requires an argument");
        }
      } else if (equals != std::string::npos) {
        return Failed("option '" + full + "' doesn't allow an argument");
      }
      if (!Apply(match->option, &folder, &result)) return result;
      continue;
    }
    // A lone "-" fails the size test and falls through to the unexpected-argument error below.
    if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-') {
      // A cluster of short options ("-hc"); -c takes the rest of the word as
      // its folder, or else the next argument.
      for (size_t k = 1; k < arg.size(); ++k) {
        const char c = arg[k];
        if (c == 'h') {
          // Apply returns false for help, so in "-hc" the c is never read.
          if (!Apply(Option::kHelp, nullptr, &result)) return result;
        } else if (c == 'c') {
          std::string folder;
          if (k + 1 < arg.size()) {
            folder = arg.substr(k + 1);
          } else if (i + 1 < args.size()) {
            folder = args[++i];
          } else {
            return Failed("option requires an argument -- 'c'");
          }
          if (!Apply(Option::kConfig, &folder, &result)) return result;
          // The rest of the word, or the next argument, was taken as the folder, so no later
          // letter of this word is read as an option.
          break;
        } else {
          return Failed(std::string("invalid option -- '") + c + "'");
        }
      }
      continue;
    }
    return Failed("unexpected argument '" + arg + "'");
  }
  return result;
}

std::string UsageText() {
  return "Usage: portlark [OPTION]...\n"
         "Record everything that arrives on one serial port: every byte to the capture\n"
         "log, the newest line to the last-line file.\n"
         "\n"
         "  -c, --config=DIR  use DIR as Portlark's folder: the settings are\n"
         "                    DIR/portlark.ini, and relative LogFile and OutputFile\n"
         "                    names are files in DIR; DIR is created when missing\n"
         "      --headless    no window and no tray icon; what Portlark has to say\n"
         "                    goes to standard error. SIGTERM, SIGINT and SIGHUP end\n"
         "                    it the way Exit does\n"
         "  -h, --help        show this help and exit\n"
         "      --version     show the version and exit\n"
         "\n"
         "Without --config, Portlark's folder is the one that holds the portlark\n"
         "program when a portlark.ini lies beside it, otherwise\n"
         "$XDG_CONFIG_HOME/portlark (~/.config/portlark), created when missing.\n"
         "Only one Portlark at a time may use a folder. Where there is no display\n"
         "(none of DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM is set), Portlark\n"
         "runs headless.\n";
}

std::string VersionText() {
  // Adjacent string literals are joined at compile time, so PORTLARK_VERSION must expand to a
  // string literal.
  return "portlark " PORTLARK_VERSION "\n";
}

std::optional<int> AnswerWithoutRunning(const CommandLine& command_line) {
  switch (command_line.action) {
    case CommandLine::Action::kRun:
      return std::nullopt;
    case CommandLine::Action::kHelp:
      return Answer(UsageText());
    case CommandLine::Action::kVersion:
      return Answer(VersionText());
    case CommandLine::Action::kError:
      // One write: the error and the usage stay together when several
      // programs share the terminal. Standard error is the last place to say
      // anything; a failure there has nowhere to go.
      (void)WriteAll(STDERR_FILENO, "portlark: " + command_line.error + "\n" + UsageText(),
                     "standard error");
      // Exit code 2 is returned whether or not the write to standard error succeeded.
      return kUsageExitCode;
  }
  return std::nullopt;
}

}  // namespace portlark
