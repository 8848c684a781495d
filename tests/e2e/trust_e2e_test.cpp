// What users of real instruments rely on, with the real program through
// pseudo-terminals: lines that arrive together, a partial line cut off by an
// unplug, an adapter plugged in after start, a kill right after data came, a
// log rotated or deleted under the program, a log folder that appears later,
// and one line on standard error for every change and every failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e_util.h"

namespace portlark::e2e {
namespace {

class TrustE2E : public ::testing::Test {
 protected:
  void SetUp() override { PointLink(link, pty->slave()); }

  // Starts the program with its standard error going to a file, and waits
  // until it has configured the port (unless `wait_for_port` is false).
  void Start(const Keys& keys, bool wait_for_port = true) {
    dir = std::make_unique<ProgramDir>(InstrumentIni(link, keys));
    const std::string err = (*dir / "stderr.txt").string();
    program = std::make_unique<Process>(
        dir->exe(), Process::Options{.in_child = [err] {
          const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
          if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) _exit(125);
        }});
    if (wait_for_port) {
      ASSERT_TRUE(pty->WaitRaw()) << "the program never configured the port";
    }
  }

  void Stop() {
    EXPECT_EQ(pty->Sent(), "");  // not a byte towards the instrument
    program->Signal(SIGTERM);
    EXPECT_TRUE(ExitedCleanly(program->Wait()));
  }

  // Unplugs the instrument; `plug_in` puts a new one under the same name.
  void Unplug() {
    pty->CloseMaster();
    pty = std::make_unique<Pty>();
  }
  void PlugIn() {
    PointLink(link, pty->slave());
    ASSERT_TRUE(pty->WaitRaw()) << "never reopened";
  }

  std::string File(const std::string& name) { return ReadFile(*dir / name); }
  bool Said(const std::string& text) {
    return WaitUntil([&] { return File("stderr.txt").find(text) != std::string::npos; });
  }

