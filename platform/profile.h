// The user profile: application + key -> bytes, one file shared by the terminal, the plug-in
// and the viewer, for window positions and their own options.
#pragma once

#include <cstddef>
#include <string>

// The file used: the override, else $XDG_CONFIG_HOME/qnt/profile.ini (~/.config/qnt/...).
std::string profile_path();
// Overrides the file (tests); nullptr or "" goes back to the default.
void profile_set_path(const char* path);

// Stores len bytes exactly; the file is replaced whole, so readers never see half of it.
// 0 on success, -1 on failure.
int profile_write(const char* app, const char* key, const void* data, size_t len);
// Copies at most cap bytes of the value; returns the bytes copied (the whole length when buf
// is nullptr), or -1 when there is no such entry.
int profile_read(const char* app, const char* key, void* buf, size_t cap);
// 0 when the entry was removed, -1 when it was missing or the file could not be written.
int profile_delete(const char* app, const char* key);

// Forgets the override.
void profile_reset();
