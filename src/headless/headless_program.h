// The headless program: the recording (app/recording.h) with the port watched
// by a poll loop of its own, the journal on standard error as the only view,
// and systemd told how it is when it runs as a service. No Qt anywhere.
#pragma once

#include "posix/command_line.h"

namespace portlark {

// Records until a signal ends it; returns the exit code (1 when the logs
// could not take every byte, or the start was refused).
int RunHeadless(const CommandLine& command_line);

}  // namespace portlark
