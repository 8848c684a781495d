// The capture log and the last-line file on the real file system, in a
// temporary folder.
#include "posix/posix_file_system.h"

#include "child.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/append_log.h"
#include "fakes.h"
#include "support/temp_dir.h"

namespace portlark {
namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

using testing::ReadFile;
using testing::RunInChild;
using testing::TempDir;
using testing::WriteFile;

class PosixFileSystemTest : public ::testing::Test {
 protected:
  std::set<std::string> Entries(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
      while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.insert(name);
      }
      ::closedir(d);
    }
    return names;
  }

  const TempDir temp_;
  const std::string dir_ = temp_.path().string() + "/";
  PosixFileSystem fs_;
};

TEST_F(PosixFileSystemTest, LogIsContinuedOrCreated) {
  WriteFile(dir_ + "old.log", std::string("earlier\0bytes", 13));
  std::unique_ptr<WritableFile> file;
  ASSERT_TRUE(fs_.OpenLog(dir_ + "old.log", &file).ok());
  ASSERT_TRUE(file->Append("+new").ok());
  ASSERT_TRUE(file->Close().ok());
  EXPECT_EQ(ReadFile(dir_ + "old.log"), std::string("earlier\0bytes+new", 17));

  ASSERT_TRUE(fs_.OpenLog(dir_ + "new.log", &file).ok());
  ASSERT_TRUE(file->Append("first").ok());
  file.reset();  // the destructor closes
  EXPECT_EQ(ReadFile(dir_ + "new.log"), "first");
  struct stat st;
  ASSERT_EQ(::stat((dir_ + "new.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~CurrentUmask());
}

// Two Portlarks (two file systems here) cannot write into one log.
TEST_F(PosixFileSystemTest, SecondOpenFailsWhileTheFirstHoldsTheLog) {
  PosixFileSystem other;
  std::unique_ptr<WritableFile> first, second;
  ASSERT_TRUE(fs_.OpenLog(dir_ + "a.log", &first).ok());
  const Status s = other.OpenLog(dir_ + "a.log", &second);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.code(), EWOULDBLOCK);
  EXPECT_EQ(second, nullptr);
  ASSERT_TRUE(first->Close().ok());
  EXPECT_TRUE(other.OpenLog(dir_ + "a.log", &second).ok());
}

// The reason names who holds the lock: another Portlark, or another program.
TEST_F(PosixFileSystemTest, ALockHeldElsewhereNamesItsHolder) {
  const std::string path = dir_ + "held.log";
  WriteFile(path, "");
  for (const char* holder_name : {"portlark", "logger"}) {
    SCOPED_TRACE(holder_name);
    testing::FlockHolder holder(path, holder_name);
    ASSERT_TRUE(holder.locked());
    std::unique_ptr<WritableFile> file;
    const Status st = fs_.OpenLog(path, &file);
    const std::string pid = std::to_string(holder.pid());
    EXPECT_EQ(st.message(), "lock " + path + ": " +
                                (std::string(holder_name) == "portlark"
                                     ? "in use by another Portlark (pid " + pid + ")"
                                     : "locked by another program (logger, pid " + pid + ")"));
    EXPECT_EQ(file, nullptr);
  }
}

TEST_F(PosixFileSystemTest, LogNamesThatAreNotFilesFail) {
  ASSERT_EQ(::mkdir((dir_ + "folder").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((dir_ + "fifo").c_str(), 0644), 0);  // must fail, not hang
  ASSERT_EQ(::mkfifo((dir_ + "read_fifo").c_str(), 0644), 0);
  const int reader = ::open((dir_ + "read_fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  for (const std::string& name :
       {dir_ + "folder", dir_ + "fifo", dir_ + "read_fifo", dir_ + "missing/x.log",
        std::string("/dev/null"), std::string()}) {
    SCOPED_TRACE(name);
    std::unique_ptr<WritableFile> file;
    EXPECT_FALSE(fs_.OpenLog(name, &file).ok());
    EXPECT_EQ(file, nullptr);
  }
  ::close(reader);
  EXPECT_FALSE(Exists(dir_ + "missing"));
}

// With SIGXFSZ ignored, a file-size limit turns into EFBIG after the part
// that fits was written. That part must be cut off again so the same bytes
// can be offered later without doubling them, and an append log that met
// the limit must write everything once the limit is lifted.
TEST_F(PosixFileSystemTest, FailedAppendLeavesTheFileAsItWas) {
  const std::string path = dir_ + "limited.log";
  const int code = RunInChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim;
    ::getrlimit(RLIMIT_FSIZE, &lim);
    const rlimit small{1000, lim.rlim_max};
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return 10;
    PosixFileSystem fs;
    std::unique_ptr<WritableFile> file;
    if (!fs.OpenLog(path, &file).ok()) return 11;
    if (!file->Append(std::string(600, 'a')).ok()) return 12;
    const Status s = file->Append(std::string(600, 'b'));
    if (s.ok() || s.code() != EFBIG) return 13;
    if (ReadFile(path) != std::string(600, 'a')) return 14;
    if (!file->Append(std::string(400, 'c')).ok()) return 15;
    file.reset();

    // The same through an append log: writes beyond the limit wait, and
    // reach the file whole once it is lifted.
    testing::FakeClock clock;
    testing::FakeJournal journal;
    LogOptions options;
    options.what = "capture log";
    Timers timers;
    AppendLog log(path, options, fs, clock, journal, timers);
    log.Start();
    if (log.failing()) return 16;
    const std::string more(200000, 'd');
    log.Write("e");
    log.Write(more);
    log.Write("f");
    clock.Advance(100);
    log.OnTimer(clock.Monotonic());  // the write retry
    if (ReadFile(path).size() != 1000 || !log.failing()) return 17;
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 18;
    clock.Advance(100);
    log.OnTimer(clock.Monotonic());
    if (log.failing()) return 19;
    log.Stop();
    const std::string expected = std::string(600, 'a') + std::string(400, 'c') + "e" + more + "f";
    return ReadFile(path) == expected ? 0 : 20;
  });
  EXPECT_EQ(code, 0);
}

// A journal that the syncer's thread may write to while the test reads it.
class LockedJournal : public Journal {
 public:
  void Note(const std::string& line) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The sync is asked for and the caller goes on: it runs on another thread,
// on a duplicate of the log's descriptor (the same file), also after the
// log was closed, and the closed log's lock is free at once, so the file
// opens again while the disk is still busy. The file system's end waits for
// the sync.
TEST_F(PosixFileSystemTest, ASyncRunsOnAnotherThreadWhileTheCallerGoesOn) {
  const std::string path = dir_ + "synced.log";
  std::mutex mutex;
  std::condition_variable changed;
  bool disk_free = false;
  bool syncing = false;
  int syncs = 0;
  std::thread::id sync_thread;
  ino_t synced_inode = 0;
  {
    PosixFileSystem fs(nullptr, [&](int fd) {
      std::unique_lock<std::mutex> lock(mutex);
      sync_thread = std::this_thread::get_id();
      struct stat st;
      if (::fstat(fd, &st) == 0) synced_inode = st.st_ino;
      syncing = true;
      changed.notify_all();
      changed.wait(lock, [&] { return disk_free; });  // a slow disk
      ++syncs;
      changed.notify_all();
      return ::fdatasync(fd);
    });
    std::unique_ptr<WritableFile> file;
    ASSERT_TRUE(fs.OpenLog(path, &file).ok());
    ASSERT_TRUE(file->Append("data").ok());
    file->RequestSync();
    {
      std::unique_lock<std::mutex> lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return syncing; }));
    }
    // Asked for while the first runs: data appended since may not be in it,
    // so one more follows, however often it is asked for.
    file->RequestSync();
    file->RequestSync();
    ASSERT_TRUE(file->Close().ok());
    // Not waiting for the disk: the lock is free while the sync hangs.
    std::unique_ptr<WritableFile> again;
    EXPECT_TRUE(fs.OpenLog(path, &again).ok());
    again.reset();
    {
      std::lock_guard<std::mutex> lock(mutex);
      EXPECT_EQ(syncs, 0);
      disk_free = true;
    }
    changed.notify_all();
  }
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(syncs, 2);
  EXPECT_NE(sync_thread, std::this_thread::get_id());
  EXPECT_EQ(synced_inode, st.st_ino);
}

