// Errors as values. A Status is built once, where the OS call failed, from a
// short context and errno; nothing above the OS layer looks at errno again.
#pragma once

#include <string>
#include <utility>

namespace portlark {

class Status {
 public:
  Status() = default;  // success

  static Status Ok() { return Status(); }
  // `context` names what was attempted ("open /dev/ttyUSB0"); `err` is errno.
  static Status FromErrno(std::string context, int err);
  static Status Error(std::string message, int err = 0) { return Status(std::move(message), err); }
  static Status Error(std::string message, std::string reason, int err) {
    return Status(std::move(message), std::move(reason), err);
  }

  bool ok() const { return !failed_; }
  int err() const { return err_; }  // errno of the failure, 0 when there is none
  const std::string& message() const { return message_; }
  // The reason alone, without what was attempted ("Permission denied").
  const std::string& reason() const { return reason_; }

 private:
  Status(std::string message, int err)
      : failed_(true), err_(err), message_(std::move(message)), reason_(message_) {}
  Status(std::string message, std::string reason, int err)
      : failed_(true), err_(err), message_(std::move(message)), reason_(std::move(reason)) {}

  bool failed_ = false;
  int err_ = 0;
  std::string message_;
  std::string reason_;
};

}  // namespace portlark
