// Errors as values. A Status is built once, where the call failed: the OS
// layer turns the system's error number into a kind there
// (posix/fd.h's PosixError), and the layers above decide by the kind, never
// by the number and never by matching the English text.
#pragma once

#include <string>
#include <utility>

namespace portlark {

// What went wrong, in the terms the logic decides by.
enum class ErrorKind {
  kNone,          // success
  kMissing,       // nothing at the name, or the device has gone
  kNoPermission,  // the system does not let this user
  kRefused,       // the system would, but Portlark does not (not its own file, say)
  kBusy,          // held by someone else, or it would have to wait
  kStaleLink,     // a link that now leads to a terminal it was not made for
  kNoSpace,       // the disk or the user's quota is full, or the file too large
  kExists,        // something is at the name already
  kInvalid,       // a request the system or the device refuses as such
  kIo,            // the device or the file system failed
  kOther,
};

class Status {
 public:
  Status() = default;  // success

  static Status Ok() { return Status(); }
  // `code` is the system's own number where there is one, kept for
  // the OS layer that made it and for its tests; the logic uses kind().
  static Status Error(std::string message, ErrorKind kind = ErrorKind::kOther, int code = 0) {
    std::string reason = message;
    return Status(std::move(message), std::move(reason), kind, code);
  }
  static Status Error(std::string message, std::string reason, ErrorKind kind, int code = 0) {
    return Status(std::move(message), std::move(reason), kind, code);
  }

  bool ok() const { return kind_ == ErrorKind::kNone; }
  ErrorKind kind() const { return kind_; }
  int code() const { return code_; }
  const std::string& message() const { return message_; }
  // The reason alone, without what was attempted ("Permission denied").
  const std::string& reason() const { return reason_; }

 private:
  Status(std::string message, std::string reason, ErrorKind kind, int code)
      : kind_(kind == ErrorKind::kNone ? ErrorKind::kOther : kind),
        code_(code),
        message_(std::move(message)),
        reason_(std::move(reason)) {}

  ErrorKind kind_ = ErrorKind::kNone;
  int code_ = 0;
  std::string message_;
  std::string reason_;
};

}  // namespace portlark
