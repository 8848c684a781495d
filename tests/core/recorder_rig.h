// A Recorder wired to fakes, with the settings a default settings file gives,
// and two small recorders of what the logic does: a file system that keeps
// every open attempt and every Append call, and a listener that keeps every
// line. Shared by the tests of the recorder and of the logs it writes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/line_listener.h"
#include "core/line_splitter.h"
#include "core/recorder.h"
#include "core/settings.h"
#include "fakes.h"

namespace portlark::testing {

// Passes everything to an inner file system and notes what was asked of it,
// so that a test can tell one write of header and data from two, and count
// the attempts to open a file that cannot be opened.
class RecordingFileSystem : public FileSystem {
 public:
  struct AppendCall {
    std::string path;  // as opened
    std::string data;
  };

  explicit RecordingFileSystem(FileSystem& inner) : inner_(inner) {}

  Status OpenLog(const std::string& path, std::unique_ptr<WritableFile>* file) override {
    open_attempts.push_back(path);
    std::unique_ptr<WritableFile> inner_file;
    const Status st = inner_.OpenLog(path, &inner_file);
    if (st.ok() && inner_file) {
      *file = std::make_unique<File>(std::move(inner_file), path, appends);
    }
    return st;
  }
  Status ReplaceFile(const std::string& path, std::string_view content) override {
    return inner_.ReplaceFile(path, content);
  }
  Status ReadWhole(const std::string& path, size_t limit, Owner owner,
                   std::string* content) override {
    return inner_.ReadWhole(path, limit, owner, content);
  }
  Status OpenForReading(const std::string& path, std::unique_ptr<ReadableFile>* file) override {
    return inner_.OpenForReading(path, file);
  }
  Status WriteStateFile(const std::string& path, std::string_view content) override {
    return inner_.WriteStateFile(path, content);
  }
  Status RemoveStateFile(const std::string& path) override { return inner_.RemoveStateFile(path); }
  Status CreateNewFile(const std::string& path, std::string_view content) override {
    return inner_.CreateNewFile(path, content);
  }
  Status ListFolder(const std::string& folder, size_t limit, std::vector<std::string>* names,
                    bool* more) override {
    return inner_.ListFolder(folder, limit, names, more);
  }
  Status RemoveOldLog(const std::string& path) override { return inner_.RemoveOldLog(path); }

  // The Append calls that succeeded, in order.
  std::vector<AppendCall> appends;
  std::vector<std::string> open_attempts;

 private:
  class File : public WritableFile {
   public:
    File(std::unique_ptr<WritableFile> inner, std::string path, std::vector<AppendCall>& appends)
        : inner_(std::move(inner)), path_(std::move(path)), appends_(appends) {}
    Status Append(std::string_view data) override {
      Status st = inner_->Append(data);
      if (st.ok()) appends_.push_back({path_, std::string(data)});
      return st;
    }
    Status Close() override { return inner_->Close(); }
    bool IsAt(const std::string& path) const override { return inner_->IsAt(path); }
    bool WasEmptyAtOpen() const override { return inner_->WasEmptyAtOpen(); }
    void RequestSync() override { inner_->RequestSync(); }
    Status ReadHead(size_t size, std::string* head) const override {
      return inner_->ReadHead(size, head);
    }

   private:
    std::unique_ptr<WritableFile> inner_;
    std::string path_;
    std::vector<AppendCall>& appends_;
  };

  FileSystem& inner_;
};

// Keeps every line it is told of, with its time.
class RecordingListener : public LineListener {
 public:
  void OnLine(const Line& line) override { lines.push_back(line); }
  void OnPortState(PortState state) override { states.push_back(state); }
  bool WantsLines() const override { return wants_lines; }

  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const Line& line : lines) texts.push_back(line.bytes);
    return texts;
  }

  std::vector<Line> lines;
  std::vector<PortState> states;
  bool wants_lines = true;
};

// Change `settings` first, then Start(): the recorder reads them when it is
// made. Every file goes through `recording` to `fs`.
struct RecorderRig {
  RecorderRig() {
    // What the settings' defaults already say, spelt out because the tests
    // depend on these names.
    settings.log_file = "portlark.log";
    settings.output_file = "lastline.txt";
    settings.line_delimiter = "\r";
  }

  Recorder& Start() {
    recorder.emplace(settings, recording, clock, view, status, journal, timers, separators, values);
    recorder->AddLineListener(&listener);
    recorder->StartRecording();
    return *recorder;
  }
  void Arrive(std::string_view chunk) { recorder->OnData(chunk); }
  // Time passes with nothing arriving; the recording's timers (the
  // recorder's, its logs', the last-line file's) run as they come due.
  // Returns how often they ran.
  int Wait(int64_t ms) {
    return PassTime(
        clock, ms, [this] { return timers.Next(); }, [this] { timers.Run(clock.Monotonic()); });
  }
  // What the file holds right now; nothing is flushed first.
  std::string File(const std::string& name) const {
    const auto it = fs.files.find(name);
    return it == fs.files.end() ? std::string() : it->second;
  }

  Settings settings;
  Separators separators;
  const ValueReader* values = nullptr;  // values on when set
  FakeFileSystem fs;
  RecordingFileSystem recording{fs};
  FakeClock clock;
  FakeView view;
  StatusReporter status{view};
  FakeJournal journal;
  RecordingListener listener;
  Timers timers;
  std::optional<Recorder> recorder;  // last: it refers to everything above
};

}  // namespace portlark::testing
