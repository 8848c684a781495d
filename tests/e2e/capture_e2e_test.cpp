// The real program against a pseudo-terminal: what arrives lands in the
// capture log, byte for byte, however the program ends.
#include <gtest/gtest.h>

#include "e2e_util.h"

namespace portlark::e2e {
namespace {

// Each test gets a fresh pseudo-terminal and a symlink to its slave side, pointed in SetUp; the
// program is given the link, so a test can repoint it at another pseudo-terminal while the program
// runs.
class CaptureE2E : public ::testing::Test {
 protected:
  // A program folder whose Device is a symlink to the pseudo-terminal.
  std::unique_ptr<ProgramDir> MakeDir(const Keys& keys) {
    return std::make_unique<ProgramDir>(InstrumentIni(link, keys));
  }
  std::unique_ptr<Process> Start(const ProgramDir& dir) {
    // Starts the program from an unrelated folder, then waits for the pty to go raw, taken as the
    // port configured; EXPECT rather than ASSERT, since this helper returns a value.
    auto p = std::make_unique<Process>(dir.exe(), Process::Options{.cwd = elsewhere.path()});
    EXPECT_TRUE(pty->WaitRaw()) << "the program never configured the port";
    return p;
  }

  TempDir links, elsewhere;
  fs::path link = links / "instrument";
  std::unique_ptr<Pty> pty = std::make_unique<Pty>();
  void SetUp() override { PointLink(link, pty->slave()); }
};

// Started elsewhere, the program makes its own folder current, so the relative capture.log lands
// beside it.
TEST_F(CaptureE2E, StartsFromAnyDirectoryWithTheSettingsBesideTheProgram) {
  auto dir = MakeDir({{"LogFile", "capture.log"}});
  auto p = Start(*dir);
  EXPECT_EQ(p->Cwd(), dir->path());
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(*dir / "capture.log"); }));
  pty->Write("hello");
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(*dir / "capture.log") == "hello"; }));
  p->Signal(SIGTERM);
  EXPECT_TRUE(ExitedCleanly(p->Wait()));
}

// Only the programs are copied, with no settings beside them; XDG_CONFIG_HOME points at a folder
// whose portlark/portlark.ini is used instead, and that folder becomes current.
TEST_F(CaptureE2E, WithoutSettingsBesideItTheProgramUsesTheUsersConfigFolder) {
  TempDir bin, xdg;
  CopyPrograms(bin.path());
  fs::create_directories(xdg / "portlark");
  WriteFile(xdg / "portlark" / "portlark.ini",
            Ini({{"Visible", "0"}, {"Device", link.string()}, {"LogFile", "capture.log"}}));
  Process p(bin / "portlark",
            {.cwd = elsewhere.path(), .env = {{"XDG_CONFIG_HOME", xdg.path().string()}}});
  ASSERT_TRUE(pty->WaitRaw());
  EXPECT_EQ(p.Cwd(), xdg / "portlark");
  pty->Write("xdg");
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(xdg / "portlark" / "capture.log") == "xdg"; }));
  p.Signal(SIGTERM);
  EXPECT_TRUE(ExitedCleanly(p.Wait()));
}

TEST_F(CaptureE2E, LineSettingsReachTheDevice) {
  // 123457 is no standard rate, so the speed must be set as BOTHER with the exact c_ospeed;
  // XonXoff 1 turns on only IXON, with 17 and 19 the ASCII XON and XOFF characters.
  auto dir = MakeDir({{"COMSpeed", "123457"}, {"Stopbits", "2"}, {"XonXoff", "1"}});
  auto p = Start(*dir);
  termios2 t = pty->Settings();
  EXPECT_EQ(t.c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER));
  EXPECT_EQ(t.c_ospeed, 123457u);
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_TRUE(t.c_cflag & CLOCAL);
  EXPECT_TRUE(t.c_cflag & CREAD);
  EXPECT_TRUE(t.c_iflag & IXON);
  EXPECT_FALSE(t.c_iflag & IXOFF);
  EXPECT_FALSE(t.c_iflag & IXANY);
  EXPECT_EQ(t.c_cc[VSTART], 17);
  EXPECT_EQ(t.c_cc[VSTOP], 19);
  EXPECT_EQ(t.c_cc[VMIN], 0);
  p->Signal(SIGTERM);
  EXPECT_TRUE(ExitedCleanly(p->Wait()));
  EXPECT_EQ(pty->Sent(), "");  // not a byte towards the instrument, not even XOFF
}

TEST_F(CaptureE2E, FourDataBitsFailTheOpen) {
  auto dir = MakeDir({{"Databits", "4"}, {"LogFile", "capture.log"}});
  // Not started through Start, since the port is never put in raw mode here.
  Process p(dir->exe(), {.cwd = elsewhere.path(), .stderr_to = elsewhere / "stderr"});
  // The failed open is said once it has been made; everything stays closed.
  ASSERT_TRUE(WaitUntil([&] {
    return ReadFile(elsewhere / "stderr").find(link.string() + ": 4 data bits refused") !=
           std::string::npos;
  })) << ReadFile(elsewhere / "stderr");
  EXPECT_FALSE(pty->Raw());
  EXPECT_FALSE(fs::exists(*dir / "capture.log"));
  EXPECT_TRUE(p.Alive());
}

