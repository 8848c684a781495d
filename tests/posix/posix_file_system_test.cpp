// The capture log and the last-line file on the real file system, in a
// temporary folder.
#include "posix/posix_file_system.h"

#include "child.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "core/append_log.h"
#include "fakes.h"

namespace portlark {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

using testing::RunInChild;

class PosixFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "portlark_fs_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl + "/";
  }
  void TearDown() override {
    const std::string command = "chmod -R u+w '" + dir_ + "' && rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }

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

  std::string dir_;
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

TEST_F(PosixFileSystemTest, SecondOpenFailsWhileTheFirstHoldsTheLog) {
  std::unique_ptr<WritableFile> first, second;
  ASSERT_TRUE(fs_.OpenLog(dir_ + "a.log", &first).ok());
  const Status s = fs_.OpenLog(dir_ + "a.log", &second);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.err(), EWOULDBLOCK);
  EXPECT_EQ(second, nullptr);
  ASSERT_TRUE(first->Close().ok());
  EXPECT_TRUE(fs_.OpenLog(dir_ + "a.log", &second).ok());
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
    if (s.ok() || s.err() != EFBIG) return 13;
    if (ReadFile(path) != std::string(600, 'a')) return 14;
    if (!file->Append(std::string(400, 'c')).ok()) return 15;
    file.reset();

    // The same through an append log: writes beyond the limit wait, and
    // reach the file whole once it is lifted.
    testing::FakeClock clock;
    testing::FakeJournal journal;
    LogOptions options;
    options.what = "capture log";
    AppendLog log(path, options, fs, clock, journal);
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
  int syncs = 0;
  std::thread::id sync_thread;
  ino_t synced_inode = 0;
  {
    PosixFileSystem fs(nullptr, [&](int fd) {
      std::unique_lock<std::mutex> lock(mutex);
      sync_thread = std::this_thread::get_id();
      struct stat st;
      if (::fstat(fd, &st) == 0) synced_inode = st.st_ino;
      changed.wait(lock, [&] { return disk_free; });  // a slow disk
      ++syncs;
      changed.notify_all();
      return ::fdatasync(fd);
    });
    std::unique_ptr<WritableFile> file;
    ASSERT_TRUE(fs.OpenLog(path, &file).ok());
    ASSERT_TRUE(file->Append("data").ok());
    file->RequestSync();
    file->RequestSync();  // while one waits: still one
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
  EXPECT_EQ(syncs, 1);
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
  AppendLog log(path, options, fs_, clock, journal);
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

}  // namespace
}  // namespace portlark
