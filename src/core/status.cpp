#include "core/status.h"

#include <system_error>

namespace portlark {

Status Status::FromErrno(std::string context, int err) {
  // The standard library's text for errno, thread-safe (the MQTT thread's
  // reports may be made while the logic builds one of these).
  std::string text = std::generic_category().message(err);
  std::string message = std::move(context) + ": " + text;
  return Status(std::move(message), std::move(text), err);
}

}  // namespace portlark
