// Start-up as both programs do it, before the logic is built: Portlark's
// folder found and claimed, made the current directory, and the settings
// read from it once, with every one that is not understood said.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/journal.h"
#include "core/settings.h"
#include "posix/program_folder.h"

namespace portlark {

struct Startup {
  std::string app_dir;        // Portlark's folder, ending in "/"; the current directory
  std::string settings_file;  // app_dir + "portlark.ini": no output may ever be this file
  Settings settings;          // read once, never changed
};

// The folder given with --config (`config_dir`), or else `default_folder()`,
// claimed in *lock for as long as the lock lives, then made the current
// directory (relative log names land there); the settings file read from it
// and each setting not understood noted in `journal`. nullopt when the
// program must not run: the folder cannot be made or another Portlark holds
// it; the one line that says why has been written (exit code 1).
std::optional<Startup> StartUp(const std::optional<std::string>& config_dir,
                               const std::function<std::string()>& default_folder, FolderLock* lock,
                               Journal& journal);

}  // namespace portlark
