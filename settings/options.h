// Options files: the settings record saved and loaded as its 6932-byte image, and the current
// options file name kept beside it.
#pragma once

#include <cstddef>
#include <string>

struct Settings;

// name is a path or null (then the file dialog asks). 0 when written or when the dialog was
// cancelled, 1 when a given or chosen file cannot be created.
int save_options(const char* name);

// name is a path or null (then the file dialog asks). 0 when loaded or when the dialog was
// cancelled, 1 when a given or chosen file cannot be opened or is refused. A file whose
// capture size is below capture_in_use bytes (the text the capture holds) keeps the old size
// and says so on the info line; the one-argument form is for an empty capture.
int load_options(const char* name);
int load_options(const char* name, long long capture_in_use);

// Start-up: loads OPTIONS/STANDARD; when that fails the factory defaults apply and count as a
// change.
void options_startup_load();

// Program end: saves to the current options file when the options changed and save_on_exit is
// set. Without a current file nothing is saved.
void options_save_at_exit();

// Why a file is no options file the program can load ("" when it is one): too short, or a
// header of another kind or of a version before 0.96. Reads the file and shows nothing; the
// record it holds goes to *record (when given) if it is one.
std::string options_file_refusal(const char* path, Settings* record = nullptr);

// The emulation that start-up will run with, before its options are loaded: the one the
// options file holds (path, or OPTIONS/STANDARD when null), else the factory one.
int options_startup_emulation(const char* path);

// ---- Values given for one run ----------------------------------------------------------------
// A value put over the loaded options for this run only (the command line's): the field keeps
// the value it had before, and the save at program end writes that one back in its place while
// the field still holds the run's value; a field changed since is saved as it is. The value
// alone marks nothing as changed (settings_dirty stays). A save (the user's or a script's) and
// a load make them ordinary values again.
void options_override(void* field, size_t size, const void* value);
#define OPTIONS_OVERRIDE(field, value)                                       \
    do {                                                                     \
        const decltype(field) options_override_value_ = (value);             \
        options_override(&(field), sizeof(field), &options_override_value_); \
    } while (0)
void options_forget_overrides();
