#include "posix/stderr_journal.h"

#include <unistd.h>

#include <cerrno>

namespace portlark {

void StderrJournal::Note(const std::string& line) {
  const std::string text = "portlark: " + line + "\n";
  size_t done = 0;
  // A closed or full standard error must never stop the logging: a failed
  // write is given up, only an interrupted one is tried again.
  while (done < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

}  // namespace portlark
