#include "posix/startup.h"

#include <cerrno>
#include <string>
#include <vector>

#include "posix/app_dir.h"
#include "posix/fd.h"
#include "posix/settings_file.h"

namespace portlark {

std::optional<Startup> StartUp(const std::optional<std::string>& config_dir,
                               const std::function<std::string()>& default_folder, FolderLock* lock,
                               Journal& journal) {
  std::optional<std::string> folder = ClaimProgramFolder(config_dir, default_folder, lock);
  if (!folder) return std::nullopt;
  Startup started;
  started.app_dir = std::move(*folder);
  started.settings_file = started.app_dir + std::string(kSettingsFileName);
  Status read;
  const IniFile ini = LoadIniFile(started.settings_file, SettingsScope(), &read);
  // No file is the usual way of taking the defaults; a file that is there
  // but cannot be used is said, or the user would wonder why their settings
  // do nothing.
  if (!read.ok() && read.kind() != ErrorKind::kMissing) {
    journal.Note(read.message() + ": not used; every setting takes its default");
  }
  std::vector<std::string> warnings;
  started.settings = ReadSettings(ini, &warnings);
  for (const std::string& w : warnings) journal.Note(w);
  // A folder that cannot be entered (no search permission) leaves relative
  // names relative to where the program was started: said, not fatal.
  if (!started.app_dir.empty() && !ChangeCurrentDirectory(started.app_dir)) {
    journal.Note(FolderForMessages(started.app_dir) +
                 ": cannot be made the current directory: " + ErrnoText(errno));
  }
  return started;
}

}  // namespace portlark
