// Program starts with posix_spawn: argument words are split here, never by a shell, so names
// from settings or files cannot inject commands. Bare names: working directory, then PATH.
#include "extensions/program.h"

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

extern char** environ;

static void (*g_wait_pump)() = nullptr;
static void (*g_end_notify)(int, int) = nullptr;

void program_set_wait_pump(void (*pump)()) {
    g_wait_pump = pump;
}
void program_set_end_notify(void (*ended)(int, int)) {
    g_end_notify = ended;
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
            if (g_wait_pump) g_wait_pump();
            clock_sleep_ms(20);
        }
        // A program that could not be executed at all exits 127 from the spawn child.
        return WIFEXITED(status) && WEXITSTATUS(status) == 127 ? 0 : 1;
    }
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
        if (g_end_notify) g_end_notify(pid, status);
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

int start_program_in_terminal(const char* executable, const char* parameters, const char* title,
                              bool wait) {
    std::string terminal = env_get("QNT_TERMINAL");
    const bool display = !env_get("DISPLAY").empty() || !env_get("WAYLAND_DISPLAY").empty();
    if (terminal == "none" || !display) return start_program(executable, parameters, title, wait);
    if (terminal.empty()) terminal = "x-terminal-emulator";
    std::vector<std::string> words = split_words(terminal.c_str());
    if (title && *title) {
        words.push_back("-T");
        words.push_back(title);
    }
    words.push_back("-e");
    for (auto& w : split_words(executable)) words.push_back(w);
    if (parameters && *parameters) words.push_back(parameters);
    return spawn_words(words, wait);
}
