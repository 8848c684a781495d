// The real program's command line: the answers it gives without recording,
// the program folder named with --config, several Portlarks at once, and two
// refused in one folder. Both ways of running: the tray program (on the
// offscreen platform) and headless.
#include <gtest/gtest.h>

#include <regex>

#include "e2e_util.h"
#include "posix/tray_program.h"

namespace portlark::e2e {
namespace {

// The version as the project declares it, read from the build's own source.
std::string ProjectVersion() {
  // The regex takes the digits and dots after "project(Portlark VERSION", so "project(Portlark
  // VERSION 1.4.2 LANGUAGES CXX)" yields "1.4.2". When nothing matches, the placeholder makes the
  // version test fail with a readable difference instead of throwing.
  const std::string cmake = ReadFile(fs::path(PORTLARK_SOURCE_DIR) / "CMakeLists.txt");
  std::smatch m;
  if (!std::regex_search(cmake, m, std::regex(R"(project\(Portlark\s+VERSION\s+([0-9.]+))"))) {
    return "<no version in CMakeLists.txt>";
  }
  return m[1];
}

// A status of -1 is what Process::Wait returns on a timeout, and ExitedCleanly rejects it like any
// negative status.
struct Answer {
  int status = -1;
  std::string out, err;
};

// Runs the program to its end with `args`; its folder names a device that
// does not exist, so that nothing could be opened if it did record.
Answer RunToEnd(const std::vector<std::string>& args) {
  TempDir outputs;
  ProgramDir dir(Ini({{"Visible", "0"}, {"Device", "/nonexistent/portlark-test"}}));
  // Standard output and standard error go to separate files in a fresh folder, so each one can be
  // compared whole and neither can bleed into the other.
  Process p(dir.exe(),
            {.args = args, .stdout_to = outputs / "stdout", .stderr_to = outputs / "stderr"});
  Answer a;
  // The files are read only after the wait, when the program can no longer append to them.
  a.status = p.Wait();
  a.out = ReadFile(outputs / "stdout");
  a.err = ReadFile(outputs / "stderr");
  return a;
}

TEST(CommandLineE2E, VersionAndHelpAnswerOnStandardOutputAndExitZero) {
  const Answer version = RunToEnd({"--version"});
  EXPECT_TRUE(ExitedCleanly(version.status));
  EXPECT_EQ(version.out, "portlark " + ProjectVersion() + "\n");
  EXPECT_EQ(version.err, "");
  for (const char* help : {"--help", "-h"}) {
    const Answer a = RunToEnd({help});
    EXPECT_TRUE(ExitedCleanly(a.status)) << help;
    // rfind(text, 0) == 0 is a starts-with test: the usage line has to be the very first line, not
    // just somewhere in the output.
    EXPECT_EQ(a.out.rfind("Usage: portlark [OPTION]...\n", 0), 0u) << help << ": " << a.out;
    for (const char* option : {"--config=DIR", "--headless", "--help", "--version", "portlark.ini"})
      EXPECT_NE(a.out.find(option), std::string::npos) << help << " lacks " << option;
    EXPECT_EQ(a.err, "") << help;
  }
}

TEST(CommandLineE2E, AnAnswerThatCannotBeWrittenFailsAndSaysWhy) {
  // /dev/full: every write fails with ENOSPC, as on a full disk.
  TempDir outputs;
  ProgramDir dir(Ini({{"Visible", "0"}, {"Device", "/nonexistent/portlark-test"}}));
  for (const char* arg : {"--version", "--help"}) {
    Process p(dir.exe(),
              {.args = {arg}, .stdout_to = "/dev/full", .stderr_to = outputs / "stderr"});
    const int status = p.Wait();
    // The status >= 0 check rules out a timeout before WIFEXITED looks at the value.
    ASSERT_TRUE(status >= 0 && WIFEXITED(status)) << arg;
    // Exit code 1 means the answer could not be written; a wrong command line gets 2 instead.
    EXPECT_EQ(WEXITSTATUS(status), 1) << arg;
    EXPECT_EQ(ReadFile(outputs / "stderr"),
              "portlark: write standard output: No space left on device\n")
        << arg;
  }
}

TEST(CommandLineE2E, AWrongCommandLineSaysWhatAndShowsTheUsageWithExitCodeTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  // -c is the short form of --config, which the folder tests below also use.
  const Case cases[] = {
      {{"--x"}, "portlark: unrecognized option '--x'"},
      {{"-x"}, "portlark: invalid option -- 'x'"},
      {{"--config"}, "portlark: option '--config' requires an argument"},
      {{"--headless", "-c"}, "portlark: option requires an argument -- 'c'"},
      {{"--headless=1"}, "portlark: option '--headless' doesn't allow an argument"},
      {{"/dev/ttyUSB0"}, "portlark: unexpected argument '/dev/ttyUSB0'"},
  };
  // The expected standard error is each case's own line followed by the full --help text, byte for
  // byte, so a change to the usage text needs no change here.
  const std::string usage = RunToEnd({"--help"}).out;
  for (const Case& c : cases) {
    const Answer a = RunToEnd(c.args);
    ASSERT_TRUE(a.status >= 0 && WIFEXITED(a.status)) << c.first_line;
    EXPECT_EQ(WEXITSTATUS(a.status), 2) << c.first_line;
    EXPECT_EQ(a.err, c.first_line + "\n" + usage);
    EXPECT_EQ(a.out, "") << c.first_line;
  }
}

// A folder with its own settings for an instrument behind `link`, and the
// program files somewhere else, as an installed Portlark would be.
class ConfigFolderE2E : public ::testing::Test {
 protected:
  // The programs live in bin, apart from root, so the settings can only come from the folder named
  // on the command line.
  void SetUp() override { CopyPrograms(bin.path()); }

