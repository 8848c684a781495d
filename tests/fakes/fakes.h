// Cheap stand-ins for everything the logic reaches outside itself: the clock,
// files, the window and tray, the serial port. Each records what was done to
// it and can be told to fail.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/date_time.h"
#include "core/deadline.h"
#include "core/file_system.h"
#include "core/journal.h"
#include "core/serial_port.h"
#include "core/view.h"

namespace portlark::testing {

// A clock that stands still until told to move.
class FakeClock : public Clock {
 public:
  explicit FakeClock(LocalTime t = {2021, 3, 1, 14, 5, 9, 42}) : now_(t) {}
  LocalTime Now() override {
    ++reads;
    return now_;
  }
  std::chrono::milliseconds Monotonic() override { return monotonic_; }
  // Sets the wall clock only, as a person or NTP would; the monotonic clock
  // does not move.
  void Set(const LocalTime& t) { now_ = t; }
  // Moves both clocks forward by `ms` milliseconds, across midnight and
  // month ends.
  void Advance(int64_t ms);
  int reads = 0;

 private:
  LocalTime now_;
  std::chrono::milliseconds monotonic_{1000000};
};

// What an event loop does for the logic while no event comes, on a fake
// clock: it sleeps until the next deadline, the clocks move there, and what
// is due runs; `ms` after the start it stops, the clocks there. Returns how
// often it woke, or -1 when something was still due right after it ran (a
// real loop would spin on it).
int PassTime(FakeClock& clock, int64_t ms, const std::function<Deadline()>& next,
             const std::function<void()>& run);

// A failure as the OS layer would make it for the system's error `err`
// (posix/fd.h's PosixError): the fakes fail the same way without linking it.
Status SystemError(const std::string& context, int err);

// Files held in memory, keyed by path. A path whose folder is in
// `missing_folders` (or is listed in `fail_open`) cannot be opened; appends
// fail while `disk_full` is set.
class FakeFileSystem : public FileSystem {
 public:
  Status OpenLog(const std::string& path, std::unique_ptr<WritableFile>* file) override;
  Status ReplaceFile(const std::string& path, std::string_view content) override;
  Status ReadWhole(const std::string& path, size_t limit, Owner owner,
                   std::string* content) override;
  Status OpenForReading(const std::string& path, std::unique_ptr<ReadableFile>* file) override;
  Status WriteStateFile(const std::string& path, std::string_view content) override;
  Status RemoveStateFile(const std::string& path) override;
  Status CreateNewFile(const std::string& path, std::string_view content) override;
  // Lists the files and the entries of `not_ours` directly in `folder`.
  Status ListFolder(const std::string& folder, size_t limit, std::vector<std::string>* names,
                    bool* more) override;
  // Refuses what `not_ours` names, and a file open as a log, as the real one
  // does; notes each file removed in `removed`.
  Status RemoveOldLog(const std::string& path) override;

  // What log rotation or a user does to a file that may be open: an open
  // file goes on writing to the renamed file, or to nowhere once deleted.
  void Rename(const std::string& from, const std::string& to);
  void Remove(const std::string& path);
  // The power goes: every log loses what was appended after its last sync
  // (a file that was there before Portlark opened it keeps what it had).
  void PowerCut();

  std::map<std::string, std::string> files;
  std::set<std::string> fail_open;   // exact paths whose open fails
  std::set<std::string> locked;      // held by someone else
  std::set<std::string> fail_close;  // exact paths whose Close fails
  // Entries that are not files of Portlark's own (a link, a folder, another
  // user's file), with the reason the real file system refuses to remove them.
  std::map<std::string, std::string> not_ours;
  std::vector<std::string> removed;  // by RemoveOldLog, in order
  bool disk_full = false;            // every Append fails
  bool fail_replace = false;         // every ReplaceFile fails
  std::vector<std::string> opened;   // paths, in order of successful OpenLog
  int open_files = 0;                // logs open right now
  int replace_calls = 0;
  int syncs = 0;                      // RequestSync calls, all files
  std::map<int, size_t> synced_size;  // file identity -> bytes a power cut keeps
  std::map<std::string, int> ids;     // path -> identity of the file there
  int next_id = 0;
};

// Window and tray, as plain values.
class FakeView : public View {
 public:
  // Kept as the program's own English texts, which the tests compare.
  void ShowStatus(const StatusReport& r) override {
    report = r;
    status = StatusLineText(r);
    tip = TrayTipText(r);
    pause_checked = r.port_state == PortState::kPaused;
  }
  void ShowByteCount(const std::string& t) override { byte_count = t; }
  void ShowLatestLine(const std::string& t) override {
    latest_line = t;
    ++latest_line_sets;
  }
  void PlaceBottomRight() override { ++placements; }
  void ShowWindow() override { visible = true; }
  void HideWindow() override {
    visible = false;
    ++hides;
  }
  void MinimizeWindow() override { ++minimizes; }
  void EndProgram() override {
    visible = false;
    closed = true;
  }
  bool WindowVisible() const override { return visible; }
  bool CanHideWindow() const override { return tray_available; }
  void ShowErrorBox(const BoxMessage& message) override {
    const BoxWords words = EnglishBox(message);
    boxes.push_back({words.caption, words.text});
    if (during_box) during_box();
  }

  // Recorded like a box shown at once, and counted.
  void PostErrorBox(const BoxMessage& message) override {
    ++posted_boxes;
    ShowErrorBox(message);
  }

  struct Box {
    std::string caption, text;
    bool operator==(const Box&) const = default;
  };
  StatusReport report;
  std::string status = "Not connected", byte_count = "0", latest_line, tip = "Portlark";
  bool visible = false, tray_available = true, pause_checked = false, closed = false;
  int hides = 0, minimizes = 0, latest_line_sets = 0, placements = 0, posted_boxes = 0;
  std::vector<Box> boxes;
  std::function<void()> during_box;  // runs while a box is "open"
};

// The journal's lines, kept in order.
class FakeJournal : public Journal {
 public:
  void Note(const std::string& line) override { lines.push_back(line); }
  std::vector<std::string> lines;
};

// A port fed by the test. Data put in with Feed() waits until the logic reads
// it; Arrive() feeds and raises the arrival event like the real notifier.
class FakePort : public SerialPort {
 public:
  void SetArrivalHandler(Handler h) override { handler_ = std::move(h); }
  Status Open(const PortSettings& s) override;
  ReadResult ReadAll(std::string* out) override;
  void Close() override;
  bool IsOpen() const override { return open_; }

  void Feed(const std::string& bytes) { pending += bytes; }
  void Arrive(const std::string& bytes) {
    Feed(bytes);
    if (open_ && handler_) handler_();
  }
  // Simulates an unplug: the next read reports the loss.
  void HangUp() {
    hung_up = true;
    if (open_ && handler_) handler_();
  }

  bool throw_on_open = false;  // Open throws, as an allocation that fails would
  bool fail_open = false;      // Open fails ...
  int open_errno = ENOENT;     // ... with this errno (ENOENT: the device is not there)
  bool hung_up = false;        // reads report kLost
  int read_errno = 0;          // reads fail with this errno when not 0
  size_t max_read = SIZE_MAX;  // bytes one ReadAll takes at the most, like the real layer
  std::string pending;         // waiting in the device
  PortSettings last_settings;  // what the last Open was given
  int opens = 0, closes = 0;

 private:
  Handler handler_;
  bool open_ = false;
};

}  // namespace portlark::testing
