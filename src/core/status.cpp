#include "core/status.h"

#include <cstring>

namespace portlark {

Status Status::FromErrno(std::string context, int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return Status(std::move(context) + ": " + text, err);
}

}  // namespace portlark