// A failed sync is said once per reason with the file's name, and the first
// good one after it too.
TEST_F(PosixFileSystemTest, AFailedSyncIsSaidOnceAndItsRecoveryToo) {
  const std::string path = dir_ + "failing.log";
  LockedJournal journal;
  std::vector<int> results = {EIO, EIO, 0, 0};
  std::mutex mutex;
  std::condition_variable done;
  size_t syncs = 0;
  {
    PosixFileSystem fs(&journal, [&](int) {
      std::lock_guard<std::mutex> lock(mutex);
      const int err = results[syncs++];
      done.notify_all();
      errno = err;
      return err == 0 ? 0 : -1;
    });
    std::unique_ptr<WritableFile> file;
    ASSERT_TRUE(fs.OpenLog(path, &file).ok());
    for (size_t i = 0; i < results.size(); ++i) {
      file->RequestSync();
      std::unique_lock<std::mutex> lock(mutex);
      ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return syncs > i; }));
    }
  }
  EXPECT_EQ(journal.lines(),
            (std::vector<std::string>{path + ": not synced to the disk: Input/output error",
                                      path + ": synced to the disk again"}));
}

TEST_F(PosixFileSystemTest, LogKnowsWhetherItWasEmptyWhenOpened) {
  WriteFile(dir_ + "empty.log", "");
  WriteFile(dir_ + "full.log", "x");
  const struct {
    const char* name;
    bool empty;
  } cases[] = {{"new.log", true}, {"empty.log", true}, {"full.log", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<WritableFile> file;
    ASSERT_TRUE(fs_.OpenLog(dir_ + c.name, &file).ok());
    ASSERT_TRUE(file->Append("more").ok());
    // Still what it was at the open, whatever was written since.
    EXPECT_EQ(file->WasEmptyAtOpen(), c.empty);
  }
}

// Log rotation renames the file, a user deletes it, or a new file takes its
// name: the open log is then no longer the file at its name.
TEST_F(PosixFileSystemTest, LogIsAtItsNameUntilMovedOrDeleted) {
  const std::string path = dir_ + "app.log";
  const struct {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"renamed", [&] { ASSERT_EQ(::rename(path.c_str(), (path + ".1").c_str()), 0); }},
      {"deleted", [&] { ASSERT_EQ(::unlink(path.c_str()), 0); }},
      {"replaced",
       [&] {
         WriteFile(path + ".new", "other");
         ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(path.c_str());
    std::unique_ptr<WritableFile> file;
    ASSERT_TRUE(fs_.OpenLog(path, &file).ok());
    ASSERT_TRUE(file->Append("x").ok());
    EXPECT_TRUE(file->IsAt(path));
    EXPECT_FALSE(file->IsAt(dir_ + "other.log"));
    c.change();
    EXPECT_FALSE(file->IsAt(path));
  }
}

// The whole path on the real file system: a rotated log is noticed within
// a second and the line log goes on in a new file at its name, which
// starts with the column names again.
TEST_F(PosixFileSystemTest, RotatedLogIsFollowedByANewFileAtItsName) {
  const std::string path = dir_ + "lines.csv";
  testing::FakeClock clock;
  testing::FakeJournal journal;
  LogOptions options;
  options.what = "line log";
  options.first_record = "time,line\r\n";
  Timers timers;
  AppendLog log(path, options, fs_, clock, journal, timers);
  log.Start();
  log.Write("one\r\n");
  ASSERT_EQ(::rename(path.c_str(), (path + ".1").c_str()), 0);
  log.Write("two\r\n");  // still into the renamed file, as rotation expects
  clock.Advance(1000);
  log.OnTimer(clock.Monotonic());  // the once-a-second look at the name
  log.Write("three\r\n");
  EXPECT_EQ(ReadFile(path + ".1"), "time,line\r\none\r\ntwo\r\n");
  EXPECT_EQ(ReadFile(path), "time,line\r\nthree\r\n");
  ASSERT_EQ(journal.lines.size(), 1u);
  EXPECT_NE(journal.lines[0].find("moved or deleted"), std::string::npos);

  ASSERT_EQ(::unlink(path.c_str()), 0);
  clock.Advance(1000);
  log.OnTimer(clock.Monotonic());
  log.Write("four\r\n");
  EXPECT_EQ(ReadFile(path), "time,line\r\nfour\r\n");
  log.Stop();
}

TEST_F(PosixFileSystemTest, ReplaceFileSwapsInANewFile) {
  const std::string path = dir_ + "lastline.txt";
  WriteFile(path, "old line");
  // A reader that has the old file open keeps the old content: the new
  // content arrived as another file, never written over the old one.
  const int reader = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);

  ASSERT_TRUE(fs_.ReplaceFile(path, "new").ok());

  EXPECT_EQ(ReadFile(path), "new");
  char buf[16] = {};
  EXPECT_EQ(::pread(reader, buf, sizeof buf, 0), 8);
  EXPECT_EQ(std::string(buf), "old line");
  ::close(reader);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~CurrentUmask());
  EXPECT_EQ(Entries(dir_), std::set<std::string>{"lastline.txt"});

  ASSERT_TRUE(fs_.ReplaceFile(path, "").ok());
  EXPECT_EQ(ReadFile(path), "");
}

