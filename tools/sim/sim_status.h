// Errors as values for the simulated instrument. A failed OS call becomes a
// SimStatus right where it was made, with errno turned into text there; the
// caller only passes it up until main prints it.
#pragma once

#include <cstring>
#include <string>
#include <utility>

namespace portlark::sim {

class SimStatus {
 public:
  SimStatus() = default;  // success

  static SimStatus Ok() { return SimStatus(); }
  static SimStatus Error(std::string message) { return SimStatus(std::move(message)); }
  // `context` names what was attempted ("open /dev/pts/3"); `err` is errno.
  static SimStatus FromErrno(const std::string& context, int err) {
    return SimStatus(context + ": " + std::strerror(err));
  }

  bool ok() const { return !failed_; }
  const std::string& message() const { return message_; }

 private:
  explicit SimStatus(std::string message) : failed_(true), message_(std::move(message)) {}

  bool failed_ = false;
  std::string message_;
};

}  // namespace portlark::sim
