// How the `portlark` program hands over to the tray program, portlark-gui.
//
// Principles of operation
// -----------------------
// A process that links Qt Widgets maps it, and with it the X and Wayland
// client libraries, the moment it starts, whatever it does after. So the
// program a user runs, `portlark`, links no Qt at all: it reads the command
// line, records by itself when it is to run headless, and otherwise
// replaces itself (execv, so the process and its PID stay the same for
// whoever started it or will signal it) with the tray program, passing the
// same arguments.
//
// The tray program is looked for beside the running `portlark` first (a
// build tree, a portable folder holding both) and then where it is
// installed (PORTLARK_TRAY_PROGRAM, fixed at build time).
//
// Without --config, Portlark's folder depends on where `portlark` lies (the
// portable rule), which the tray program, started from elsewhere, cannot
// see. So `portlark` works the folder out and hands it over in the
// environment (kFolderVariable); the tray program takes it out again before
// it starts anything, so that its own children never see it.
#pragma once

#include <optional>
#include <string>

#include "core/status.h"

namespace portlark {

inline constexpr const char* kFolderVariable = "PORTLARK_LAUNCHER_FOLDER";

// Whether a desktop program could find a display: DISPLAY, WAYLAND_DISPLAY
// or QT_QPA_PLATFORM set and not empty. Null pointers are unset variables.
bool HasDisplay(const char* display, const char* wayland_display, const char* qpa_platform);
// The same, from this process's environment.
bool HasDisplay();

// The running program's full path (/proc/self/exe); empty when unknown.
std::string SelfExePath();

// The tray program: `beside_dir` + "portlark-gui" when that is an
// executable file, else `installed` when that is one; empty when neither.
// `beside_dir` ends in "/" (or is empty: not looked at).
std::string FindTrayProgram(const std::string& beside_dir, const std::string& installed);

// Replaces this process with `program`, with `argv` as its arguments
// (argv[0] stays what the user typed, so the tray program's window class and
// messages still say "portlark") and `folder`, when given, in
// kFolderVariable. Returns only on failure, with the reason; this process is
// then as it was, apart from the variable, which is removed again.
Status ExecTrayProgram(const std::string& program, char** argv,
                       const std::optional<std::string>& folder);

// The folder handed over by `portlark`, removed from the environment; nullopt
// when there was none (the tray program started by hand). Call it first
// thing in main, before any thread exists: the environment is not
// thread-safe.
std::optional<std::string> TakeHandedOverFolder();

}  // namespace portlark