TEST_F(PosixFileSystemTest, ReplaceFileFailureLeavesNothingBehind) {
  ASSERT_EQ(::mkdir((dir_ + "folder").c_str(), 0755), 0);
  WriteFile(dir_ + "folder/inside", "kept");
  for (const std::string target : {"missing/lastline.txt", "folder", "folder/"}) {
    SCOPED_TRACE(target);
    EXPECT_FALSE(fs_.ReplaceFile(dir_ + target, "line").ok());
  }
  EXPECT_EQ(Entries(dir_), std::set<std::string>{"folder"});
  EXPECT_EQ(Entries(dir_ + "folder"), std::set<std::string>{"inside"});
}

// After refusing a folder at the name, the next replaces of real files still
// swap in new files whole (the way the name is taken over changes meanwhile).
// Only a regular file (or nothing, or a link) is replaced: a device node, a
// FIFO, a socket or a folder at the name stays as it was, and the reason
// says what is there. As root, a device node made here stands for
// OutputFile=/dev/full, which replace used to turn into a regular file.
TEST_F(PosixFileSystemTest, ReplaceFileLeavesAnythingButARegularFileAlone) {
  ASSERT_EQ(::mkfifo((dir_ + "fifo").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir((dir_ + "folder").c_str(), 0755), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = dir_ + "socket";
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::vector<std::pair<std::string, std::string>> cases = {
      {"fifo", "a FIFO"}, {"folder", "a folder"}, {"socket", "a socket"}};
  if (::mknod((dir_ + "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) {
    cases.push_back({"full", "a device"});
  }
  for (const auto& [name, kind] : cases) {
    SCOPED_TRACE(name);
    struct stat before, after;
    ASSERT_EQ(::lstat((dir_ + name).c_str(), &before), 0);
    const Status st = fs_.ReplaceFile(dir_ + name, "line");
    EXPECT_EQ(st.message(),
              "replace " + dir_ + name + ": is not a regular file (" + kind + "): left alone");
    ASSERT_EQ(::lstat((dir_ + name).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
  ::close(sock);
  // Nothing else in the folder: no temporary file was left, none was made.
  std::set<std::string> expected;
  for (const auto& c : cases) expected.insert(c.first);
  EXPECT_EQ(Entries(dir_), expected);
}

// No output is the settings file, and no two outputs are one file, however
// they reach it: by the same name, a hard link, a symbolic link.
TEST_F(PosixFileSystemTest, NoOutputIsTheSettingsFileOrAnotherOutput) {
  const std::string ini = dir_ + "portlark.ini";
  WriteFile(ini, "[General]\n");
  ASSERT_EQ(::link(ini.c_str(), (dir_ + "alias.ini").c_str()), 0);
  ASSERT_EQ(::symlink("portlark.ini", (dir_ + "settings.log").c_str()), 0);
  fs_.NeverWrite(ini, "the settings file");
  const std::string settings = "is the settings file, which Portlark never writes";
  std::unique_ptr<WritableFile> file;
  for (const char* name : {"portlark.ini", "alias.ini", "settings.log"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(fs_.OpenLog(dir_ + name, &file).message(), "open " + dir_ + name + ": " + settings);
    EXPECT_EQ(file, nullptr);
  }
  for (const char* name : {"portlark.ini", "alias.ini"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(fs_.ReplaceFile(dir_ + name, "line").message(),
              "replace " + dir_ + name + ": " + settings);
  }
  // Saved by an editor that renames a new file over it: still the same.
  WriteFile(dir_ + "edited", "[General]\nVisible=0\n");
  ASSERT_EQ(::rename((dir_ + "edited").c_str(), ini.c_str()), 0);
  EXPECT_FALSE(fs_.ReplaceFile(ini, "line").ok());
  EXPECT_EQ(ReadFile(ini), "[General]\nVisible=0\n");
  EXPECT_EQ(ReadFile(dir_ + "alias.ini"), "[General]\n");

  // The capture log, then the same file as a second log and as the
  // last-line file.
  std::unique_ptr<WritableFile> capture, again;
  ASSERT_TRUE(fs_.OpenLog(dir_ + "capture.log", &capture).ok());
  ASSERT_EQ(::link((dir_ + "capture.log").c_str(), (dir_ + "hard.log").c_str()), 0);
  const std::string same =
      "is the same file as the log " + dir_ + "capture.log: each output needs a file of its own";
  for (const char* name : {"capture.log", "hard.log"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(fs_.OpenLog(dir_ + name, &again).message(), "open " + dir_ + name + ": " + same);
    EXPECT_EQ(fs_.ReplaceFile(dir_ + name, "line").message(),
              "replace " + dir_ + name + ": " + same);
  }
  ASSERT_TRUE(capture->Append("bytes").ok());
  EXPECT_EQ(ReadFile(dir_ + "capture.log"), "bytes");
  // Closed, it is still the log's file while it lies at the log's name: a
  // last attempt at exit comes after the other log has closed. The log
  // itself may open it again; once its file has left the name (rotated
  // away), the file is nobody's output any more.
  ASSERT_TRUE(capture->Close().ok());
  EXPECT_EQ(fs_.OpenLog(dir_ + "hard.log", &again).message(), "open " + dir_ + "hard.log: " + same);
  ASSERT_TRUE(fs_.OpenLog(dir_ + "capture.log", &capture).ok());
  ASSERT_TRUE(capture->Close().ok());
  ASSERT_EQ(::rename((dir_ + "capture.log").c_str(), (dir_ + "capture.log.1").c_str()), 0);
  EXPECT_TRUE(fs_.OpenLog(dir_ + "hard.log", &again).ok());
  again.reset();

  // The last-line file, written first, then named as a log.
  ASSERT_TRUE(fs_.ReplaceFile(dir_ + "last.txt", "one").ok());
  ASSERT_TRUE(fs_.ReplaceFile(dir_ + "last.txt", "two").ok());
  EXPECT_EQ(fs_.OpenLog(dir_ + "last.txt", &again).message(),
            "open " + dir_ + "last.txt: is the same file as the last-line file " + dir_ +
                "last.txt: each output needs a file of its own");
  EXPECT_EQ(ReadFile(dir_ + "last.txt"), "two");
}

// In a shared folder (sticky, writable by all: /tmp) another user's link at
// the name is not followed, and another user's file is not written or
// replaced, whatever fs.protected_symlinks and fs.protected_regular say.
// The owners are set with chown, so this needs root.
TEST_F(PosixFileSystemTest, InASharedFolderAnotherUsersLinkOrFileIsLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "making files of other users needs root";
  constexpr uid_t kOther = 65534;  // nobody
  constexpr uid_t kFolderOwner = 4242;
  const std::string victim = dir_ + "victim";
  WriteFile(victim, "mine");
  for (const bool root_folder : {true, false}) {
    SCOPED_TRACE(root_folder ? "a shared folder of root's" : "a shared folder of another user's");
    const std::string shared = dir_ + (root_folder ? "tmp/" : "tmp2/");
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    if (!root_folder) {
      ASSERT_EQ(::chown(shared.c_str(), kFolderOwner, kFolderOwner), 0);
    }
    const auto plant = [&](const std::string& name, uid_t owner, bool link) {
      if (link) {
        ASSERT_EQ(::symlink(victim.c_str(), (shared + name).c_str()), 0);
      } else {
        WriteFile(shared + name, "theirs");
      }
      ASSERT_EQ(::lchown((shared + name).c_str(), owner, owner), 0);
    };
    plant("their.link", kOther, true);
    plant("their.log", kOther, false);
    plant("their.txt", kOther, false);
    plant("folder_owners.link", kFolderOwner, true);
    plant("mine.link", 0, true);

    std::unique_ptr<WritableFile> file;
    EXPECT_EQ(fs_.OpenLog(shared + "their.link", &file).reason(),
              "is another user's symbolic link in a shared folder (sticky, writable by all): not "
              "followed");
    EXPECT_EQ(fs_.OpenLog(shared + "their.log", &file).reason(),
              "belongs to another user in a shared folder (sticky, writable by all): not written");
    EXPECT_EQ(fs_.ReplaceFile(shared + "their.txt", "line").reason(),
              "belongs to another user in a shared folder (sticky, writable by all): not replaced");
    EXPECT_EQ(fs_.ReplaceFile(shared + "their.link", "line").reason(),
              "is another user's symbolic link in a shared folder (sticky, writable by all): not "
              "replaced");
    EXPECT_EQ(ReadFile(shared + "their.log"), "theirs");
    EXPECT_EQ(ReadFile(shared + "their.txt"), "theirs");
    EXPECT_EQ(ReadFile(victim), "mine");

    // The running user's own link, and the folder owner's (the kernel's rule
    // trusts both), are followed.
    for (const char* name : {"mine.link", "folder_owners.link"}) {
      SCOPED_TRACE(name);
      const bool trusted = std::string(name) == "mine.link" || !root_folder;
      // A file system of its own each time: to one, the victim reached
      // under several names would be several outputs in one file.
      PosixFileSystem fresh;
      const Status st = fresh.OpenLog(shared + name, &file);
      EXPECT_EQ(st.ok(), trusted) << st.message();
      file.reset();
    }
    // A new file there is the running user's own.
    ASSERT_TRUE(fs_.OpenLog(shared + "new.log", &file).ok());
    ASSERT_TRUE(file->Append("x").ok());
    file.reset();
    ASSERT_TRUE(fs_.ReplaceFile(shared + "new.txt", "line").ok());
  }
  EXPECT_EQ(ReadFile(victim), "mine");
}

// The rule itself: only a sticky folder that every user may write into is
// shared, and there only the entry's owner and the folder's are trusted.
TEST(SharedFolderRefusal, OnlyStrangersEntriesInStickyWorldWritableFolders) {
  const auto folder = [](mode_t mode) {
    struct stat st {};
    st.st_mode = S_IFDIR | mode;
    st.st_uid = 10;  // the folder's owner
    return st;
  };
  const auto entry = [](uid_t owner) {
    struct stat st {};
    st.st_mode = S_IFLNK | 0777;
    st.st_uid = owner;
    return st;
  };
  constexpr uid_t kMe = 20, kStranger = 30;
  const struct {
    mode_t folder_mode;
    uid_t owner;
    bool refused;
  } cases[] = {
      {01777, kStranger, true},  {01777, kMe, false}, {01777, 10, false},
      {00777, kStranger, false},  // not sticky: anybody may replace anything anyway
      {01775, kStranger, false},  // sticky, but only its group may write
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << c.folder_mode << " " << std::dec << c.owner);
    EXPECT_EQ(!SharedFolderRefusal(folder(c.folder_mode), entry(c.owner), kMe).empty(), c.refused);
  }
}

TEST_F(PosixFileSystemTest, ReplaceFileGoesOnAfterRefusingAFolder) {
  ASSERT_EQ(::mkdir((dir_ + "folder").c_str(), 0755), 0);
  EXPECT_FALSE(fs_.ReplaceFile(dir_ + "folder", "x").ok());
  EXPECT_FALSE(fs_.ReplaceFile(dir_ + "folder", "y").ok());
  const std::string path = dir_ + "lastline.txt";
  std::string previous;
  for (const std::string line : {"one", "two", "three"}) {
    const int reader = ::open(path.c_str(), O_RDONLY);
    ASSERT_TRUE(fs_.ReplaceFile(path, line).ok());
    EXPECT_EQ(ReadFile(path), line);
    if (reader >= 0) {
      // The old file, still open here, was not written over.
      char buf[8] = {};
      const ssize_t n = ::pread(reader, buf, sizeof buf, 0);
      ::close(reader);
      ASSERT_GE(n, 0);
      EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), previous);
    }
    previous = line;
  }
  EXPECT_EQ(Entries(dir_), (std::set<std::string>{"folder", "lastline.txt"}));
}

TEST_F(PosixFileSystemTest, ReplaceFileReplacesASymlinkNotItsTarget) {
  WriteFile(dir_ + "real.txt", "real");
  ASSERT_EQ(::symlink("real.txt", (dir_ + "link.txt").c_str()), 0);
  ASSERT_TRUE(fs_.ReplaceFile(dir_ + "link.txt", "line").ok());
  EXPECT_EQ(ReadFile(dir_ + "real.txt"), "real");
  struct stat st;
  ASSERT_EQ(::lstat((dir_ + "link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile(dir_ + "link.txt"), "line");
}

TEST_F(PosixFileSystemTest, RelativeNamesLandInTheCurrentDirectory) {
  const int code = RunInChild([&] {
    if (::chdir(dir_.c_str()) != 0) return 10;
    PosixFileSystem fs;
    if (!fs.ReplaceFile("lastline.txt", "here").ok()) return 11;
    std::unique_ptr<WritableFile> file;
    if (!fs.OpenLog("portlark.log", &file).ok()) return 12;
    return 0;
  });
  ASSERT_EQ(code, 0);
  EXPECT_EQ(ReadFile(dir_ + "lastline.txt"), "here");
  EXPECT_TRUE(Exists(dir_ + "portlark.log"));
}

// Root writes anywhere, so the check runs as "nobody" in a child when the
// tests run as root, and directly otherwise.
TEST_F(PosixFileSystemTest, ReadOnlyFolderRefusesBothFiles) {
  const std::string ro = dir_ + "ro/";
  ASSERT_EQ(::mkdir(ro.c_str(), 0755), 0);
  WriteFile(ro + "lastline.txt", "old");
  ASSERT_EQ(::chmod(ro.c_str(), 0555), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  const int code = testing::RunUnprivileged([&] {
    PosixFileSystem fs;
    if (fs.ReplaceFile(ro + "lastline.txt", "new").ok()) return 11;
    std::unique_ptr<WritableFile> file;
    if (fs.OpenLog(ro + "new.log", &file).ok()) return 12;
    return 0;
  });
  if (code == testing::kNoUnprivilegedUser) GTEST_SKIP() << "no unprivileged user to run as";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFile(ro + "lastline.txt"), "old");
  EXPECT_EQ(Entries(ro), std::set<std::string>{"lastline.txt"});
}

// Only a regular file of the running user's goes, found without following
// a link; everything else that may stand at an old log's name stays, with
// what it leads to.
TEST_F(PosixFileSystemTest, AnOldLogIsRemovedOnlyWhenItIsARegularFileOfOurOwn) {
  const TempDir elsewhere;
  const std::string target = (elsewhere / "precious.log").string();
  WriteFile(target, "keep me");
  const std::string ini = dir_ + "portlark.ini";
  WriteFile(ini, "[General]\n");
  fs_.NeverWrite(ini, "the settings file");
  std::unique_ptr<WritableFile> open_log;
  ASSERT_TRUE(fs_.OpenLog(dir_ + "open-2026-12-01.log", &open_log).ok());
  const bool root = ::geteuid() == 0;
  const struct {
    std::string name;
    std::function<void(const std::string& path)> make;
    ErrorKind kind;  // kNone: removed
    std::string reason;
    bool needs_root = false;  // to give the file to another user
  } cases[] = {
      {"own-2026-12-01.log", [](const std::string& p) { WriteFile(p, "old"); }, ErrorKind::kNone,
       ""},
      {"link-2026-12-01.log",
       [&](const std::string& p) { ASSERT_EQ(::symlink(target.c_str(), p.c_str()), 0); },
       ErrorKind::kRefused, "is not a regular file (a symbolic link)"},
      {"dangling-2026-12-01.log",
       [](const std::string& p) { ASSERT_EQ(::symlink("nowhere", p.c_str()), 0); },
       ErrorKind::kRefused, "is not a regular file (a symbolic link)"},
      {"folder-2026-12-01.log",
       [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); }, ErrorKind::kRefused,
       "is not a regular file (a folder)"},
      {"fifo-2026-12-01.log", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       ErrorKind::kRefused, "is not a regular file (a FIFO)"},
      {"settings-2026-12-01.log",
       [&](const std::string& p) { ASSERT_EQ(::link(ini.c_str(), p.c_str()), 0); },
       ErrorKind::kRefused, "is the settings file, which Portlark never writes"},
      {"open-2026-12-01.log", [](const std::string&) {}, ErrorKind::kRefused,
       "is open as Portlark's output"},
      {"missing-2026-12-01.log", [](const std::string&) {}, ErrorKind::kMissing, ""},
      {"others-2026-12-01.log",
       [](const std::string& p) {
         WriteFile(p, "theirs");
         ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);  // nobody's
       },
       ErrorKind::kRefused, "belongs to another user: not Portlark's own", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) {
      std::cout << "skipped: " << c.name << ": giving a file to another user needs root\n";
      continue;
    }
    const std::string path = dir_ + c.name;
    c.make(path);
    const Status st = fs_.RemoveOldLog(path);
    EXPECT_EQ(st.kind(), c.kind) << st.message();
    if (c.kind == ErrorKind::kRefused) {
      EXPECT_EQ(st.reason(), c.reason);
    }
    EXPECT_EQ(Exists(path), c.kind == ErrorKind::kRefused);
  }
  EXPECT_EQ(ReadFile(target), "keep me");
  EXPECT_EQ(ReadFile(ini), "[General]\n");
  // Closed, the log's old file is an old file like any other.
  ASSERT_TRUE(open_log->Close().ok());
  EXPECT_TRUE(fs_.RemoveOldLog(dir_ + "open-2026-12-01.log").ok());
}

TEST_F(PosixFileSystemTest, AFolderIsListedUpToTheLimit) {
  for (const char* name : {"a", "b", "c"}) WriteFile(dir_ + name, "");
  ASSERT_EQ(::mkdir((dir_ + "d").c_str(), 0755), 0);
  std::vector<std::string> names;
  bool more = true;
  ASSERT_TRUE(fs_.ListFolder(dir_, 10, &names, &more).ok());
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"a", "b", "c", "d"}));
  EXPECT_FALSE(more);
  ASSERT_TRUE(fs_.ListFolder(dir_, 3, &names, &more).ok());
  EXPECT_EQ(names.size(), 3u);
  EXPECT_TRUE(more);
  const Status missing = fs_.ListFolder(dir_ + "none/", 10, &names, &more);
  EXPECT_EQ(missing.kind(), ErrorKind::kMissing);
  EXPECT_TRUE(names.empty());
}

}  // namespace
}  // namespace portlark
