// Settings files that are not what a settings file should be: garbage among
// the lines, tens of thousands of keys, binary data, UTF-16, larger than the
// 1 MiB a settings file may be, a folder, a FIFO, unreadable. The real
// program starts with what it could read, or with the defaults when it may
// not use the file at all, quickly, and keeps running.
//
// The default port is COMPort 1, /dev/ttyS0, which must never be opened from
// a test (it may be the machine's console). Where the program can read
// something, the file holds a Device line that leads to a pseudo-terminal.
// Where it can read nothing, it runs as a user who cannot open /dev/ttyS0,
// and the test refuses to run if that user could.
#include <gtest/gtest.h>

#include "e2e_util.h"
#include "posix/settings_file.h"

namespace portlark::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Start-up is no benchmark here, only a bound that catches a reader gone
// astray; the sanitizers make everything several times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr auto kStartBound = 20s;
#else
constexpr auto kStartBound = 5s;
#endif

double Millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Writes `pieces` one after another.
using Pieces = std::vector<std::pair<std::string, int>>;  // bytes, how many times

void WritePieces(const fs::path& p, const Pieces& pieces) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  for (const auto& [bytes, times] : pieces)
    for (int i = 0; i < times; ++i) out << bytes;
}

std::string ManyKeys(int count) {
  std::string s = "[General]\n";
  for (int i = 0; i < count; ++i)
    s += "Key" + std::to_string(i) + "=value " + std::to_string(i) + "\n";
  return s;
}

struct Garbled {
  const char* name;
  // The file's pieces, given the lines that lead the program to the device.
  std::function<Pieces(const std::string& device)> pieces;
  unsigned expected_rate = 19200;  // the default unless the file sets another
};

// Named by their case in test listings, not dumped as bytes.
void PrintTo(const Garbled& c, std::ostream* os) {
  *os << c.name;
}

class GarbledSettings : public ::testing::TestWithParam<Garbled> {
 protected:
  TempDir links;
  fs::path link = links / "instrument";
  Pty pty;
};

// The program finds what it can use in the file, takes the defaults for the
// rest (19200 bits per second, one stop bit, no XON/XOFF, "portlark.log"),
// and is recording well within the bound.
TEST_P(GarbledSettings, StartsWithWhatItCouldReadAndTheDefaults) {
  const Garbled& c = GetParam();
  PointLink(link, pty.slave());
  ProgramDir dir("");
  WritePieces(dir / "portlark.ini", c.pieces("\n[General]\nDevice=" + link.string() + "\n"));
  // A file the reader refuses would leave the defaults, and so /dev/ttyS0.
  std::string bytes;
  const Status usable = ReadSettingsFile(dir / "portlark.ini", &bytes);
  ASSERT_TRUE(usable.ok()) << usable.message();

  const auto start = Clock::now();
  Process p(dir.exe());
  ASSERT_TRUE(pty.WaitRaw()) << "the device was never opened";
  const auto took = Clock::now() - start;
  std::cout << "[ measured ] " << c.name << " (" << fs::file_size(dir / "portlark.ini")
            << " bytes): port configured " << Millis(took) << " ms after the start\n";
  EXPECT_LT(took, kStartBound);

  const termios2 t = pty.Settings();
  EXPECT_EQ(t.c_ospeed, c.expected_rate);
  EXPECT_FALSE(t.c_cflag & CSTOPB);
  EXPECT_FALSE(t.c_iflag & IXON);
  pty.Write("still recording");
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(dir / "portlark.log") == "still recording"; }));
  p.Signal(SIGTERM);
  EXPECT_TRUE(ExitedCleanly(p.Wait()));
}

const std::string kGarbage = RandomBytes(1 << 19, 42);  // NUL bytes, stray brackets and all
// The same without NUL bytes: lines of nonsense, but text.
const std::string kTextGarbage = [] {
  std::string s = kGarbage;
  for (char& c : s) c = c == '\0' ? '.' : c;
  return s;
}();
// A settings file is read as text when its first kilobyte is; binary data
// after that only costs its own lines.
const std::string kTextLead = "; " + std::string(1100, '-') + "\n";

INSTANTIATE_TEST_SUITE_P(
    BadSettings, GarbledSettings,
    ::testing::Values(
        // The measure for the others: a settings file as it should be.
        Garbled{"Plain",
                [](const std::string& device) {
                  return Pieces{{device, 1}};
                }},
        Garbled{"DeviceBeforeBinaryGarbage",
                [](const std::string& device) {
                  return Pieces{{device, 1}, {kTextLead, 1}, {kGarbage, 1}};
                }},
        Garbled{"DeviceInsideTextGarbage",
                [](const std::string& device) {
                  return Pieces{{kTextGarbage.substr(0, 1000), 1}, {device, 1}, {kTextGarbage, 1}};
                }},
        // No line end after the last value either.
        Garbled{"DeviceAfterTextGarbage",
                [](const std::string& device) {
                  return Pieces{{kTextGarbage, 1}, {device.substr(0, device.size() - 1), 1}};
                }},
        Garbled{"ThirtyThousandKeys",
                [](const std::string& device) {
                  return Pieces{{ManyKeys(30000), 1}, {"COMSpeed=9600", 1}, {device, 1}};
                },
                9600}),
    [](const auto& info) { return std::string(info.param.name); });