  // Folder `name` below `root`, recording the pseudo-terminal `pty`.
  fs::path MakeFolder(const std::string& name, const Pty& pty) {
    const fs::path folder = root / name;
    fs::create_directories(folder);
    // The link sits beside the folder, not inside it; for "sub/inst" it is root/sub/inst.link,
    // inside the sub folder that create_directories has just made.
    const fs::path link = root / (name + ".link");
    PointLink(link, pty.slave());
    WriteFile(folder / "portlark.ini", InstrumentIni(link, {{"LogFile", "capture.log"},
                                                            {"LineExtractor", "1"},
                                                            {"OutputFile", "last.txt"}}));
    return folder;
  }

  // `portlark` with `args`, from `root` as the current directory; headless
  // ones get no display at all.
  std::unique_ptr<Process> Start(const std::vector<std::string>& args, bool headless,
                                 const std::string& errors = "") {
    // With root as the current directory, relative names such as "rel inst" are resolved against
    // root.
    Process::Options o{.cwd = root.path(), .args = args};
    // Unset is applied after Process sets QT_QPA_PLATFORM to offscreen, so a headless run is left
    // with no platform setting at all.
    if (headless) o.unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    if (!errors.empty()) o.stderr_to = outputs / errors;
    return std::make_unique<Process>(bin / "portlark", o);
  }

  TempDir bin, root, outputs;
};

TEST_F(ConfigFolderE2E, TheFolderHoldsTheSettingsAndTheFilesAndBecomesTheCurrentDirectory) {
  struct Case {
    const char* name;
    bool headless;
    std::vector<std::string> args;
    const char* folder;  // below root
  };
  // The absolute path and the relative one both contain a space, which has to reach the program as
  // a single argument.
  const std::string absolute = (root / "abs inst").string();
  const Case cases[] = {
      {"tray, relative, -c", false, {"-c", "rel inst"}, "rel inst"},
      {"tray, absolute, --config=", false, {"--config=" + absolute}, "abs inst"},
      {"headless, relative, --config", true, {"--config", "sub/inst"}, "sub/inst"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    const fs::path folder = MakeFolder(c.folder, pty);
    auto p = Start(c.args, c.headless);
    ASSERT_TRUE(pty.WaitRaw()) << "the settings in the folder were not used";
    // The current directory is read from /proc/<pid>/cwd, so this checks that the program moved
    // into the folder itself.
    EXPECT_EQ(p->Cwd(), folder);
    // /proc/<pid>/exe names the image the process runs now: a tray run keeps the same pid but
    // continues as portlark-gui, while a headless run stays portlark.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(p->pid()) + "/exe").filename(),
              c.headless ? "portlark" : "portlark-gui");
    // The carriage return ends the line: last.txt receives the line without it, while the capture
    // log keeps every byte as received.
    pty.Write("21.5 C\r");
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(folder / "last.txt") == "21.5 C"; }));
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(folder / "capture.log") == "21.5 C\r"; }));
    p->Signal(SIGTERM);
    EXPECT_TRUE(ExitedCleanly(p->Wait()));
  }
}

