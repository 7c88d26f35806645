#pragma once
// Where things live on this desktop.
#include <string>

namespace platform {

// $XDG_DATA_HOME without trailing separators when it is an absolute path, else empty: the base directory rules
// ignore a relative one, and the phone and the setup must find the same folders.
std::string xdg_data_home();

// The per-user local application data folder: $LOCALAPPDATA when set and not empty, else xdg_data_home() when not
// empty, else $HOME/.local/share, else ".". No trailing separator. Not created here.
std::string local_app_data();

// The per-user configuration folder: $XDG_CONFIG_HOME when set and not empty, else $HOME/.config, else ".".
std::string user_config_folder();

// Full path of the running executable ("/proc/self/exe"), or "" when it cannot be read.
std::string own_executable_path();

}  // namespace platform
