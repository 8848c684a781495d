/*
 * Tests ParseCommandLine, which takes the arguments after the program name and gives a CommandLine
 * holding an action, an optional config folder, a headless flag and an error text. It also checks
 * the usage and version texts. Accepted command lines and refused ones are each a table of Case
 * rows. A failing check prints its row through operator<< as the command line itself. The accepted
 * table covers long, joined, short and attached spellings, unique prefixes, and repeats, where the
 * last config wins. The refused table fixes each getopt-style message word for word.
 */
#include "posix/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace portlark {
namespace {

using Action = CommandLine::Action;

// config_dir and headless matter only when the action is kRun; error is empty for every accepted
// line.
struct Case {
  std::vector<std::string> args;
  Action action;
  std::optional<std::string> config_dir;
  bool headless;
  std::string error;
};

// Each argument goes in single quotes so an empty one stays visible: {"-c", ""} prints as portlark
// '-c' ''.
std::ostream& operator<<(std::ostream& out, const Case& c) {
  out << "portlark";
  for (const auto& a : c.args) out << " '" << a << "'";
  return out;
}

TEST(CommandLineTest, EachSpellingOfEachOption) {
  const Case cases[] = {
      {{}, Action::kRun, std::nullopt, false, ""},
      {{"--config", "inst1"}, Action::kRun, "inst1", false, ""},
      {{"--config=inst1"}, Action::kRun, "inst1", false, ""},
      {{"-c", "inst1"}, Action::kRun, "inst1", false, ""},
      {{"-cinst1"}, Action::kRun, "inst1", false, ""},
      // A folder whose name looks like an option is still the folder.
      {{"-c", "--headless"}, Action::kRun, "--headless", false, ""},
      {{"--config=a=b"}, Action::kRun, "a=b", false, ""},
      {{"--headless"}, Action::kRun, std::nullopt, true, ""},
      {{"--headless", "-c", "/srv/x", "--headless"}, Action::kRun, "/srv/x", true, ""},
      {{"-c", "first", "--config", "second"}, Action::kRun, "second", false, ""},
      // Unique prefixes, as getopt_long takes them.
      {{"--conf", "d"}, Action::kRun, "d", false, ""},
      {{"--head"}, Action::kRun, std::nullopt, true, ""},
      {{"--vers"}, Action::kVersion, std::nullopt, false, ""},
      {{"--hel"}, Action::kHelp, std::nullopt, false, ""},
      {{"--headless", "--"}, Action::kRun, std::nullopt, true, ""},
      {{"--help"}, Action::kHelp, std::nullopt, false, ""},
      {{"-h"}, Action::kHelp, std::nullopt, false, ""},
      {{"--version"}, Action::kVersion, std::nullopt, false, ""},
      // Help and version act at once: what follows is not read.
      {{"--version", "--bogus"}, Action::kVersion, std::nullopt, false, ""},
      {{"-hx"}, Action::kHelp, std::nullopt, false, ""},
  };
  // For help and version the folder and flag are not compared, since those rows read nothing after
  // the option.
  for (const Case& c : cases) {
    const CommandLine got = ParseCommandLine(c.args);
    EXPECT_EQ(got.action, c.action) << c;
    if (c.action == Action::kRun) {
      EXPECT_EQ(got.config_dir, c.config_dir) << c;
      EXPECT_EQ(got.headless, c.headless) << c;
    }
    // No accepted line may carry an error text, not even one with the kRun action.
    EXPECT_EQ(got.error, "") << c;
  }
}

// Every refused line gives kError, whatever else it holds, together with the message for its first
// fault.
TEST(CommandLineTest, WrongCommandLinesSayWhatIsWrongInOneLine) {
  const Case cases[] = {
      {{"--x"}, Action::kError, {}, false, "unrecognized option '--x'"},
      {{"--bogus=1"}, Action::kError, {}, false, "unrecognized option '--bogus=1'"},
      {{"--configs", "d"}, Action::kError, {}, false, "unrecognized option '--configs'"},
      {{"-x"}, Action::kError, {}, false, "invalid option -- 'x'"},
      {{"-"}, Action::kError, {}, false, "unexpected argument '-'"},
      {{"/dev/ttyUSB0"}, Action::kError, {}, false, "unexpected argument '/dev/ttyUSB0'"},
      {{"--", "x"}, Action::kError, {}, false, "unexpected argument 'x'"},
      {{"--config"}, Action::kError, {}, false, "option '--config' requires an argument"},
      {{"--headless", "-c"}, Action::kError, {}, false, "option requires an argument -- 'c'"},
      {{"--config="},
       Action::kError,
       {},
       false,
       "option '--config' needs a folder name, not an empty one"},
      {{"-c", ""},
       Action::kError,
       {},
       false,
       "option '--config' needs a folder name, not an empty one"},
      {{"--headless=yes"},
       Action::kError,
       {},
       false,
       "option '--headless' doesn't allow an argument"},
      {{"--h"},
       Action::kError,
       {},
       false,
       "option '--h' is ambiguous; possibilities: '--headless' '--help'"},
      // The first fault counts, even before --help.
      {{"--bogus", "--help"}, Action::kError, {}, false, "unrecognized option '--bogus'"},
  };
  for (const Case& c : cases) {
    const CommandLine got = ParseCommandLine(c.args);
    EXPECT_EQ(got.action, Action::kError) << c;
    EXPECT_EQ(got.error, c.error) << c;
    // The message must fit on one line, so no newline is allowed anywhere in it.
    EXPECT_EQ(got.error.find('\n'), std::string::npos) << c;
  }
}

// The usage text must name every spelling and both places the settings may live, and must end in a
// newline.
TEST(CommandLineTest, UsageNamesEveryOptionAndWhereTheSettingsLive) {
  const std::string usage = UsageText();
  for (const char* text : {"Usage: portlark", "-c, --config=DIR", "--headless", "-h, --help",
                           "--version", "portlark.ini", "~/.config/portlark"}) {
    EXPECT_NE(usage.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(usage.back(), '\n');
  // PORTLARK_VERSION must expand to a string literal for the concatenation to compile.
  EXPECT_EQ(VersionText(), "portlark " PORTLARK_VERSION "\n");
}

}  // namespace
}  // namespace portlark