TEST_F(ConfigFolderE2E, TwoInstrumentsAtOnceEachInItsOwnFolder) {
  Pty scale, meter;
  const fs::path scale_folder = MakeFolder("scale", scale);
  const fs::path meter_folder = MakeFolder("meter", meter);
  auto first = Start({"--config", "scale"}, false);
  auto second = Start({"--config", "meter", "--headless"}, true);
  ASSERT_TRUE(scale.WaitRaw());
  ASSERT_TRUE(meter.WaitRaw());
  // Different seeds give each instrument its own bytes, so a log holding the other instrument's
  // data cannot pass.
  const std::string weights = "12.5 kg\r" + RandomBytes(64 * 1024, 1);
  const std::string volts = "3.30 V\r" + RandomBytes(64 * 1024, 2);
  scale.Write(weights);
  meter.Write(volts);
  // Waiting by size first, then comparing after the exit, catches both lost bytes and doubled
  // ones.
  EXPECT_TRUE(
      WaitUntil([&] { return ReadFile(scale_folder / "capture.log").size() >= weights.size(); }));
  EXPECT_TRUE(
      WaitUntil([&] { return ReadFile(meter_folder / "capture.log").size() >= volts.size(); }));
  first->Signal(SIGTERM);
  second->Signal(SIGTERM);
  EXPECT_TRUE(ExitedCleanly(first->Wait()));
  EXPECT_TRUE(ExitedCleanly(second->Wait()));
  // EXPECT_TRUE keeps a 64 KiB mismatch from being printed in full.
  EXPECT_TRUE(ReadFile(scale_folder / "capture.log") == weights) << "the scale's log";
  EXPECT_TRUE(ReadFile(meter_folder / "capture.log") == volts) << "the meter's log";
}

TEST_F(ConfigFolderE2E, ASecondPortlarkInTheSameFolderIsRefusedAndTheFirstRunsOn) {
  struct Case {
    const char* name;
    bool first_headless, second_headless;
  };
  const Case cases[] = {
      {"tray, then headless", false, true},
      {"headless, then tray", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    // Each case gets its own folder named after the case, so the second case cannot meet the lock
    // left by the first.
    const fs::path folder = MakeFolder(std::string("inst ") + c.name, pty);
    auto first = Start({"-c", folder.string()}, c.first_headless);
    ASSERT_TRUE(pty.WaitRaw());
    // With a display: the refusal comes from whichever program was asked for.
    std::vector<std::string> args = {"-c", folder.string()};
    if (c.second_headless) args.push_back("--headless");
    auto second = Start(args, false, "second");
    const int status = second->Wait();
    ASSERT_TRUE(status >= 0 && WIFEXITED(status)) << "the second one runs on";
    // The refusal message repeats the folder exactly as it was given with -c.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(ReadFile(outputs / "second"),
              "portlark: " + folder.string() + " is in use by another Portlark\n");
    // No carriage return follows, so the check relies on the capture log alone, which shows that
    // the first program still reads.
    pty.Write("still here");
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(folder / "capture.log") == "still here"; }));
    first->Signal(SIGTERM);
    EXPECT_TRUE(ExitedCleanly(first->Wait()));
  }
}

TEST(CommandLineE2E, TheSamePortableFolderTwiceIsRefusedToo) {
  TempDir links;
  Pty pty;
  PointLink(links / "instrument", pty.slave());
  // No --config here: the folder is the one holding the executable, and the process's current
  // directory is "/", the Process default.
  ProgramDir dir(InstrumentIni(links / "instrument", {{"LogFile", "capture.log"}}));
  Process first(dir.exe());
  ASSERT_TRUE(pty.WaitRaw());
  TempDir outputs;
  Process second(dir.exe(), {.stderr_to = outputs / "stderr"});
  const int status = second.Wait();
  ASSERT_TRUE(status >= 0 && WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // The refusal names the program's own folder, the portable folder.
  EXPECT_EQ(ReadFile(outputs / "stderr"),
            "portlark: " + dir.path().string() + " is in use by another Portlark\n");
  first.Signal(SIGTERM);
  EXPECT_TRUE(ExitedCleanly(first.Wait()));
}

TEST(CommandLineE2E, TheTrayProgramUsesTheFolderPortlarkHandsOverNotItsOwn) {
  // Installed, the tray program lies in libexec, far from a portable
  // portlark and its settings: the folder comes from portlark.
  TempDir links, libexec, portable;
  Pty pty;
  PointLink(links / "instrument", pty.slave());
  fs::copy_file(PORTLARK_GUI_EXE, libexec / "portlark-gui");
  // Beside the tray program, settings that must not be used.
  WriteFile(libexec / "portlark.ini", Ini({{"Visible", "0"}, {"Device", "/nonexistent/tty"}}));
  WriteFile(portable / "portlark.ini",
            InstrumentIni(links / "instrument", {{"LogFile", "capture.log"}}));
  // The trailing slash is on purpose: the current directory checked below has to equal the folder
  // without it.
  Process p(libexec / "portlark-gui", {.env = {{kFolderVariable, portable.path().string() + "/"}}});
  ASSERT_TRUE(pty.WaitRaw()) << "the handed-over folder's settings were not used";
  EXPECT_EQ(p.Cwd(), portable.path());
  pty.Write("handed over");
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(portable / "capture.log") == "handed over"; }));
  p.Signal(SIGTERM);
  EXPECT_TRUE(ExitedCleanly(p.Wait()));
}

}  // namespace
}  // namespace portlark::e2e
