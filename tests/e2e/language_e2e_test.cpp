// What other programs read is the same in every language: the tray program
// run in German and in French writes the capture log (its headers too), the
// last-line file, the line log and its standard error byte for byte as in
// English, and portlark's command line answers in English.
//
// The German and French C-library locales are built into a folder of the
// test's own (localedef, LOCPATH), so that the system's reasons for
// failures would come translated if the program let them: they must not.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "e2e_util.h"

namespace portlark::e2e {
namespace {

using Env = std::map<std::string, std::string>;

// Builds the C library's locale `name` ("de_DE.UTF-8") in `folder`; false
// when localedef is missing or fails.
bool BuildLocale(const fs::path& folder, const std::string& name) {
  const std::string input = name.substr(0, name.find('.'));
  const std::string cmd =
      "localedef -i " + input + " -f UTF-8 '" + (folder / name).string() + "' >/dev/null 2>&1";
  const int status = std::system(cmd.c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && fs::exists(folder / name);
}

// The inherited variables that choose a language, less those `env` sets.
std::vector<std::string> UnsetLanguage(const Env& env) {
  std::vector<std::string> unset;
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_TIME", "LOCPATH"}) {
    if (!env.contains(name)) unset.push_back(name);
  }
  return unset;
}

// The files and the messages of one run, with what differs from run to run
// by nature (the program's folder, the clock) put in a neutral form.
struct Outputs {
  std::string capture, last_line, line_log, errors;
};

class LanguageE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    locales_ = new TempDir;
    have_locales_ = BuildLocale(locales_->path(), "de_DE.UTF-8") &&
                    BuildLocale(locales_->path(), "fr_FR.UTF-8");
  }
  static void TearDownTestSuite() {
    delete locales_;
    locales_ = nullptr;
  }

  // The environments: English as the program's own, then German and French
  // set the ways a desktop or a shell sets them. LC_TIME stays C: the
  // capture log's date and time separators follow LC_TIME on purpose (the
  // regional separators), which is not a translation.
  std::vector<std::pair<std::string, Env>> Languages() const {
    const std::string locpath = locales_->path().string();
    return {
        {"en", {{"LANG", "C.UTF-8"}}},
        {"de",
         {{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "de"}, {"LC_TIME", "C"}, {"LOCPATH", locpath}}},
        {"fr",
         {{"LANG", "de_DE.UTF-8"},
          {"LC_MESSAGES", "fr_FR.UTF-8"},
          {"LANGUAGE", "fr:de"},
          {"LC_TIME", "C"},
          {"LOCPATH", locpath}}},
    };
  }

  // Runs the tray program (offscreen) with `keys` and `env`, sends `data` when
  // the port is open, and ends it once `done` holds for its folder.
  Outputs Run(const Keys& keys, const Env& env, const std::string& data,
              const std::function<bool(const fs::path&)>& done) {
    Pty pty;
    PointLink(link_, pty.slave());
    ProgramDir dir(InstrumentIni(link_, keys));
    const fs::path errors = outputs_ / "stderr";
    Process program(dir.exe(), {.env = env, .unset = UnsetLanguage(env), .stderr_to = errors});
    if (!data.empty()) {
      EXPECT_TRUE(pty.WaitRaw());
      pty.Write(data);
    }
    EXPECT_TRUE(WaitUntil([&] { return done(dir.path()); })) << "the run did not finish";
    program.Signal(SIGTERM);
    EXPECT_TRUE(ExitedCleanly(program.Wait()));

    Outputs out;
    out.capture = ReadFile(dir / "capture.log");
    out.last_line = ReadFile(dir / "lastline.txt");
    // The time of each record differs from run to run; its form does not.
    out.line_log = std::regex_replace(ReadFile(dir / "lines.csv"), std::regex("[0-9]"), "0");
    out.errors = std::regex_replace(ReadFile(errors), std::regex(dir.path().string()), "DIR");
    return out;
  }

  static TempDir* locales_;
  static bool have_locales_;
  TempDir links_;
  fs::path link_ = links_ / "usb-Example_USB_Serial_A12345-if00-port0";
  TempDir outputs_;
};

TempDir* LanguageE2E::locales_ = nullptr;
bool LanguageE2E::have_locales_ = false;

