#include "posix/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "posix/fd.h"

namespace portlark {
namespace {

// How far into the file a NUL byte marks it as no text. UTF-16 has one in
// every other byte of ASCII text, and binary formats within their first
// header; a text file whose tail a crash has filled with NUL bytes is still
// read (the reader ignores those lines).
constexpr size_t kTextProbeBytes = 1024;

Status Refused(const std::string& path, const std::string& reason, int err) {
  return PosixError(path + " " + reason, reason, err);
}

Status FromErrno(const std::string& path, int err) {
  if (err == ENOENT) return Refused(path, "does not exist", err);
  if (err == EISDIR) return Refused(path, "is a folder", err);
  return Refused(path, "cannot be read: " + ErrnoText(err), err);
}

// Only a regular file is a settings file.
Status CheckKind(const std::string& path, const struct stat& st) {
  if (S_ISREG(st.st_mode)) return Status::Ok();
  if (S_ISDIR(st.st_mode)) return FromErrno(path, EISDIR);
  return Refused(path, "is not a regular file (" + KindOfFile(st.st_mode) + ")", EINVAL);
}

Status TooLarge(const std::string& path) {
  return Refused(path, "is larger than 1 MiB", EFBIG);
}

Status CheckText(const std::string& path, std::string_view bytes) {
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    return Refused(path, "is UTF-16 text; save it as UTF-8 or ASCII", EILSEQ);
  }
  if (bytes.substr(0, kTextProbeBytes).find('\0') != std::string_view::npos) {
    return Refused(path, "holds NUL bytes: it is UTF-16 text or binary data, not plain text",
                   EILSEQ);
  }
  return Status::Ok();
}

Status ReadWhole(const std::string& path, std::string* bytes) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return FromErrno(path, errno);
  if (Status kind = CheckKind(path, st); !kind.ok()) return kind;
  if (st.st_size > static_cast<off_t>(kMaxSettingsFileBytes)) return TooLarge(path);

  const UniqueFd file(RetryOnEintr(
      [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }));
  if (!file) return FromErrno(path, errno);
  if (::fstat(file.get(), &st) != 0) return FromErrno(path, errno);
  if (Status kind = CheckKind(path, st); !kind.ok()) return kind;

  // One byte more than the limit, to tell a file of exactly the limit from a
  // larger one.
  if (Status read = ReadUpTo(file.get(), kMaxSettingsFileBytes + 1, path, bytes); !read.ok()) {
    return FromErrno(path, read.code());
  }
  if (bytes->size() > kMaxSettingsFileBytes) return TooLarge(path);
  return CheckText(path, *bytes);
}

}  // namespace

Status ReadSettingsFile(const std::string& path, std::string* bytes) {
  bytes->clear();
  const Status st = path.empty() ? FromErrno("(no name)", ENOENT) : ReadWhole(path, bytes);
  if (!st.ok()) {
    bytes->clear();
    bytes->shrink_to_fit();
  }
  return st;
}

IniFile LoadIniFile(const std::string& path, const IniFile::Scope& scope, Status* status) {
  std::string bytes;
  const Status st = ReadSettingsFile(path, &bytes);
  if (status != nullptr) *status = st;
  return IniFile::Parse(bytes, scope);
}

}  // namespace portlark
