#pragma once
// Where things live on this desktop.
#include <string>

namespace platform {

// The per-user local application data folder: $LOCALAPPDATA when set and not empty, else $XDG_DATA_HOME, else
// $HOME/.local/share, else ".". No trailing separator. Not created here.
std::string local_app_data();

// The per-user configuration folder: $XDG_CONFIG_HOME when set and not empty, else $HOME/.config, else ".".
std::string user_config_folder();

// Full path of the running executable ("/proc/self/exe"), or "" when it cannot be read.
std::string own_executable_path();

}  // namespace platform
