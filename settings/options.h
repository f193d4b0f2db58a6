// Options files: the settings record saved and loaded as its 6932-byte image, and the current
// options file name kept beside it.
#pragma once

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
