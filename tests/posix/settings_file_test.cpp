// Reading the settings file from disk: what is read, and every reason a file
// is not used, as the Status the start-up shows.
#include "posix/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "child.h"
#include "core/settings.h"
#include "support/temp_dir.h"

namespace portlark {
namespace {

using testing::TempDir;

class SettingsFileTest : public ::testing::Test {
 protected:
  // Binary mode keeps \r\n and NUL bytes as written; the temporary stream is closed before the
  // path is used.
  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Declared before dir_, for the same reason of initialisation order.
  const TempDir temp_;
  const std::string dir_ = temp_.path().string();
};

TEST_F(SettingsFileTest, ATextFileIsReadWholeUpToTheLimit) {
  // The NUL bytes sit after more than 2000 bytes of text, yet the file is still accepted whole.
  const std::string tail_of_nuls = "[General]\nVisible=0\n" + std::string(2000, 'x') + "\n" +
                                   std::string(100, '\0') + "\nLater=1\n";
  // The prefix is 23 bytes and the "\r\n" tail is 2, so the total is exactly
  // kMaxSettingsFileBytes.
  const std::string at_limit =
      "[General]\r\nVisible=0\r\n;" + std::string(kMaxSettingsFileBytes - 25, 'p') + "\r\n";
  ASSERT_EQ(at_limit.size(), kMaxSettingsFileBytes);
  // A UTF-8 BOM, CRLF line ends and an empty file all come back byte for byte, with nothing
  // stripped.
  for (const std::string& content :
       {std::string("[General]\r\nVisible=0\r\n"),
        std::string("\xEF\xBB\xBF[General]\nVisible=0\n"), std::string(), tail_of_nuls, at_limit}) {
    // "junk" shows that the output is replaced, not appended to.
    std::string bytes = "junk";
    const Status st = ReadSettingsFile(Write("portlark.ini", content), &bytes);
    EXPECT_TRUE(st.ok()) << st.message();
    EXPECT_TRUE(bytes == content) << content.substr(0, 20);
  }

  // Files under /proc report a size of 0 and still have text in them.
  std::string bytes;
  // The read runs to end of file instead of trusting the reported size.
  EXPECT_TRUE(ReadSettingsFile("/proc/self/status", &bytes).ok());
  EXPECT_NE(bytes.find("Pid:"), std::string::npos);
}

TEST_F(SettingsFileTest, EveryFileNotUsedIsRefusedAtOnceWithItsReason) {
  const std::string fifo = dir_ + "/fifo.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir_ + "/folder.ini").c_str(), 0755), 0);
  // Links are followed: this one is judged as the device it leads to, and the dangling one below
  // as a file that does not exist.
  ASSERT_EQ(symlink("/dev/null", (dir_ + "/device.ini").c_str()), 0);
  ASSERT_EQ(symlink((dir_ + "/nowhere").c_str(), (dir_ + "/dangling.ini").c_str()), 0);
  // The fixed seed makes the garbage the same on every run.
  std::mt19937 rng(7);
  std::string garbage(4096, '\0');
  for (char& c : garbage) c = static_cast<char>(rng());
  // "[General]\n;" is 11 bytes, so the 'p' run reaches the limit and the Device line puts the file
  // 21 bytes over it.
  const std::string over_limit =
      "[General]\n;" + std::string(kMaxSettingsFileBytes - 11, 'p') + "\nDevice=/dev/ttyUSB7\n";

  struct Case {
    std::string path;
    int err;
    std::string reason;
  };
  // The two UTF-16 byte orders are named by their BOM; without a BOM, UTF-16 and random data are
  // caught by their NUL bytes.
  const Case cases[] = {
      {dir_ + "/missing.ini", ENOENT, "does not exist"},
      {dir_ + "/dangling.ini", ENOENT, "does not exist"},
      {"", ENOENT, "does not exist"},
      {dir_ + "/folder.ini", EISDIR, "is a folder"},
      {fifo, EINVAL, "is not a regular file (a FIFO)"},
      {dir_ + "/device.ini", EINVAL, "is not a regular file (a device)"},
      {"/dev/zero", EINVAL, "is not a regular file (a device)"},
      {Write("over.ini", over_limit), EFBIG, "is larger than 1 MiB"},
      {Write("le.ini", std::string("\xFF\xFE[\0G\0]\0", 8)), EILSEQ,
       "is UTF-16 text; save it as UTF-8 or ASCII"},
      {Write("be.ini", std::string("\xFE\xFF\0[\0G\0]", 8)), EILSEQ,
       "is UTF-16 text; save it as UTF-8 or ASCII"},
      {Write("nobom.ini", std::string("[\0G\0e\0n\0]\0", 10)), EILSEQ,
       "holds NUL bytes: it is UTF-16 text or binary data, not plain text"},
      {Write("binary.ini", garbage + "\n[General]\nVisible=0\n"), EILSEQ,
       "holds NUL bytes: it is UTF-16 text or binary data, not plain text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string bytes = "junk";
    const Status st = ReadSettingsFile(c.path, &bytes);
    EXPECT_FALSE(st.ok());
    EXPECT_EQ(st.code(), c.err) << st.message();
    EXPECT_EQ(st.reason(), c.reason);
    // The empty path only has its code and reason checked.
    if (!c.path.empty()) {
      EXPECT_EQ(st.message(), c.path + " " + c.reason);
    }
    // On every refusal the output is emptied, so no partial text survives.
    EXPECT_EQ(bytes, "");
  }
}

TEST_F(SettingsFileTest, AHugeFileIsRefusedWithoutBeingRead) {
  // Sparse: 1 GiB of NUL bytes that cost no disk, and would cost seconds to
  // read. The size alone refuses it.
  const std::string path = Write("huge.ini", "[General]\nDevice=/dev/ttyUSB7\n");
  // This makes a 1 GiB file: 1 << 30 bytes.
  ASSERT_EQ(truncate(path.c_str(), off_t{1} << 30), 0);
  Status st;
  const IniFile ini = LoadIniFile(path, SettingsScope(), &st);
  EXPECT_EQ(st.code(), EFBIG);
  EXPECT_EQ(ini.size(), 0u);  // not even the Device line at the start
}

TEST_F(SettingsFileTest, AnUnreadableFileSaysSo) {
  const std::string path = Write("locked.ini", "[General]\nVisible=0\n");
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  // The folder stays reachable, so only the file's own mode can refuse the read.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  // The check runs as another user because root reads regardless of mode; return codes 1 to 3 tell
  // which check failed.
  const int code = testing::RunUnprivileged([&] {
    Status st;
    const IniFile ini = LoadIniFile(path, {}, &st);
    if (st.ok() || st.code() != EACCES) return 1;
    if (st.message() != path + " cannot be read: Permission denied") return 2;
    return ini.size() == 0 ? 0 : 3;
  });
  if (code == testing::kNoUnprivilegedUser) GTEST_SKIP() << "no unprivileged user to run as";
  EXPECT_EQ(code, 0);
}

TEST_F(SettingsFileTest, LoadKeepsWhatTheScopeAsksFor) {
  // Starting from an error shows that a successful load overwrites the status.
  Status st = Status::Error("not set");
  const IniFile ini =
      LoadIniFile(Write("portlark.ini", "[General]\nVisible=0\nOther=1\n"), SettingsScope(), &st);
  EXPECT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(ini.Find("General", "Visible"), "0");
  // Only the key the scope knows is kept; Other is listed as unknown instead.
  EXPECT_EQ(ini.size(), 1u);
  EXPECT_EQ(ini.unknown_keys(), std::vector<std::string>{"Other"});
}

}  // namespace
}  // namespace portlark
