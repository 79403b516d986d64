// Where the program and the user's files are on Linux: the program file, the
// XDG configuration and state folders, and folder creation. Paths are UTF-8.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace qyn {

// Full path of the running program (/proc/self/exe); empty when unreadable.
std::string ProgramPath();
// The program's folder, without a trailing slash.
std::string ProgramFolder();
// $HOME, else the password database's entry; empty when neither is known.
std::string HomeFolder();
// $XDG_CONFIG_HOME when absolute, else $HOME/.config; empty without a home.
std::string ConfigHome();
// $XDG_STATE_HOME when absolute, else $HOME/.local/state; empty without a home.
std::string StateHome();
// Replaces $NAME and ${NAME} by the variable's value (empty when unset);
// XDG_CONFIG_HOME and XDG_STATE_HOME fall back on their defaults. "$$" is a "$".
std::string ExpandEnvironmentText(std::string_view text);
// Creates the folder and its missing parents with the given mode, and gives
// the folder itself that mode when it was there already; true when the folder
// exists with that mode afterwards.
[[nodiscard]] bool MakeFolders(const std::string& path, mode_t mode);

}  // namespace qyn
