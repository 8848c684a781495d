/*
 * In-memory test doubles: an errno-to-Status mapping, a fake clock that keeps a monotonic time and
 * a civil wall-clock time in step, a path-keyed fake file system, and a fake serial port.
 * FakeFileSystem keeps content by path, a numeric id per path, a set of locked paths and a synced
 * size per id. Writable files find their bytes through the id, so renames, replacements, removals
 * and power cuts act on open writers much as on real descriptors. FakePort hands out queued bytes
 * in chunks of at most max_read and can be set to fail or hang up.
 */
#include "fakes.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace portlark::testing {

// Errno values not listed here map to kOther. The message is `context: text`, and the bare text
// and errno are passed on as well.
Status SystemError(const std::string& context, int err) {
  ErrorKind kind = ErrorKind::kOther;
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      kind = ErrorKind::kMissing;
      break;
    case EACCES:
    case EPERM:
      kind = ErrorKind::kNoPermission;
      break;
    case EBUSY:
    case EWOULDBLOCK:
      kind = ErrorKind::kBusy;
      break;
    case ENOSPC:
    case EFBIG:
      kind = ErrorKind::kNoSpace;
      break;
    case EIO:
      kind = ErrorKind::kIo;
      break;
    case ESTALE:  // the fake port's way of saying what the real one says of a stale link
      kind = ErrorKind::kStaleLink;
      break;
    default:
      break;
  }
  std::string text = std::generic_category().message(err);
  std::string message = context + ": " + text;
  return Status::Error(std::move(message), std::move(text), kind, err);
}

namespace {

// Days from 1970-01-01 to a civil date and back (Howard Hinnant's algorithms).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Counts years from March, so January and February belong to the year before and a leap day
  // falls last. For example, 1970-01-01 gives y=1969, era=4, yoe=369, doy=306, doe=135080, and
  // 4*146097+135080-719468 = 0.
  y -= m <= 2 ? 1 : 0;
  // Floors the division so that years before 0 fall into the right 400-year era.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * ((m + 9) % 12) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

// Steps the clock from deadline to deadline inside the next ms milliseconds and calls run at each
// one. It returns how many times run was called, or -1 when run leaves a deadline at or before
// now, because such a loop would never end.
int PassTime(FakeClock& clock, int64_t ms, const std::function<Deadline()>& next,
             const std::function<void()>& run) {
  const MonoTime end = clock.Monotonic() + MonoTime(ms);
  int wakeups = 0;
  for (;;) {
    const Deadline due = next();
    if (!due || *due > end) break;
    // The clock only moves forward: an overdue deadline runs at the current time.
    if (*due > clock.Monotonic()) clock.Advance((*due - clock.Monotonic()).count());
    run();
    ++wakeups;
    if (const Deadline again = next(); again && *again <= clock.Monotonic()) return -1;
  }
  // The clock always ends exactly ms past the start, even when no deadline fell in the window.
  clock.Advance((end - clock.Monotonic()).count());
  return wakeups;
}

// Moves both clocks by ms. Wall time is rebuilt from a whole millisecond count since 1970, so
// crossing midnight, month or year ends works. For example, 23:59:59.500 plus 1000 gives
// 00:00:00.500 on the next day. The UTC offset is kept.
void FakeClock::Advance(int64_t ms) {
  monotonic_ += std::chrono::milliseconds(ms);
  const int64_t day_ms = 86400000;
  int64_t total =
      DaysFromCivil(now_.year, now_.month, now_.day) * day_ms + MillisecondOfDay(now_) + ms;
  int64_t days = total / day_ms;
  int64_t rest = total % day_ms;
  // % truncates toward zero, so a negative total is floored by hand. For example, total = -1 gives
  // days = -1 and rest = 86399999.
  if (rest < 0) {
    rest += day_ms;
    --days;
  }
  // Inverse of DaysFromCivil: it shifts the day count to an epoch of 0000-03-01 before splitting
  // it into eras and years.
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
  now_ = {y,
          m,
          d,
          static_cast<int>(rest / 3600000),
          static_cast<int>(rest / 60000 % 60),
          static_cast<int>(rest / 1000 % 60),
          static_cast<int>(rest % 1000),
          now_.utc_offset_minutes};
}

namespace {

// A writer that looks up its content by id at each call, not by its opening path. After a Rename
// the bytes follow the file; after Remove or a replacement of the path the bytes are dropped.
class FakeFile : public WritableFile {
 public:
  FakeFile(FakeFileSystem& fs, std::string path, int id, bool empty)
      : fs_(fs), path_(std::move(path)), id_(id), empty_(empty) {
    ++fs_.open_files;
  }
  ~FakeFile() override { Close(); }
  Status Append(std::string_view data) override {
    if (closed_) return SystemError("append to a closed file", EBADF);
    if (fs_.disk_full) return SystemError("write " + path_, ENOSPC);
    // Wherever the file is now; a deleted file takes the bytes into nowhere.
    for (const auto& [path, id] : fs_.ids) {
      if (id == id_) {
        fs_.files[path].append(data);
        break;
      }
    }
    return Status::Ok();
  }
  bool IsAt(const std::string& path) const override {
    const auto it = fs_.ids.find(path);
    return it != fs_.ids.end() && it->second == id_;
  }
  bool WasEmptyAtOpen() const override { return empty_; }
  // Records the current size as durable; PowerCut later cuts the file back to it.
  void RequestSync() override {
    ++fs_.syncs;
    for (const auto& [path, id] : fs_.ids) {
      if (id == id_) fs_.synced_size[id_] = fs_.files[path].size();
    }
  }
  Status ReadHead(size_t size, std::string* head) const override {
    head->clear();
    for (const auto& [path, id] : fs_.ids) {
      if (id == id_) *head = fs_.files[path].substr(0, size);
    }
    return Status::Ok();
  }
  // Can be called more than once. Only the first call counts down open_files and can report a
  // fail_close error.
  Status Close() override {
    if (!closed_) {
      closed_ = true;
      --fs_.open_files;
      fs_.locked.erase(path_);
      // Released all the same, as a real close releases the descriptor.
      if (fs_.fail_close.count(path_) != 0) return SystemError("close " + path_, EIO);
    }
    return Status::Ok();
  }

