// Environment and the program's data and configuration directories.
#pragma once

#include <string>

// Value of an environment variable, or empty.
std::string env_get(const char* name);
// $QNT_HOME, else $XDG_DATA_HOME/qnt, else ~/.local/share/qnt.
std::string env_data_dir();
// $XDG_CONFIG_HOME/qnt, else ~/.config/qnt.
std::string env_config_dir();
// Creates the data directory and its sub-directories; false when it cannot be made.
bool env_prepare_data_dir(const std::string& dir);
