// Program starts with posix_spawn: argument words are split here, never by a shell, so names
// from settings or files cannot inject commands. Bare names: working directory, then PATH.
#include "platform/program.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/prompts.h"
#include "platform/shutdown.h"

extern char** environ;

// The window pump a wait for a program runs, and who is told of its end.
struct ProgramHooks {
    void (*wait_pump)() = nullptr;
    void (*end_notify)(int, int) = nullptr;
};
static ProgramHooks g_program{};

void program_set_wait_pump(void (*pump)()) {
    g_program.wait_pump = pump;
}
void program_set_end_notify(void (*ended)(int, int)) {
    g_program.end_notify = ended;
}

static std::vector<std::string> split_words(const char* text) {
    std::vector<std::string> words;
    std::string cur;
    for (const char* p = text ? text : ""; *p; p++) {
        if (*p == ' ' || *p == '\t') {
            if (!cur.empty()) words.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    if (!cur.empty()) words.push_back(cur);
    return words;
}

// A bare name is looked for in the working directory first (where attached programs such as
// TAP_GIF are installed), then on PATH; a name with a "/" is used as it is.
static std::string program_file(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    struct stat st;
    if (stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(name.c_str(), X_OK) == 0)
        return "./" + name;
    return name;
}

static int spawn_words(const std::vector<std::string>& words, bool wait) {
    if (words.empty()) return 0;
    std::vector<char*> argv;
    for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    const std::string file = program_file(words[0]);
    pid_t pid = 0;
    if (posix_spawnp(&pid, file.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return 0;
    if (wait) {
        int status = 0;
        for (;;) {
            const pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid || (r < 0 && errno != EINTR)) break;
            // The program's end does not wait for the started one; it runs on by itself.
            if (shutdown_requested()) return 1;
            if (g_program.wait_pump) g_program.wait_pump();
            clock_sleep_ms(20);
        }
        // A program that could not be executed at all exits 127 from the spawn child.
        return WIFEXITED(status) && WEXITSTATUS(status) == 127 ? 0 : 1;
    }
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
        if (g_program.end_notify) g_program.end_notify(pid, status);
    }).detach();
    return 1;
}

// The title names the program's window on the old platform; a Linux program names its own.
int start_program(const char* executable, const char* parameters, const char* /*title*/,
                  bool wait) {
    std::vector<std::string> words = split_words(executable);
    if (parameters && *parameters) words.push_back(parameters);
    return spawn_words(words, wait);
}

// How a terminal program is told the window title and the command to run. Most take -e and
// the command's words after it; some name the rest of the line otherwise, and those that hand
// the window to a shared server process are kept to a process of their own, so that waiting
// for the terminal is waiting for the program in it.
struct TerminalForm {
    const char* name;
    const char* own_process;  // option that keeps the terminal in its own process, or nullptr
    const char* title;        // option before the title, or nullptr: the title is not given
    const char* run;          // option before the command; "" when the command simply follows
};

constexpr TerminalForm kGenericTerminal = {"", nullptr, "-T", "-e"};  // as x-terminal-emulator

// The fall-back order after $QNT_TERMINAL and $TERMINAL: Debian's chosen terminal, then the
// common desktops' own, then the plain X terminal.
constexpr TerminalForm kTerminals[] = {
    {"x-terminal-emulator", nullptr, "-T", "-e"},
    {"gnome-terminal", "--wait", "--title", "--"},
    {"konsole", nullptr, nullptr, "-e"},
    {"xfce4-terminal", "--disable-server", "-T", "-x"},
    {"mate-terminal", "--disable-factory", "-t", "-x"},
    {"lxterminal", nullptr, "-t", "-e"},
    {"alacritty", nullptr, "-T", "-e"},
    {"kitty", nullptr, "-T", ""},
    {"foot", nullptr, "-T", ""},
    {"xterm", nullptr, "-T", "-e"},
};

static const TerminalForm& terminal_form(const std::string& program) {
    const std::string base = program.substr(program.rfind('/') + 1);
    for (const TerminalForm& t : kTerminals)
        if (base == t.name) return t;
    return kGenericTerminal;
}

static bool executable_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The file a terminal's name stands for: a name with "/" as it is, a bare name from PATH (an
// empty PATH entry is skipped: the working directory holds downloads). "" when there is none.
static std::string find_terminal(const std::string& name) {
    if (name.find('/') != std::string::npos) return executable_file(name) ? name : "";
    const std::string path = env_get("PATH");
    for (size_t from = 0; from <= path.size();) {
        size_t end = path.find(':', from);
        if (end == std::string::npos) end = path.size();
        const std::string dir = path.substr(from, end - from);
        if (!dir.empty() && executable_file(dir + "/" + name)) return dir + "/" + name;
        from = end + 1;
    }
    return "";
}

// The terminal's words (its file first), its options, then the command.
static std::vector<std::string> terminal_command(std::vector<std::string> words,
                                                 const std::string& file, const char* title,
                                                 const std::vector<std::string>& command) {
    const TerminalForm& form = terminal_form(words[0]);
    words[0] = file;
    if (form.own_process) words.push_back(form.own_process);
    if (form.title && title && *title) {
        words.push_back(form.title);
        words.push_back(title);
    }
    if (*form.run) words.push_back(form.run);
    words.insert(words.end(), command.begin(), command.end());
    return words;
}

static void report_not_started(const char* executable, const char* why) {
    std::string text = std::string("can't start ") + (executable ? executable : "");
    if (why) text += why;
    error_box(text.c_str());
}

int start_program_in_terminal(const char* executable, const char* parameters, const char* title,
                              bool wait) {
    std::vector<std::string> command = split_words(executable);
    if (command.empty()) return 0;
    if (parameters && *parameters) command.push_back(parameters);

    const std::string chosen = env_get("QNT_TERMINAL");
    const bool display = !env_get("DISPLAY").empty() || !env_get("WAYLAND_DISPLAY").empty();
    if (chosen == "none" || !display) {
        if (spawn_words(command, wait)) return 1;
        report_not_started(executable, nullptr);
        return 0;
    }
    std::vector<std::vector<std::string>> candidates;
    for (const char* variable : {"QNT_TERMINAL", "TERMINAL"}) {
        std::vector<std::string> words = split_words(env_get(variable).c_str());
        if (!words.empty()) candidates.push_back(words);
    }
    for (const TerminalForm& t : kTerminals) candidates.push_back({t.name});
    for (const auto& words : candidates) {
        const std::string file = find_terminal(words[0]);
        if (file.empty()) continue;
        if (spawn_words(terminal_command(words, file, title, command), wait)) return 1;
    }
    report_not_started(executable, ": no terminal program found (set QNT_TERMINAL)");
    return 0;
}

void program_reset() {
    g_program = ProgramHooks{};
}