 private:
  FakeFileSystem& fs_;
  std::string path_;
  int id_;
  bool empty_;
  bool closed_ = false;
};

}  // namespace

// Allows one open writer per path: a second open while locked fails as kBusy. The first open of a
// path gives it an id. try_emplace keeps any earlier sync record, and content present at first
// open counts as synced.
Status FakeFileSystem::OpenLog(const std::string& path, std::unique_ptr<WritableFile>* file) {
  if (path.empty() || fail_open.count(path)) return SystemError("open " + path, ENOENT);
  if (locked.count(path)) return SystemError("lock " + path, EWOULDBLOCK);
  if (!ids.count(path)) ids[path] = ++next_id;  // created when missing, kept when present
  const bool empty = files[path].empty();
  synced_size.try_emplace(ids[path], files[path].size());
  locked.insert(path);
  opened.push_back(path);
  *file = std::make_unique<FakeFile>(*this, path, ids[path], empty);
  return Status::Ok();
}

// The fresh id cuts off writers opened before: IsAt turns false and their appends are dropped. The
// new id has no synced size, so a PowerCut empties the file.
Status FakeFileSystem::ReplaceFile(const std::string& path, std::string_view content) {
  ++replace_calls;
  if (path.empty() || fail_replace || fail_open.count(path))
    return SystemError("replace " + path, EACCES);
  files[path] = std::string(content);
  ids[path] = ++next_id;
  return Status::Ok();
}

namespace {

class FakeReadableFile : public ReadableFile {
 public:
  explicit FakeReadableFile(std::string content) : content_(std::move(content)) {}
  Status Size(int64_t* size) const override {
    *size = static_cast<int64_t>(content_.size());
    return Status::Ok();
  }
  // An offset past the end gives an empty string; substr also clamps count at the end.
  Status ReadAt(int64_t offset, size_t count, std::string* bytes) const override {
    const auto at = std::min(static_cast<size_t>(offset), content_.size());
    *bytes = content_.substr(at, count);
    return Status::Ok();
  }

