#include "fakes.h"

#include <algorithm>
#include <cerrno>

namespace portlark::testing {

void FakeClock::Advance(int64_t ms) {
  int64_t total = MillisSinceEpoch(now_) + ms;
  int64_t days = total / 86400000;
  int64_t rest = total % 86400000;
  if (rest < 0) {
    rest += 86400000;
    --days;
  }
  // Civil from days (Howard Hinnant), days counted from 1899-12-30.
  int64_t z = days - 25569 + 719468;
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
          static_cast<int>(rest % 1000)};
}

namespace {

class FakeFile : public WritableFile {
 public:
  FakeFile(FakeFileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {
    ++fs_.open_files;
  }
  ~FakeFile() override { Close(); }
  Status Append(std::string_view data) override {
    if (closed_) return Status::Error("append to a closed file", EBADF);
    if (fs_.disk_full) return Status::FromErrno("write " + path_, ENOSPC);
    fs_.files[path_].append(data);
    return Status::Ok();
  }
  Status Close() override {
    if (!closed_) {
      closed_ = true;
      --fs_.open_files;
      fs_.locked.erase(path_);
    }
    return Status::Ok();
  }

 private:
  FakeFileSystem& fs_;
  std::string path_;
  bool closed_ = false;
};

}  // namespace

Status FakeFileSystem::OpenLog(const std::string& path, std::unique_ptr<WritableFile>* file) {
  if (path.empty() || fail_open.count(path)) return Status::FromErrno("open " + path, ENOENT);
  if (locked.count(path)) return Status::FromErrno("lock " + path, EWOULDBLOCK);
  files[path];  // created when missing, kept when present
  locked.insert(path);
  opened.push_back(path);
  *file = std::make_unique<FakeFile>(*this, path);
  return Status::Ok();
}

Status FakeFileSystem::ReplaceFile(const std::string& path, std::string_view content) {
  ++replace_calls;
  if (path.empty() || fail_replace || fail_open.count(path))
    return Status::FromErrno("replace " + path, EACCES);
  files[path] = std::string(content);
  return Status::Ok();
}

Status FakePort::Open(const PortSettings& s) {
  last_settings = s;
  if (fail_open) return Status::FromErrno("open " + s.device, ENOENT);
  open_ = true;
  hung_up = false;
  ++opens;
  return Status::Ok();
}

ReadResult FakePort::ReadAll(std::string* out) {
  ReadResult r;
  if (!open_) return r;
  if (read_errno != 0) {
    r.kind = ReadResult::Kind::kError;
    r.status = Status::FromErrno("read", read_errno);
    return r;
  }
  const size_t n = std::min(pending.size(), max_read);
  out->append(pending, 0, n);
  pending.erase(0, n);
  if (hung_up && pending.empty()) r.kind = ReadResult::Kind::kLost;
  return r;
}

void FakePort::Close() {
  if (open_) ++closes;
  open_ = false;
}

}  // namespace portlark::testing
