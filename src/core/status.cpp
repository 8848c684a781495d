#include "core/status.h"

#include <cstring>

namespace portlark {

Status Status::FromErrno(std::string context, int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  std::string message = std::move(context) + ": " + text;
  return Status(std::move(message), text, err);
}

}  // namespace portlark
