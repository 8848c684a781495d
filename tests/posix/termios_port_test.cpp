// TermiosPort against a real pseudo-terminal: the test holds the master side
// (the "instrument"), the port opens the slave.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "child.h"
#include "line_rate.h"
#include "posix/termios_port.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace portlark {
namespace {

using Kind = ReadResult::Kind;
using std::chrono::steady_clock;
using testing::PtyPair;
using testing::TempDir;
using testing::WaitUntil;

class RecordingWatcher final : public FdWatcher {
 public:
  void Watch(int fd, std::function<void()> on_ready) override {
    this->fd = fd;
    this->on_ready = std::move(on_ready);
    ++watches;
  }
  void Unwatch() override {
    fd = -1;
    on_ready = nullptr;
    ++unwatches;
  }

  int fd = -1;
  std::function<void()> on_ready;
  int watches = 0, unwatches = 0;
};

PortSettings SettingsFor(const std::string& device) {
  PortSettings s;
  s.device = device;
  s.baud_rate = 115200;
  return s;
}

// Reads through the port until `want` bytes have come, or the result is not
// kOk, or a generous deadline passes.
ReadResult ReadUntil(TermiosPort& port, size_t want, std::string* out) {
  ReadResult r;
  WaitUntil([&] {
    r = port.ReadAll(out);
    return r.kind != Kind::kOk || out->size() >= want;
  });
  return r;
}

// Pushes `sent` through the master while reading the port, as an instrument
// and Portlark would: a pty holds only a few KiB.
ReadResult Transfer(PtyPair& pty, TermiosPort& port, const std::string& sent, std::string* got) {
  const auto deadline = steady_clock::now() + std::chrono::seconds(20);
  size_t done = 0;
  for (;;) {
    done += pty.WriteSome(std::string_view(sent).substr(done));
    ReadResult r = port.ReadAll(got);
    if (r.kind != Kind::kOk || got->size() >= sent.size() || steady_clock::now() > deadline) {
      return r;
    }
    if (done == sent.size()) usleep(1000);
  }
}

class TermiosPortTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pty.ok()) << "no pseudo-terminal: " << errno; }

  PtyPair pty;
  RecordingWatcher watcher;
  TermiosPort port{watcher};
};

TEST_F(TermiosPortTest, LineSettingsReachTheDevice) {
  struct Case {
    int rate;
    StopBits stop;
    bool xon;
  } cases[] = {{123457, StopBits::kTwo, true}, {115200, StopBits::kOne, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    PortSettings s = SettingsFor(pty.slave());
    s.baud_rate = c.rate;
    s.stop_bits = c.stop;
    s.xon_xoff = c.xon;
    ASSERT_TRUE(port.Open(s).ok());

    // The master answers termios requests with the slave's settings.
    int rate = 0;
    ASSERT_EQ(ReadLineRate(pty.master(), &rate), 0) << errno;
    EXPECT_EQ(rate, c.rate);
    struct termios t;
    ASSERT_EQ(tcgetattr(pty.master(), &t), 0);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.stop == StopBits::kTwo);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ((t.c_iflag & IXON) != 0, c.xon);
    EXPECT_EQ(t.c_iflag & (IXOFF | IXANY | INPCK), 0u);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON), 0u);
    EXPECT_EQ(t.c_cc[VSTART], 17);
    EXPECT_EQ(t.c_cc[VSTOP], 19);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    port.Close();
  }
}

TEST_F(TermiosPortTest, EveryByteValueArrivesUnchangedAndNothingIsSent) {
  int arrivals = 0;
  port.SetArrivalHandler([&] { ++arrivals; });
  ASSERT_TRUE(port.Open(SettingsFor(pty.slave())).ok());
  ASSERT_EQ(watcher.watches, 1);
  ASSERT_GE(watcher.fd, 0);
  watcher.on_ready();
  EXPECT_EQ(arrivals, 1);

  // Every value, XON/XOFF, CR, NUL and 0xFF included, many times over, so
  // that the reads cross the kernel's buffer sizes.
  std::string sent;
  for (int round = 0; round < 256; ++round) {
    for (int b = 0; b < 256; ++b) sent.push_back(static_cast<char>((b + round) & 0xFF));
  }
  std::string got;
  const ReadResult r = Transfer(pty, port, sent, &got);
  EXPECT_EQ(r.kind, Kind::kOk) << r.status.message();
  ASSERT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent) << "bytes changed on the way";

  // An empty line reads as nothing, successfully.
  std::string more;
  EXPECT_EQ(port.ReadAll(&more).kind, Kind::kOk);
  EXPECT_TRUE(more.empty());

  EXPECT_EQ(pty.Sent(), "");  // no echo, no XOFF, nothing
  port.Close();
  EXPECT_EQ(pty.Sent(), "");
  EXPECT_EQ(watcher.unwatches, 1);
}