  TempDir links;
  fs::path link = links / "instrument";
  std::unique_ptr<Pty> pty = std::make_unique<Pty>();
  std::unique_ptr<ProgramDir> dir;
  std::unique_ptr<Process> program;
};

const Keys kLines = {{"LineExtractor", "1"},
                     {"LineDelimiter", "0D0A"},
                     {"OutputFile", "last.txt"},
                     {"LogFile", "capture.log"}};

// A GPS receiver sends the sentences of an epoch together; the file must
// show each epoch's last sentence, every epoch, not trail behind.
TEST_F(TrustE2E, AGpsEpochOfSevenSentencesInOneWriteShowsItsLastSentence) {
  Start(kLines);
  std::string sent;
  for (int epoch = 0; epoch < 40; ++epoch) {
    std::string burst;
    std::string last;
    for (const char* kind : {"GGA", "GLL", "GSA", "GSV", "GSV", "RMC", "VTG"}) {
      last = "$GP" + std::string(kind) + ",epoch " + std::to_string(epoch) + ",4807.038,N*47";
      burst += last + "\r\n";
    }
    pty->Write(burst);
    sent += burst;
    ASSERT_TRUE(WaitUntil([&] { return File("last.txt") == last; })) << "epoch " << epoch;
  }
  EXPECT_TRUE(WaitUntil([&] { return File("capture.log") == sent; }));
  Stop();
}

// Ten lines in one write, then single lines: the file shows the tenth at
// once and then each single line as it comes.
TEST_F(TrustE2E, TenLinesTogetherThenLinesApartNeverTrail) {
  Start(kLines);
  std::string burst;
  for (int i = 1; i <= 10; ++i) burst += "burst " + std::to_string(i) + "\r\n";
  pty->Write(burst);
  ASSERT_TRUE(WaitUntil([&] { return File("last.txt") == "burst 10"; }));
  for (int i = 1; i <= 20; ++i) {
    const std::string line = "single " + std::to_string(i);
    pty->Write(line + "\r\n");
    ASSERT_TRUE(WaitUntil([&] { return File("last.txt") == line; })) << line;
  }
  Stop();
}

TEST_F(TrustE2E, TheLineTimeoutTakesOnlyThePartialTail) {
  Keys keys = kLines;
  keys.push_back({"LineTimeout", "300"});
  Start(keys);
  pty->Write("first\r\nsecond\r\ntail without end");
  EXPECT_TRUE(WaitUntil([&] { return File("last.txt") == "tail without end"; }));
  Stop();
}

// The tail of a line cut off by an unplug never comes: the next device's
// first line must not be glued to it.
TEST_F(TrustE2E, APartialLineBeforeAnUnplugIsNotGluedToTheNextLine) {
  Start(kLines);
  pty->Write("PARTIAL-");
  ASSERT_TRUE(WaitUntil([&] { return File("capture.log") == "PARTIAL-"; }));
  Unplug();
  ASSERT_TRUE(Said("waiting for " + link.string()));
  PlugIn();
  pty->Write("REST\r\n");
  EXPECT_TRUE(WaitUntil([&] { return File("last.txt") == "REST"; }));
  EXPECT_EQ(File("capture.log"), "PARTIAL-REST\r\n");  // the log keeps every byte
  Stop();
}

// Autostart before the USB adapter is there: the program waits for it and
// records as soon as it appears, without anybody clicking anything.
TEST_F(TrustE2E, AnAdapterPluggedInAfterStartIsRecordedWithoutAClick) {
  fs::remove(link);
  Start(kLines, /*wait_for_port=*/false);
  ASSERT_TRUE(Said("waiting for " + link.string()));
  PlugIn();
  pty->Write("hello\r\n");
  EXPECT_TRUE(WaitUntil([&] { return File("last.txt") == "hello"; }));
  EXPECT_TRUE(WaitUntil([&] { return File("capture.log") == "hello\r\n"; }));
  Stop();
}

// Every byte is in the kernel's hands before the arrival ends: a kill right
// after the line was taken (which happens after its bytes went to the log),
// with no tick in between, loses nothing.
TEST_F(TrustE2E, AKillRightAfterDataLosesNothing) {
  Start(kLines);
  const std::string data = std::string(5000, 'x') + "\r\nlast line\r\n";
  pty->Write(data);
  ASSERT_TRUE(
      WaitUntil([&] { return File("last.txt") == "last line"; }, std::chrono::milliseconds(20000)));
  program->Signal(SIGKILL);
  program->Wait();
  EXPECT_EQ(File("capture.log"), data);
}

// Log rotation renames the log away; a user may delete it. Either way the
// next bytes go to a new file at the log's name, and nothing is doubled.
TEST_F(TrustE2E, ALogRenamedAwayOrDeletedIsReopenedAtItsName) {
  Start(kLines);
  pty->Write("one\r\n");
  ASSERT_TRUE(WaitUntil([&] { return File("capture.log") == "one\r\n"; }));

  fs::rename(*dir / "capture.log", *dir / "capture.log.1");
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(*dir / "capture.log"); })) << "not reopened";
  ASSERT_TRUE(Said("was moved or deleted"));
  pty->Write("two\r\n");
  ASSERT_TRUE(WaitUntil([&] { return File("capture.log") == "two\r\n"; }));
  EXPECT_EQ(File("capture.log.1"), "one\r\n");

  fs::remove(*dir / "capture.log");
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(*dir / "capture.log"); })) << "not reopened";
  pty->Write("three\r\n");
  EXPECT_TRUE(WaitUntil([&] { return File("capture.log") == "three\r\n"; }));
  Stop();
}

// A log folder that does not exist yet: the failure is said, and the log
// starts by itself once the folder is there, with what arrived meanwhile.
TEST_F(TrustE2E, ALogFolderCreatedLaterStartsTheLogByItself) {
  Keys keys = kLines;
  keys.push_back({"LogFile", "logs/capture.log"});
  keys.erase(keys.begin() + 3);  // the earlier LogFile
  Start(keys);
  pty->Write("early\r\n");
  ASSERT_TRUE(WaitUntil([&] { return File("last.txt") == "early"; }));
  EXPECT_TRUE(Said("capture log logs/capture.log: No such file or directory"));

  fs::create_directory(*dir / "logs");
  EXPECT_TRUE(WaitUntil([&] { return File("logs/capture.log") == "early\r\n"; }));
  EXPECT_TRUE(Said("capture log logs/capture.log: written again"));
  pty->Write("later\r\n");
  EXPECT_TRUE(WaitUntil([&] { return File("logs/capture.log") == "early\r\nlater\r\n"; }));
  Stop();
}

