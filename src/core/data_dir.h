#pragma once
// Where the stores and the debug log live, and the debug log itself.

#include <filesystem>
#include <string_view>

namespace sorvel {

// The data folder for a program whose executable is `executable`: beside it in
// "data" when a `portable.txt` sits next to it, otherwise "Sorvel" in the user's
// configuration folder ($XDG_CONFIG_HOME, else $HOME/.config, else "."). The
// environment is read at every call and the folder is created (mode 0700) every
// time; a failure to create it is left for the reads and writes to meet. An
// empty `executable` means its path is unknown.
std::filesystem::path resolve_data_dir_for(std::filesystem::path const& executable);

// DataDir: resolve_data_dir_for the running executable (/proc/self/exe). Never
// cached, so adding or removing portable.txt moves later reads and writes.
std::filesystem::path resolve_data_dir();

// Appends `line` and "\n" to debug.log in DataDir while SORVEL_DEBUG is defined
// (whatever its value, empty included). Opens, writes once and closes at every
// call; every failure is swallowed.
void debug_log(std::string_view line);

}  // namespace sorvel
