#include "posix/stderr_journal.h"

#include <unistd.h>

#include "posix/fd.h"

namespace portlark {

// A closed or full standard error must never stop the logging: a failed
// write is given up.
void StderrJournal::Note(const std::string& line) {
  (void)WriteAll(STDERR_FILENO, "portlark: " + line + "\n", "standard error");
}

}  // namespace portlark