// A link made for a terminal that has gone now leads to a newer one, which
// may be anybody's: it is not read, standard error says why, and the program
// waits. Pointed anew on purpose, the link is followed again.
TEST_F(TrustE2E, AStaleLinkToANewerTerminalIsNotReadUntilMadeAnew) {
  Start(kLines);
  pty->Write("instrument\r\n");
  ASSERT_TRUE(WaitUntil([&] { return File("capture.log") == "instrument\r\n"; }));
  Unplug();  // the link stays, and another terminal appears
  ASSERT_TRUE(Said("waiting for " + link.string()));
  fs::remove(link);
  fs::create_symlink(pty->slave(), link);
  // As old as the link the instrument had: made before this terminal.
  struct stat now;
  ASSERT_EQ(::stat(pty->slave().c_str(), &now), 0);
  const struct timespec old[2] = {{now.st_ctim.tv_sec - 60, 0}, {now.st_ctim.tv_sec - 60, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, link.c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
  ASSERT_TRUE(Said(link.string() + ": leads to " + pty->slave()));
  EXPECT_TRUE(Said("a terminal that appeared after the link was made"));
  EXPECT_FALSE(pty->Raw()) << "the program configured the other terminal";

  PlugIn();  // the link made anew
  pty->Write("more\r\n");
  EXPECT_TRUE(WaitUntil([&] { return File("last.txt") == "more"; }));
  EXPECT_EQ(File("capture.log"), "instrument\r\nmore\r\n");
  Stop();
}

// A second Portlark on the same port is told which Portlark has it.
TEST_F(TrustE2E, ASecondPortlarkIsToldWhichPortlarkHasThePort) {
  Start(kLines);
  ProgramDir second_dir(InstrumentIni(link, kLines));
  Process second(second_dir.exe(), {.stderr_to = second_dir / "stderr.txt"});
  const std::string expected =
      link.string() + ": in use by another Portlark (pid " + std::to_string(program->pid()) + ")";
  EXPECT_TRUE(WaitUntil([&] {
    return ReadFile(second_dir / "stderr.txt").find(expected) != std::string::npos;
  })) << ReadFile(second_dir / "stderr.txt");
  second.Signal(SIGTERM);
  EXPECT_TRUE(ExitedCleanly(second.Wait()));
  Stop();
}

// What a user running it from a terminal (or the journal of a service) sees:
// one line per change and per failure, the settings not understood, and
// nothing per arrival.
TEST_F(TrustE2E, StandardErrorSaysWhatHappensAndNamesSettingsNotUnderstood) {
  Keys keys = kLines;
  keys.insert(
      keys.end(),
      {{"COMSpeed", "9600 ; bits per second"}, {"COMSpeeed", "4800"}, {"LineExtractor", "yes"}});
  // The first LineExtractor wins; a misspelt key and a comment after a
  // number are the usual mistakes.
  Start(keys);
  for (int i = 0; i < 50; ++i) pty->Write("line " + std::to_string(i) + "\r\n");
  ASSERT_TRUE(WaitUntil([&] { return File("last.txt") == "line 49"; }));
  Unplug();
  ASSERT_TRUE(Said("waiting for " + link.string()));
  PlugIn();
  Stop();

  const std::string err = File("stderr.txt");
  for (const std::string& expected : std::vector<std::string>{
           "portlark: settings: COMSpeed=9600 ; bits per second is not a number: 19200 is used",
           "portlark: settings: unknown key COMSpeeed in section General is ignored",
           "portlark: " + link.string() + " connected",
           "portlark: " + link.string() + ": device lost", "portlark: waiting for " + link.string(),
           "portlark: " + link.string() + " closed"}) {
    EXPECT_NE(err.find(expected), std::string::npos) << expected << "\nin:\n" << err;
  }
  EXPECT_EQ(err.find("line 1"), std::string::npos) << "nothing per arrival";
}

}  // namespace
}  // namespace portlark::e2e