TEST_F(TermiosPortTest, ADeviceHeldByAnotherPortCannotBeOpened) {
  ASSERT_TRUE(port.Open(SettingsFor(pty.slave())).ok());

  RecordingWatcher other_watcher;
  TermiosPort other(other_watcher);
  // flock stops it even for root, whom the kernel lets past TIOCEXCL.
  const Status st = other.Open(SettingsFor(pty.slave()));
  EXPECT_FALSE(st.ok());
  EXPECT_TRUE(st.code() == EWOULDBLOCK || st.code() == EBUSY) << st.message();
  EXPECT_FALSE(other.IsOpen());
  EXPECT_EQ(other_watcher.watches, 0);

  // The failed attempt did not disturb the holder: its exclusive mode is
  // still set (root's attempt got past it to the lock), and it still reads.
  const int observer = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  int exclusive = -1;
  if (observer >= 0) {  // refused when not root: the mode is on, as it should be
    ASSERT_EQ(ioctl(observer, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    ::close(observer);
  }
  std::string got;
  pty.Write("still here");
  ReadUntil(port, 10, &got);
  EXPECT_EQ(got, "still here");

  // Once released, the device can be taken.
  port.Close();
  EXPECT_TRUE(other.Open(SettingsFor(pty.slave())).ok());
}

// "Resource temporarily unavailable" says nothing; the reason names who
// holds the device.
TEST_F(TermiosPortTest, ALockHeldElsewhereNamesItsHolder) {
  for (const char* holder_name : {"portlark", "picocom"}) {
    SCOPED_TRACE(holder_name);
    testing::FlockHolder holder(pty.slave(), holder_name);
    ASSERT_TRUE(holder.locked());
    const Status st = port.Open(SettingsFor(pty.slave()));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.code(), EWOULDBLOCK);
    const std::string pid = std::to_string(holder.pid());
    EXPECT_EQ(st.reason(), std::string(holder_name) == "portlark"
                               ? "in use by another Portlark (pid " + pid + ")"
                               : "locked by another program (picocom, pid " + pid + ")");
    EXPECT_EQ(st.message(), "lock " + pty.slave() + ": " + st.reason());
  }
}

// A terminal left in exclusive mode (a Portlark killed while the other side
// stayed open) refuses everyone but root for as long as it stays open. The
// reason says so, and how to get out of it.
TEST_F(TermiosPortTest, ATerminalLeftInExclusiveModeSaysSoAndHowToClearIt) {
  const int left_open = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(left_open, 0);
  ASSERT_EQ(ioctl(left_open, TIOCEXCL), 0);
  ASSERT_EQ(::chmod(pty.slave().c_str(), 0666), 0);
  const std::string device = pty.slave();
  const int code = testing::RunUnprivileged([&] {
    RecordingWatcher w;
    TermiosPort p(w);
    const Status st = p.Open(SettingsFor(device));
    if (st.ok() || st.code() != EBUSY) return 10;
    if (st.reason().find("in exclusive mode (TIOCEXCL)") != 0) return 11;
    if (st.reason().find("root clears the mode (ioctl TIOCNXCL)") == std::string::npos) return 12;
    return 0;
  });
  ::close(left_open);
  if (code == testing::kNoUnprivilegedUser) GTEST_SKIP() << "no unprivileged user to run as";
  EXPECT_EQ(code, 0);
}

// A stale link: made for a pseudo-terminal that has gone, it now leads to
// one that appeared after it, which may be anybody's. The port opens what it
// opened first, and a link pointed anew on purpose, and refuses the rest.
TEST_F(TermiosPortTest, AStaleLinkToANewerTerminalIsRefused) {
  PtyPair second;
  ASSERT_TRUE(second.ok());
  const TempDir dir;
  const std::string link = dir / "instrument";
  const auto point = [&](const std::string& target) {
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  };

  point(pty.slave());
  ASSERT_TRUE(port.Open(SettingsFor(link)).ok());
  port.Close();
  // The link made anew for the second terminal: meant, so followed.
  point(second.slave());
  ASSERT_TRUE(port.Open(SettingsFor(link)).ok());
  port.Close();
  // The same link, but older than the terminal it leads to.
  struct stat pts;
  ASSERT_EQ(::stat(second.slave().c_str(), &pts), 0);
  const struct timespec before[2] = {{pts.st_ctim.tv_sec - 60, 0}, {pts.st_ctim.tv_sec - 60, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, link.c_str(), before, AT_SYMLINK_NOFOLLOW), 0);
  const Status st = port.Open(SettingsFor(link));
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(st.kind(), ErrorKind::kStaleLink);
  EXPECT_EQ(st.message(), link + ": leads to " + second.slave() + " (" + pty.slave() +
                              " before), a terminal that appeared after the link was made: it "
                              "may be someone else's, so it is not opened; make the link anew "
                              "to record it");
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(watcher.watches, 2);
  // A port that never opened anything judges the same way: a link older
  // than its terminal is stale from the first open on.
  {
    RecordingWatcher fresh_watcher;
    TermiosPort fresh(fresh_watcher);
    const Status first = fresh.Open(SettingsFor(link));
    EXPECT_EQ(first.kind(), ErrorKind::kStaleLink) << first.message();
  }
  // The terminal opened first stays welcome through the old link.
  ASSERT_EQ(::utimensat(AT_FDCWD, link.c_str(), before, AT_SYMLINK_NOFOLLOW), 0);
  ::unlink(link.c_str());
  ASSERT_EQ(::symlink(pty.slave().c_str(), link.c_str()), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, link.c_str(), before, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_TRUE(port.Open(SettingsFor(link)).ok());
  port.Close();
}

// The decision itself, on made-up nodes: only pseudo-terminals are judged,
// and a number given out again counts as another terminal.
TEST(StaleTerminalReason, OnlyAnotherPseudoTerminalBehindAnOlderLinkIsRefused) {
  const auto node = [](unsigned major_number, unsigned minor_number, time_t born) {
    struct stat st {};
    st.st_mode = S_IFCHR | 0620;
    st.st_rdev = makedev(major_number, minor_number);
    st.st_ctim.tv_sec = born;
    return st;
  };
  struct stat link {};
  link.st_mode = S_IFLNK | 0777;
  link.st_mtim.tv_sec = 1000;
  const TerminalSeen first{makedev(136, 3), {500, 0}, "/dev/pts/3"};
  const struct {
    const char* name;
    std::optional<TerminalSeen> first;
    struct stat now;
    const struct stat* link;
    bool refused;
  } cases[] = {
      {"first open, link newer", std::nullopt, node(136, 7, 900), &link, false},
      {"first open, link older (its socat gone)", std::nullopt, node(136, 7, 2000), &link, true},
      {"first open, named directly", std::nullopt, node(136, 7, 2000), nullptr, false},
      {"the same terminal", first, node(136, 3, 500), &link, false},
      {"another terminal, link newer", first, node(136, 7, 900), &link, false},
      {"another terminal, link older", first, node(136, 7, 2000), &link, true},
      {"the number given out again", first, node(136, 3, 2000), &link, true},
      {"named directly, given out again", first, node(136, 3, 2000), nullptr, true},
      {"a USB adapter plugged in again", first, node(188, 0, 2000), &link, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(!StaleTerminalReason(c.first, c.now, c.link, "/dev/pts/7").empty(), c.refused);
  }
}

// The exclusive-use flag outlives our descriptor while anyone else holds the
// device; left set, it would refuse our own reopen (a resume, a reconnect)
// with EBUSY for any user but root.
TEST_F(TermiosPortTest, ClosingClearsTheExclusiveUseFlag) {
  const int holder = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  int exclusive = -1;
  ASSERT_TRUE(port.Open(SettingsFor(pty.slave())).ok());
  ASSERT_EQ(ioctl(holder, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  port.Close();
  ASSERT_EQ(ioctl(holder, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  ::close(holder);
}

TEST_F(TermiosPortTest, HangUpIsReportedAsLossAndStopsTheWatch) {
  ASSERT_TRUE(port.Open(SettingsFor(pty.slave())).ok());
  std::string got;
  pty.Write("ST,GS,+0012.34 kg\r\n");
  EXPECT_EQ(ReadUntil(port, 19, &got).kind, Kind::kOk);
  EXPECT_EQ(got, "ST,GS,+0012.34 kg\r\n");

  // The kernel hangs the slave up when the master closes, and discards what
  // the slave had not read yet: only the bytes read before are ours.
  pty.CloseMaster();
  const ReadResult r = port.ReadAll(&got);
  EXPECT_EQ(r.kind, Kind::kLost) << r.status.message();
  EXPECT_EQ(got, "ST,GS,+0012.34 kg\r\n");
  EXPECT_EQ(watcher.unwatches, 1) << "a dead descriptor must not stay watched";
  EXPECT_TRUE(port.IsOpen()) << "closing is the owner's decision";

  port.Close();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(watcher.unwatches, 1);
  std::string after;
  EXPECT_EQ(port.ReadAll(&after).kind, Kind::kOk);
  EXPECT_TRUE(after.empty());
}

TEST_F(TermiosPortTest, FailedOpensLeaveThePortClosedAndTheDeviceFree) {
  char file[] = "/tmp/portlark-not-a-tty-XXXXXX";
  const int file_fd = mkstemp(file);
  ASSERT_GE(file_fd, 0);
  ::close(file_fd);

  struct Case {
    const char* what;
    PortSettings settings;
    int err;
  } cases[] = {
      {"nonexistent path", SettingsFor("/nonexistent/portlark-tty"), ENOENT},
      {"no device named", SettingsFor(""), ENOENT},
      {"4 data bits", SettingsFor(pty.slave()), EINVAL},
      {"1.5 stop bits with 8 data bits", SettingsFor(pty.slave()), EINVAL},
      {"rate 0", SettingsFor(pty.slave()), EINVAL},
      {"a file that is no terminal", SettingsFor(file), ENOTTY},
  };
  cases[2].settings.data_bits = 4;
  cases[3].settings.stop_bits = StopBits::kOneAndHalf;
  cases[4].settings.baud_rate = 0;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Status st = port.Open(c.settings);
    EXPECT_FALSE(st.ok());
    EXPECT_EQ(st.code(), c.err) << st.message();
    EXPECT_FALSE(port.IsOpen());
  }
  EXPECT_EQ(watcher.watches, 0);

  // The non-terminal got as far as the lock; the failure released it.
  const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << "the failed open kept the lock";
  ::close(fd);
  unlink(file);

  // After all those, the device itself still opens.
  EXPECT_TRUE(port.Open(SettingsFor(pty.slave())).ok());
  EXPECT_EQ(pty.Sent(), "");
}

TEST_F(TermiosPortTest, OpenOnAnOpenPortFailsAndKeepsIt) {
  ASSERT_TRUE(port.Open(SettingsFor(pty.slave())).ok());
  EXPECT_EQ(port.Open(SettingsFor(pty.slave())).code(), EBUSY);
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(watcher.watches, 1);
  std::string got;
  pty.Write("x");
  ReadUntil(port, 1, &got);
  EXPECT_EQ(got, "x");
}

// The read loop on a pipe, which can hold bytes and a hang-up at once (a pty
// discards its bytes when it hangs up).
TEST(ReadWaiting, BytesBeforeAHangUpAreKeptAndReadErrorsAreNamed) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  std::vector<char> buffer;
  std::string out;

  EXPECT_EQ(ReadWaiting(fds[0], &buffer, &out).kind, Kind::kOk);
  EXPECT_TRUE(out.empty());

  std::string sent(60000, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7);
  ASSERT_EQ(::write(fds[1], sent.data(), sent.size()), ssize_t(sent.size()));
  ::close(fds[1]);
  out = "kept";
  const ReadResult lost = ReadWaiting(fds[0], &buffer, &out);
  EXPECT_EQ(lost.kind, Kind::kLost);
  EXPECT_TRUE(out == "kept" + sent);
  ::close(fds[0]);

  // Any other failure is an error whose text the user may see.
  out.clear();
  const ReadResult bad = ReadWaiting(-1, &buffer, &out);
  EXPECT_EQ(bad.kind, Kind::kError);
  EXPECT_EQ(bad.status.code(), EBADF);
  EXPECT_EQ(bad.status.message(), "Read error (9), Bad file descriptor");
  EXPECT_TRUE(out.empty());
}

// A sender faster than us must not hold the loop or grow one chunk without
// bound: each call takes at most 64 KiB, and the calls together take every
// byte, in order.
TEST(ReadWaiting, AFloodIsTakenInBoundedChunksWithNothingLost) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  ASSERT_GE(fcntl(fds[1], F_SETPIPE_SZ, 1 << 20), 1 << 20);
  std::string sent(300000, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 13 + i / 256);
  ASSERT_EQ(::write(fds[1], sent.data(), sent.size()), ssize_t(sent.size()));
  ::close(fds[1]);

  std::vector<char> buffer;
  std::string got;
  ReadResult r;
  int calls = 0;
  do {
    std::string chunk;
    r = ReadWaiting(fds[0], &buffer, &chunk);
    EXPECT_LE(chunk.size(), 64u * 1024);
    got += chunk;
  } while (r.kind == Kind::kOk && ++calls < 100);
  EXPECT_EQ(r.kind, Kind::kLost);
  EXPECT_TRUE(got == sent);
  ::close(fds[0]);
}

}  // namespace
}  // namespace portlark
