// Settings kept in the user profile beside the options file, whose layout stays as it is: read
// at start-up, written one key at a time when the user changes one.
#pragma once

#include <cstdint>

struct ProfileSettings {
    int32_t log_times;  // begin every line of the log with the local time of its first byte
};

extern ProfileSettings profile_settings;

// Start-up: each field from its key of application "Quennet "; a key missing or of another
// size leaves the field off.
void profile_settings_load();
// Writes the log_times key; false when the profile could not be written.
bool profile_settings_save_log_times(int32_t on);
// All off, for tests.
void profile_settings_reset();
