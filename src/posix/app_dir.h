// The program folder (AppDir): where the settings file lives, what becomes
// the current directory, and so where relative LogFile and OutputFile paths
// land.
//
// Principles: a folder holding the running program file and a
// "portlark.ini" beside it is used as it is (portable use: a copied folder,
// the demo, the tests). Otherwise the per-user folder
// $XDG_CONFIG_HOME/portlark/ is used ($HOME/.config/portlark/ when the
// variable is unset, empty or not an absolute path), and created when
// missing. The result ends in "/"; it is empty only when no folder at all is
// known (then relative paths stay relative to the current directory).
#pragma once

#include <string>

namespace portlark {

// The folder for this process: reads /proc/self/exe, $XDG_CONFIG_HOME and
// $HOME (the password database when $HOME is unset or empty). Never fails;
// a folder that cannot be created is still returned, and the settings then
// take their defaults.
std::string ResolveAppDir();

// The same with everything it looks at passed in, for tests. `exe_path` is
// the program file's full path (may be empty: unknown); `xdg_config_home`
// and `home` are the variables' values, empty when unset. Creates the
// per-user folder, with its parents, mode 0755 before umask, when it is the
// answer and missing. When neither variable gives a usable folder, the
// program file's folder is the answer after all.
std::string ResolveAppDir(const std::string& exe_path, const std::string& xdg_config_home,
                          const std::string& home);

// The folder part of `path` with its trailing "/" ("logs/day.log" gives
// "logs/", "/x" gives "/"); "" for a bare name.
std::string FolderOf(const std::string& path);

// Makes `dir` the current directory. Returns false on failure, leaving the
// current directory as it was; callers may ignore the result.
bool ChangeCurrentDirectory(const std::string& dir);

}  // namespace portlark