TEST_F(LanguageE2E, FilesAndStandardErrorAreTheSameInEveryLanguage) {
  const Keys keys = {{"LineExtractor", "1"},     {"LineDelimiter", "0D0A"},
                     {"LogFile", "capture.log"}, {"LogTimeStamps", "1"},
                     {"LineLog", "lines.csv"},   {"OutputFile", "lastline.txt"},
                     {"Colour", "blue"}};  // not understood: a warning at start
  const std::string data =
      "ST,GS,+0012.345 kg\r\n"
      "25.1 \xC2\xB0"
      "C\r\n"
      "last\r\n";
  const auto done = [](const fs::path& dir) { return ReadFile(dir / "lastline.txt") == "last"; };

  std::map<std::string, Outputs> runs;
  for (const auto& [language, env] : Languages()) runs[language] = Run(keys, env, data, done);

  const Outputs& english = runs.at("en");
  // The English run itself: the capture log is the data with headers of the
  // documented form between them, the messages name the device and the key.
  const std::regex header(
      "\r\n\\[\\d{4}/\\d{2}/\\d{2}( \\d{2}:\\d{2}:\\d{2}\\.\\d{3})? \\d+\\]\r\n");
  EXPECT_TRUE(std::regex_search(english.capture, header));
  EXPECT_EQ(std::regex_replace(english.capture, header, ""), data);
  EXPECT_EQ(english.last_line, "last");
  EXPECT_EQ(english.line_log.substr(0, 11), "time,line\r\n");
  EXPECT_NE(english.errors.find("Colour"), std::string::npos) << english.errors;
  EXPECT_NE(english.errors.find(link_.string() + " connected"), std::string::npos)
      << english.errors;

  for (const char* language : {"de", "fr"}) {
    const Outputs& run = runs.at(language);
    // The headers' times differ; their form and everything else do not.
    EXPECT_EQ(std::regex_replace(run.capture, header, "[]"),
              std::regex_replace(english.capture, header, "[]"))
        << language;
    EXPECT_EQ(run.last_line, english.last_line) << language;
    EXPECT_EQ(run.line_log, english.line_log) << language;
    EXPECT_EQ(run.errors, english.errors) << language;
  }
}

// A system's reason for a failure (here a "device" that is a plain file)
// reaches standard error in English, also where the C library would give it
// in the user's language.
TEST_F(LanguageE2E, TheSystemsReasonsStayEnglish) {
  if (!have_locales_) GTEST_SKIP() << "localedef could not build de_DE and fr_FR";
  std::map<std::string, std::string> errors;
  for (const auto& [language, env] : Languages()) {
    TempDir folder;
    const fs::path not_a_port = folder / "not-a-port";
    WriteFile(not_a_port, "");
    ProgramDir dir(Ini({{"Visible", "0"}, {"Device", not_a_port.string()}}));
    const fs::path err = outputs_ / ("stderr-" + language);
    Process program(dir.exe(), {.env = env, .unset = UnsetLanguage(env), .stderr_to = err});
    ASSERT_TRUE(
        WaitUntil([&] { return ReadFile(err).find(not_a_port.string()) != std::string::npos; }));
    program.Signal(SIGTERM);
    EXPECT_TRUE(ExitedCleanly(program.Wait()));
    errors[language] = std::regex_replace(ReadFile(err), std::regex(folder.path().string()), "DIR");
  }
  EXPECT_NE(errors["en"].find("DIR/not-a-port: Inappropriate ioctl for device"), std::string::npos)
      << errors["en"];
  EXPECT_EQ(errors["de"], errors["en"]);
  EXPECT_EQ(errors["fr"], errors["en"]);
}

TEST_F(LanguageE2E, TheCommandLineAnswersInEnglish) {
  std::map<std::string, std::string> answers;
  for (const auto& [language, env] : Languages()) {
    TempDir folder;
    Process program(
        PORTLARK_EXE,
        {.env = env, .args = {"--help"}, .unset = UnsetLanguage(env), .stdout_to = folder / "out"});
    EXPECT_TRUE(ExitedCleanly(program.Wait()));
    answers[language] = ReadFile(folder / "out");
  }
  EXPECT_NE(answers["en"].find("--headless"), std::string::npos) << answers["en"];
  EXPECT_EQ(answers["de"], answers["en"]);
  EXPECT_EQ(answers["fr"], answers["en"]);
}

}  // namespace
}  // namespace portlark::e2e
