// The tray program's run: the window and the tray over the recording
// (app/recording.h), Qt's events (the logic's deadlines, the port's notifier,
// signals, the session's end, the display going away) wired to the logic,
// and the event loop.
#pragma once

#include <optional>
#include <string>

#include "posix/command_line.h"

namespace portlark {

// Runs until Exit; returns the exit code. `handed_over`: the folder
// `portlark` found, when it started this program (posix/tray_program.h).
int RunTray(const CommandLine& command_line, const std::optional<std::string>& handed_over,
            char* program_name);

}  // namespace portlark