struct Unreadable {
  const char* name;
  std::function<void(const fs::path& ini)> spoil;
};

void PrintTo(const Unreadable& c, std::ostream* os) {
  *os << c.name;
}

class UnreadableSettings : public ::testing::TestWithParam<Unreadable> {};

// Nothing can be read or used, so every setting is its default, COMPort 1
// included: the open fails (the user may not open /dev/ttyS0), the program
// shows its error box and runs on, paused, until it is told to end. A file
// that cannot be used whole is not used in part: its Device line would
// otherwise be lost without a word, and the defaults open another port.
TEST_P(UnreadableSettings, StartsWithTheDefaultsAndRunsOn) {
  const std::optional<User> user = Unprivileged();
  const std::function<void()> become = BecomeUser(user);
  if (CouldOpen("/dev/ttyS0", become)) {
    GTEST_SKIP() << "the program would open /dev/ttyS0, which no test may do";
  }
  TempDir links;
  const fs::path link = links / "instrument";
  Pty pty;
  PointLink(link, pty.slave());
  OpenUp(links.path());
  pty.AllowEveryone();
  // If the program could read this, it would open the pseudo-terminal.
  ProgramDir dir(Ini({{"Visible", "0"}, {"Device", link.string()}}));
  OpenUp(dir.path());
  GetParam().spoil(dir / "portlark.ini");

  const auto start = Clock::now();
  TempDir outputs;
  OpenUp(outputs.path());
  Process p(dir.exe(), {.in_child = become, .stderr_to = outputs / "stderr"});
  // The program makes its folder the current one right before it connects.
  ASSERT_TRUE(WaitUntil([&] {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(p.pid()) + "/cwd", ec) == dir.path();
  }));
  const auto took = Clock::now() - start;
  std::cout << "[ measured ] " << GetParam().name << ": connecting " << Millis(took)
            << " ms after the start\n";
  EXPECT_LT(took, kStartBound);

  // Nothing announces that the open has failed; a slow machine only makes
  // these checks weaker.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(p.Alive());
  EXPECT_FALSE(pty.Raw()) << "the settings were read after all";
  EXPECT_FALSE(fs::exists(dir / "portlark.log"));  // no port, no log
  p.Signal(SIGTERM);                               // also closes the error box
  EXPECT_TRUE(ExitedCleanly(p.Wait()));
  // Why the file was not used is said, naming it.
  EXPECT_NE(ReadFile(outputs / "stderr").find("portlark: " + (dir / "portlark.ini").string() + " "),
            std::string::npos)
      << ReadFile(outputs / "stderr");
  EXPECT_NE(ReadFile(outputs / "stderr").find(": not used; every setting takes its default\n"),
            std::string::npos);
}

// Rewrites the file at `ini` as what `change` makes of its content.
void Rewrite(const fs::path& ini, const std::function<std::string(const std::string&)>& change) {
  const std::string text = ReadFile(ini);
  std::ofstream(ini, std::ios::binary | std::ios::trunc) << change(text);
}

INSTANTIATE_TEST_SUITE_P(BadSettings, UnreadableSettings,
                         ::testing::Values(Unreadable{"AFolder",
                                                      [](const fs::path& ini) {
                                                        fs::remove(ini);
                                                        fs::create_directory(ini);
                                                      }},
                                           Unreadable{"NoReadPermission",
                                                      [](const fs::path& ini) {
                                                        fs::permissions(ini, fs::perms::none);
                                                      }},
                                           // Opened, it would keep the start waiting for a writer.
                                           Unreadable{"AFifo",
                                                      [](const fs::path& ini) {
                                                        fs::remove(ini);
                                                        ASSERT_EQ(mkfifo(ini.c_str(), 0644), 0);
                                                      }},
                                           Unreadable{"DevicePastTheLimit",
                                                      [](const fs::path& ini) {
                                                        Rewrite(ini, [](const std::string& text) {
                                                          return "[General]\n;" +
                                                                 std::string(1 << 20, '-') + "\n" +
                                                                 text;
                                                        });
                                                      }},
                                           Unreadable{"BinaryGarbage",
                                                      [](const fs::path& ini) {
                                                        Rewrite(ini, [](const std::string& text) {
                                                          return kGarbage.substr(0, 4096) + "\n" +
                                                                 text;
                                                        });
                                                      }},
                                           Unreadable{"Utf16",
                                                      [](const fs::path& ini) {
                                                        Rewrite(ini, [](const std::string& text) {
                                                          std::string utf16 = "\xFF\xFE";
                                                          for (char c : text)
                                                            utf16 += std::string{c, '\0'};
                                                          return utf16;
                                                        });
                                                      }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace portlark::e2e