 private:
  std::string content_;  // as it was when opened
};

}  // namespace

// Absence is checked before fail_open, so a missing listed path still reports kMissing. A size
// equal to limit is accepted; a larger one maps to kNoSpace.
Status FakeFileSystem::ReadWhole(const std::string& path, size_t limit, Owner /*owner*/,
                                 std::string* content) {
  content->clear();
  const auto it = files.find(path);
  if (it == files.end()) return SystemError("read " + path, ENOENT);
  if (fail_open.count(path)) return SystemError("read " + path, EACCES);
  if (it->second.size() > limit) return SystemError("read " + path + ": too large", EFBIG);
  *content = it->second;
  return Status::Ok();
}

Status FakeFileSystem::OpenForReading(const std::string& path,
                                      std::unique_ptr<ReadableFile>* file) {
  file->reset();
  const auto it = files.find(path);
  if (it == files.end()) return SystemError("read " + path, ENOENT);
  if (fail_open.count(path)) return SystemError("read " + path, EACCES);
  *file = std::make_unique<FakeReadableFile>(it->second);
  return Status::Ok();
}

// Works like ReplaceFile but accepts an empty path and does not count replace_calls.
Status FakeFileSystem::WriteStateFile(const std::string& path, std::string_view content) {
  if (fail_replace || fail_open.count(path)) return SystemError("replace " + path, EACCES);
  files[path] = std::string(content);
  ids[path] = ++next_id;
  return Status::Ok();
}

Status FakeFileSystem::RemoveStateFile(const std::string& path) {
  Remove(path);
  return Status::Ok();
}

Status FakeFileSystem::CreateNewFile(const std::string& path, std::string_view content) {
  if (files.count(path)) return Status::Ok();  // left alone
  return WriteStateFile(path, content);
}

// folder is matched as a raw prefix, so it needs its trailing '/'. Only direct children are
// listed, sorted, from files and not_ours together. For example, with folder "logs/", the entries
// "logs/a" and "logs/sub/b" list only "a". more is set only when a further match exists beyond
// limit.
Status FakeFileSystem::ListFolder(const std::string& folder, size_t limit,
                                  std::vector<std::string>* names, bool* more) {
  names->clear();
  *more = false;
  std::set<std::string> entries;
  for (const auto& file : files) entries.insert(file.first);
  for (const auto& entry : not_ours) entries.insert(entry.first);
  for (const std::string& path : entries) {
    if (path.compare(0, folder.size(), folder) != 0 ||
        path.find('/', folder.size()) != std::string::npos) {
      continue;
    }
    if (names->size() == limit) {
      *more = true;
      break;
    }
    names->push_back(path.substr(folder.size()));
  }
  return Status::Ok();
}

// Paths in not_ours are refused with their stored reason, and paths locked by an open writer are
// refused as well. Each successful removal is recorded in order.
Status FakeFileSystem::RemoveOldLog(const std::string& path) {
  if (const auto it = not_ours.find(path); it != not_ours.end()) {
    return Status::Error("remove " + path + ": " + it->second, it->second, ErrorKind::kRefused,
                         EPERM);
  }
  if (!files.count(path)) return SystemError("remove " + path, ENOENT);
  if (locked.count(path)) {
    return Status::Error("remove " + path + ": is open as Portlark's output",
                         "is open as Portlark's output", ErrorKind::kRefused, EPERM);
  }
  Remove(path);
  removed.push_back(path);
  return Status::Ok();
}

// Content, id and lock all move, so an open FakeFile keeps writing to the new name; an existing
// target is overwritten.
void FakeFileSystem::Rename(const std::string& from, const std::string& to) {
  files[to] = std::move(files[from]);
  files.erase(from);
  ids[to] = ids[from];
  ids.erase(from);
  if (locked.erase(from)) locked.insert(to);
}

// Files only shrink here: each is cut to its synced size, and a file without a record is emptied.
void FakeFileSystem::PowerCut() {
  for (const auto& [path, id] : ids) {
    const auto kept = synced_size.find(id);
    std::string& content = files[path];
    content.resize(std::min(content.size(), kept == synced_size.end() ? 0 : kept->second));
  }
}

// The synced size stays under the old id; the path loses its content, id and lock.
void FakeFileSystem::Remove(const std::string& path) {
  files.erase(path);
  ids.erase(path);
  locked.erase(path);
}

// The settings are recorded before any failure, so tests can check what was asked for even when
// the open throws or fails. A successful open clears hung_up.
Status FakePort::Open(const PortSettings& s) {
  last_settings = s;
  if (throw_on_open) throw std::runtime_error("Out of memory");
  if (fail_open) return SystemError("open " + s.device, open_errno);
  open_ = true;
  hung_up = false;
  ++opens;
  return Status::Ok();
}

// A read error takes precedence and leaves pending untouched. The hang-up is reported only once
// pending is drained. For example, with 10 bytes pending and max_read 4, calls return 4, 4 and
// then 2 bytes, and the third call also reports kLost.
ReadResult FakePort::ReadAll(std::string* out) {
  ReadResult r;
  if (!open_) return r;
  if (read_errno != 0) {
    r.kind = ReadResult::Kind::kError;
    r.status = SystemError("read", read_errno);
    return r;
  }
  const size_t n = std::min(pending.size(), max_read);
  out->append(pending, 0, n);
  pending.erase(0, n);
  if (hung_up && pending.empty()) {
    // As the real port reports a hang-up.
    r.kind = ReadResult::Kind::kLost;
    r.status = Status::Error("hang-up", ErrorKind::kIo, EIO);
  }
  return r;
}

// Counts only open-to-closed changes, so repeated Close calls are not counted.
void FakePort::Close() {
  if (open_) ++closes;
  open_ = false;
}

}  // namespace portlark::testing
