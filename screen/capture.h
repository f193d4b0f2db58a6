// The capture buffer (received text in memory, read by the browse window) and the log file.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

// One instance. Written only by the window thread; the browse thread reads start..write_pos
// while it holds capture_mutex().
struct CaptureBuffer {
    char* start = nullptr;
    size_t capacity = 0;        // bytes at start
    char* write_pos = nullptr;  // end of the stored text
    int line_column = 0;        // characters stored since the last line end
};

extern CaptureBuffer capture;

// Appends to the log file (unchanged) and to the capture buffer (by its byte rules). A log
// write that fails (disk full, file too large) closes the log and turns it off (log_open 0),
// with one info line naming the file and the reason; the buffer takes the text all the same.
void capture_append(const void* text, int length);

// Every capture share of terminal output goes through here to capture_append; the observer
// (tests) sees the exact bytes as well.
void term_capture(const void* text, int length);
void output_set_capture_observer(void (*observer)(const char* text, int length));

// A hold gathers the log's bytes and writes them in large pieces (at the latest when 64 K
// gathered or the last hold is released), for a poll event that shows many chunks. Holds
// nest. Closing the log and starting the editor flush first; a failing write is handled at
// the flush as a direct one would be.
void capture_log_hold();
void capture_log_release();
void capture_log_flush();

// Bytes of text the buffer holds now.
size_t capture_used();
// The stored text, valid until the next change of the buffer.
std::string_view capture_text();
// The lock around buffer updates; the browse thread holds it while reading the text.
std::mutex& capture_mutex();
// Set by the browse window while it is open; only then are line notifications sent.
void capture_set_browse_open(bool open);

// Makes the buffer capture_kb K (at least 2 K; stored back), keeping the text when it fits.
void capture_resize();
// Closes the browse window (waiting for its thread) and empties the buffer.
void capture_clear();
// Appends a file (nullptr: chosen in the file dialog); true when a file was read.
bool capture_load(const char* file);
// Writes the text to file ("PRN": the print spooler); 0 on success, 1 on failure, silently.
int capture_save(const char* file);
// Edits the text in the editor program and loads the result back.
void capture_edit();

// The log-name pattern expanded with the current local date and time.
std::string log_expand_name(const char* pattern);
// Opens (true) or closes the log file under the current name; a failure stays silent.
void log_file(bool open);
// Takes a new log name; a different one closes the log and reopens it under the new name.
void set_log_name(const char* name);
// Start-up: "STANDARD.LOG", then the settings' log_name; opened only while log_open is set.
void log_startup();
// The log at a path given whole (the command line's): used as it is, neither put into log_dir
// nor expanded; opened at once. A later log name (set_log_name) goes back to log_dir.
void set_log_path(const char* path);
// The Open/Close commands and the status-line button.
void log_toggle();
bool log_is_open();
const char* log_current_name();

// Connect and disconnect headings, written only while log_headings is set.
void capture_heading_connect(const char* entry_name);
void capture_heading_disconnect();

// Exit: closes the log and frees the buffer.
void capture_shutdown();

// Test hooks: the buffer allocator (nullptr: the heap) and the end of the program when memory
// is short (nullptr: exit code 99).
void capture_set_alloc_hook(void* (*alloc)(size_t));
void capture_set_exit_hook(void (*exit_hook)(int code));
// Frees the buffer, closes the log and clears every capture state and hook.
void capture_reset();
