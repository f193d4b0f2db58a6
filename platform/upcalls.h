// What the lower layers (screen, serial, transfer, script) ask of the application shell: one
// record of calls, filled once by the shell when it starts, so that no lower file includes it.
#pragma once

struct ShellCalls {
    // Performs one command id (key: the byte for a typed key; data: a command's text).
    int (*do_command)(int id, int key, const char* data);
    // Redraws the status line from the settings and the program's state.
    void (*update_status)();
    // The phone-unit timer of the status line: started now, set running with its start left
    // alone (a dial), stopped, reset, or set from a "hh:mm:ss" text.
    void (*timer_mark_start)();
    void (*timer_set_running)();
    void (*timer_stop)();
    void (*timer_reset)();
    void (*set_timer_text)(const char* text);
};

// Installs the shell's calls; nullptr (or a null member) makes that call do nothing.
void shell_calls_install(const ShellCalls* calls);

// The calls as the lower layers make them; each does nothing (and do_command returns 0) while
// the shell has not installed its record.
int shell_do_command(int id, int key = 0, const char* data = nullptr);
void shell_update_status();
void shell_timer_mark_start();
void shell_timer_set_running();
void shell_timer_stop();
void shell_timer_reset();
void shell_set_timer_text(const char* text);