TEST_F(CaptureE2E, EveryByteValueIsLoggedAndNothingIsLostOnSigterm) {
  auto dir = MakeDir({{"LogFile", "capture.log"}});
  WriteFile(*dir / "capture.log", "earlier\n");  // continued, not replaced
  auto p = Start(*dir);
  std::string data;
  // 64 rounds of 256 byte values are 16384 bytes, plus 1048576 random ones: 1064960 in all, after
  // the 8 of "earlier\n", for 1064968.
  for (int round = 0; round < 64; ++round)
    for (int b = 0; b < 256; ++b) data += static_cast<char>(b);
  data += RandomBytes(1 << 20);
  pty->Write(data);
  p->Signal(SIGTERM);  // right after the burst
  EXPECT_TRUE(ExitedCleanly(p->Wait()));
  const std::string log = ReadFile(*dir / "capture.log");
  // Size first, as a fatal check, and == inside EXPECT_TRUE so a mismatch does not print a
  // megabyte of bytes.
  ASSERT_EQ(log.size(), data.size() + 8);
  EXPECT_TRUE(log == "earlier\n" + data);
}

TEST_F(CaptureE2E, NothingIsLostOnSigkillHalfASecondAfterTheLastByte) {
  auto dir = MakeDir({{"LogFile", "capture.log"}});
  auto p = Start(*dir);
  pty->Write("a few bytes, less than any buffer");
  std::this_thread::sleep_for(500ms);  // the scenario itself, not a wait for the program
  // SIGKILL leaves no chance to flush, so the bytes must already be in the file half a second
  // after arriving.
  p->Signal(SIGKILL);
  p->Wait();
  EXPECT_EQ(ReadFile(*dir / "capture.log"), "a few bytes, less than any buffer");
}

TEST_F(CaptureE2E, HexAndTimestampsEndToEnd) {
  auto dir =
      MakeDir({{"LogFile", "capture.log"}, {"LogHexFormat", "1"}, {"LogTimeStamps", "1000000"}});
  auto p = Start(*dir);
  // The three bytes 00 41 FF come out as the hex digits 0041FF after one timestamp header.
  pty->Write(std::string("\x00\x41\xff", 3));
  p->Signal(SIGTERM);
  EXPECT_TRUE(ExitedCleanly(p->Wait()));
  const std::string log = ReadFile(*dir / "capture.log");
  // "\r\n[yyyy/mm/dd hh:nn:ss.zzz 0]\r\n" in the C locale, then the digits.
  ASSERT_GE(log.size(), 6u);
  EXPECT_EQ(log.substr(log.size() - 6), "0041FF");
  EXPECT_EQ(log.substr(0, 3), "\r\n[");
  EXPECT_NE(log.find(" 0]\r\n0041FF"), std::string::npos) << log;
}

TEST_F(CaptureE2E, LogDataOffCreatesNoFile) {
  // LogData 0 still lets the extractor write last.txt, where the carriage return that ended the
  // line is dropped; portlark.log is never created, not even at exit.
  auto dir = MakeDir({{"LogData", "0"}, {"LineExtractor", "1"}, {"OutputFile", "last.txt"}});
  auto p = Start(*dir);
  pty->Write("12.5 kg\r");
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(*dir / "last.txt") == "12.5 kg"; }));
  EXPECT_FALSE(fs::exists(*dir / "portlark.log"));
  p->Signal(SIGTERM);
  EXPECT_TRUE(ExitedCleanly(p->Wait()));
  EXPECT_FALSE(fs::exists(*dir / "portlark.log"));
}

TEST_F(CaptureE2E, ASecondPortlarkCannotOpenTheSamePort) {
  auto first_dir = MakeDir({{"LogFile", "capture.log"}});
  auto first = Start(*first_dir);
  auto second_dir = MakeDir({{"LogFile", "capture.log"}});
  // A second instance on the same link; only its stderr mention of the link is awaited, then the
  // data must reach the first one's log alone.
  Process second(second_dir->exe(), {.cwd = elsewhere.path(), .stderr_to = elsewhere / "stderr"});
  // Its attempt at the port is said, and refused: it never opens a log.
  ASSERT_TRUE(WaitUntil([&] {
    return ReadFile(elsewhere / "stderr").find(link.string() + ": ") != std::string::npos;
  })) << ReadFile(elsewhere / "stderr");
  EXPECT_FALSE(fs::exists(*second_dir / "capture.log"));
  pty->Write("only once");
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(*first_dir / "capture.log") == "only once"; }));
  second.Signal(SIGTERM);
  EXPECT_TRUE(ExitedCleanly(second.Wait()));
  first->Signal(SIGTERM);
  EXPECT_TRUE(ExitedCleanly(first->Wait()));
}

TEST_F(CaptureE2E, HangUpLeavesTheProgramIdleAndARepointedLinkResumes) {
  auto dir = MakeDir({{"LogFile", "capture.log"}});
  auto p = Start(*dir);
  pty->Write("before;");
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(*dir / "capture.log") == "before;"; }));
  // After the master closes, 500 ms to settle, then less than 0.5 s of CPU over 2 s shows the
  // program waits rather than spins; the link is then repointed at a new pty, reopened, and the
  // same log continues.
  pty->CloseMaster();  // unplugged
  std::this_thread::sleep_for(500ms);
  const double cpu = p->CpuSeconds();
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(p->Alive());
  EXPECT_LT(p->CpuSeconds() - cpu, 0.5) << "spins while waiting for the device";

  auto replug = std::make_unique<Pty>();
  PointLink(link, replug->slave());
  ASSERT_TRUE(replug->WaitRaw()) << "never reopened";
  replug->Write("after");
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(*dir / "capture.log") == "before;after"; }));
  p->Signal(SIGTERM);
  EXPECT_TRUE(ExitedCleanly(p->Wait()));
}

}  // namespace
}  // namespace portlark::e2e
