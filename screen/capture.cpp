// The capture buffer with its byte rules, trimming, resizing, load, save, print and edit, and
// the log file with its dated name, open and close, renames, connect headings and the writes a
// poll event gathers into one.
#include "screen/capture.h"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/program.h"
#include "platform/prompts.h"
#include "platform/upcalls.h"
#include "platform/worker.h"
#include "resources/control_chars.h"
#include "resources/strings.h"
#include "settings/profile_settings.h"
#include "settings/settings.h"

extern char** environ;

CaptureBuffer capture;

constexpr size_t kMinimumCapture = 2048;
constexpr size_t kLogNameMax = 259;

static std::mutex g_mutex;  // exists before the first append, lives to the end of the run
static std::atomic<bool> g_browse_open{false};
// Where the log stands in its line, for the time stamps: a line ends with LF; a CR ends it only
// when something other than CR or LF follows (CR LF and CR CR LF end one line, a CR alone
// returns over the same line as a new one).
enum class LogLine { kStart, kInLine, kAfterCr };

// What the capture and the log keep between calls; the buffer itself is `capture`.
struct CaptureState {
    void* (*alloc)(size_t) = nullptr;  // the buffer's allocator, replaced by tests
    void (*exit)(int) = nullptr;       // the end of the program when no buffer can be had
    char log_name[kLogNameMax + 1] = {};
    bool log_name_is_path = false;       // the name is a whole path, used as it is
    LogLine log_line = LogLine::kStart;  // where the log's last byte left its line
    int log_handle = 0;
    std::string log_path;  // of the open log, for the message when a write fails
    void (*capture_observer)(const char*, int) = nullptr;
    std::string log_pending;  // the log's bytes gathered under a hold
    int log_holds = 0;
};
static CaptureState g_cap{};

constexpr int kLogFailedInfoCode = 0xA0;  // 10 s: the user may be looking elsewhere

std::mutex& capture_mutex() {
    return g_mutex;
}

void capture_set_browse_open(bool open) {
    g_browse_open = open;
}

size_t capture_used() {
    return capture.start ? static_cast<size_t>(capture.write_pos - capture.start) : 0;
}

std::string_view capture_text() {
    return std::string_view(capture.start, capture_used());
}

static char* buffer_alloc(size_t n) {
    return static_cast<char*>(g_cap.alloc ? g_cap.alloc(n) : std::malloc(n));
}

static void buffer_free() {
    std::free(capture.start);
    capture.start = nullptr;
    capture.write_pos = nullptr;
    capture.capacity = 0;
    capture.line_column = 0;
}

// Called with the lock held and the buffer full: the oldest quarter goes.
static void drop_quarter() {
    CaptureBuffer& c = capture;
    const size_t n = c.capacity / 4;
    info_line("Capture full, 25% deleted");
    std::memmove(c.start, c.start + n, c.capacity - n);
    c.write_pos -= n;
    worker_request(kRequestDropped, static_cast<int>(n), 0);
}

// Writes the bytes to the open log; 0 when all went out, else the system's reason.
static int log_write(const unsigned char* p, int length) {
    long done = file_write(g_cap.log_handle, p, length);
    if (done == length) return 0;
    // A short write carries no reason; writing the rest names it (disk full, file too large).
    errno = 0;
    done += file_write(g_cap.log_handle, p + done, length - done);
    if (done == length) return 0;
    return errno ? errno : EIO;
}

// A log that cannot take the bytes is closed for good, so it fails once and says so once; the
// log is then off (log_open 0) as the status line and the Logfile menu show it.
static void log_write_failed(int reason) {
    file_close(g_cap.log_handle);
    g_cap.log_handle = 0;
    settings_set_log_open(0);
    const std::string text = std::string(load_string(kStrCaptureClosed)) + ": can't write " +
                             g_cap.log_path + " (" + std::strerror(reason) +
                             ")";  // "Capture now closed"
    info_line_failure(text.c_str(), kLogFailedInfoCode);
    shell_update_status();
}

// While a hold is open the log's bytes gather in log_pending and go out in large writes; otherwise
// every append writes through. The order of the file is the order of the appends either way.
constexpr size_t kLogBatch = 64 * 1024;

static void log_flush() {
    if (g_cap.log_pending.empty()) return;
    if (g_cap.log_handle) {
        const int n = static_cast<int>(g_cap.log_pending.size());
        if (const int reason =
                log_write(reinterpret_cast<const unsigned char*>(g_cap.log_pending.data()), n))
            log_write_failed(reason);
    }
    g_cap.log_pending.clear();
}

void capture_log_hold() {
    g_cap.log_holds++;
}

void capture_log_release() {
    if (g_cap.log_holds > 0 && --g_cap.log_holds == 0) log_flush();
}

void capture_log_flush() {
    log_flush();
}

void term_capture(const void* text, int length) {
    if (!text || length <= 0) return;
    if (g_cap.capture_observer) g_cap.capture_observer(static_cast<const char*>(text), length);
    capture_append(text, length);
}

void output_set_capture_observer(void (*observer)(const char*, int)) {
    g_cap.capture_observer = observer;
}

// Bytes to the open log as they are, or gathered under a hold.
static void log_put(const unsigned char* p, int length) {
    if (g_cap.log_holds > 0) {
        g_cap.log_pending.append(reinterpret_cast<const char*>(p), static_cast<size_t>(length));
        if (g_cap.log_pending.size() >= kLogBatch) log_flush();
    } else if (const int reason = log_write(p, length)) {
        log_write_failed(reason);
    }
}

static LogLine line_after(unsigned char b) {
    return b == LF ? LogLine::kStart : b == CR ? LogLine::kAfterCr : LogLine::kInLine;
}

// The bytes with the local time before the first byte of every line, all stamped with this
// call's time: the line's first byte has just arrived. The line state is kept also without
// stamps, so that switching them on in the middle of a line stamps from the next line on.
static std::string log_stamped(const unsigned char* p, int length, bool stamps) {
    std::string out;
    if (!stamps) {
        // Where a line stands after the bytes depends on the last of them alone.
        g_cap.log_line = line_after(p[length - 1]);
        return out;
    }
    char stamp[64] = "";
    for (int i = 0; i < length; i++) {
        const unsigned char b = p[i];
        const bool starts = g_cap.log_line == LogLine::kStart ||
                            (g_cap.log_line == LogLine::kAfterCr && b != CR && b != LF);
        if (starts) {
            if (!stamp[0]) clock_format_ms(clock_now_ms(), stamp);
            out += stamp;
            out += ' ';
        }
        out += static_cast<char>(b);
        g_cap.log_line = line_after(b);
    }
    return out;
}

void capture_append(const void* text, int length) {
    if (!text || length <= 0) return;
    const auto* p = static_cast<const unsigned char*>(text);
    if (g_cap.log_handle) {
        const bool stamps = profile_settings.log_times != 0;
        const std::string stamped = log_stamped(p, length, stamps);
        if (stamps)
            log_put(reinterpret_cast<const unsigned char*>(stamped.data()),
                    static_cast<int>(stamped.size()));
        else
            log_put(p, length);
    }

    bool line_ended = false;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        CaptureBuffer& c = capture;
        for (int i = 0; i < length && c.capacity > 0;) {
            if (c.write_pos == c.start + c.capacity) {
                drop_quarter();
                continue;
            }
            const unsigned char b = p[i++];
            switch (b) {
                case BS:
                    if (c.line_column > 0) {
                        c.line_column--;
                        if (c.write_pos > c.start) c.write_pos--;
                    }
                    break;
                case LF:
                case FF:
                case CR:
                    c.line_column = 0;
                    *c.write_pos++ = static_cast<char>(b);
                    line_ended = true;
                    break;
                case TAB:
                case ESC:
                    *c.write_pos++ = static_cast<char>(b);
                    break;
                default:
                    if (b >= 0x20) {
                        *c.write_pos++ = static_cast<char>(b);
                        c.line_column++;
                    }
                    break;
            }
        }
    }
    if (line_ended && g_browse_open) worker_request(kRequestNewLine, 0, 0);
}

void capture_resize() {
    // Below 2 K the buffer would have no room to trim and capturing would stall.
    if (settings.capture_kb < 2) settings_set_capture_kb(2);
    const size_t wanted = static_cast<size_t>(settings.capture_kb) * 1024;
    if (wanted == capture.capacity) return;

    const size_t used = capture_used();
    bool kept_old = false;
    bool fatal = false;
    {
        // The browse thread reads under this lock; it must never see a freed buffer.
        std::lock_guard<std::mutex> lock(g_mutex);
        if (used > 0 && used < wanted) {
            char* b = buffer_alloc(wanted);
            if (b) {
                std::memcpy(b, capture.start, used);
                std::free(capture.start);
                capture.start = b;
                capture.capacity = wanted;
                capture.write_pos = b + used;
            } else {
                kept_old = true;
            }
        } else {
            buffer_free();
            char* b = nullptr;
            size_t size = wanted;
            while (size >= kMinimumCapture && !(b = buffer_alloc(size))) size /= 2;
            if (b) {
                capture.start = b;
                capture.write_pos = b;
                capture.capacity = size;
            } else {
                fatal = true;
            }
        }
    }
    if (fatal) {
        error_box("Not enough memory (6)");
        if (g_cap.exit)
            g_cap.exit(99);
        else
            std::exit(99);
        return;
    }
    if (kept_old) info_line("Capture not empty, size unchanged");
    if (!kept_old && capture.capacity < wanted) info_line("Not enough memory, resizing capture");
    settings_set_capture_kb(static_cast<int32_t>(capture.capacity / 1024));
    worker_request(kRequestDropped, 0, 0);
}

void capture_clear() {
    worker_request(kWorkerStop, 0, 0);
    std::lock_guard<std::mutex> lock(g_mutex);
    capture.write_pos = capture.start;
    capture.line_column = 0;
}

bool capture_load(const char* file) {
    if (!file) file = select_file(load_string(kStrLoadCapture), settings.log_dir);
    if (!file || !*file) return false;
    const int h = file_open(file, 3);
    if (!h) {
        info_line("Can't open file");
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const size_t room = capture.capacity - capture_used();
        if (room > 1) {
            const long got = file_read(h, capture.write_pos, static_cast<long>(room - 1));
            if (got > 0) capture.write_pos += got;
        }
    }
    file_close(h);
    return true;
}

// The print spooler reads the text on its standard input; a socket rather than a pipe lets a
// spooler that quits early cost a failed send instead of SIGPIPE.
static int print_text(const char* text, size_t n) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sv[1], 0);
    char lp[] = "lp";
    char* argv[] = {lp, nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "lp", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(sv[1]);
    if (rc != 0) {
        close(sv[0]);
        return 1;
    }
    bool sent = true;
    for (size_t done = 0; done < n;) {
        const ssize_t put = send(sv[0], text + done, n - done, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            sent = false;
            break;
        }
        done += static_cast<size_t>(put);
    }
    close(sv[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return sent && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

int capture_save(const char* file) {
    if (!file || !*file) return 1;
    const size_t n = capture_used();
    if (std::strcmp(file, "PRN") == 0) return print_text(capture.start, n);
    const int h = file_open(file, 2);
    if (!h) return 1;
    const long put = n ? file_write(h, capture.start, static_cast<long>(n)) : 0;
    file_close(h);
    return put == static_cast<long>(n) ? 0 : 1;
}

void capture_edit() {
    log_flush();  // the editor runs for as long as the user likes
    std::string dir = env_get("TMPDIR");
    if (dir.empty()) dir = "/tmp";
    std::string path = dir + "/qnt-capture-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) return;
    close(fd);
    if (capture_save(path.c_str()) == 0 &&
        start_program_in_terminal(settings.editor, path.c_str(), load_string(kStrEditorTitle),
                                  true)) {
        capture_clear();
        capture_load(path.c_str());
    }
    unlink(path.c_str());
}

// Log file --------------------------------------------------------------------------------

struct NameCode {
    char code;
    int (*value)(const std::tm& t);
};

static const NameCode kNameCodes[] = {
    {'D', [](const std::tm& t) { return t.tm_mday; }},
    {'M', [](const std::tm& t) { return t.tm_mon + 1; }},
    {'Y', [](const std::tm& t) { return t.tm_year; }},
    {'H', [](const std::tm& t) { return t.tm_hour; }},
    {'I', [](const std::tm& t) { return t.tm_min; }},
};

std::string log_expand_name(const char* pattern) {
    const std::tm now = clock_local();
    std::string out;
    for (const char* p = pattern ? pattern : ""; *p; p++) {
        if (*p != '&' || !p[1]) {
            out += *p;
            continue;
        }
        const char code = static_cast<char>(std::toupper(static_cast<unsigned char>(p[1])));
        p++;
        if (code == '&') {
            out += '&';
            continue;
        }
        const NameCode* found = nullptr;
        for (const NameCode& c : kNameCodes)
            if (c.code == code) found = &c;
        if (!found) {
            out += '&';
            out += *p;
            continue;
        }
        char num[16];
        std::snprintf(num, sizeof num, "%02d", found->value(now));
        out += num;
    }
    return out;
}

void log_file(bool open) {
    if (open) {
        // An open log is already the file of the current name; opening it again would be
        // refused by its own lock and lose the handle.
        if (!g_cap.log_handle) {
            // An empty directory means the data directory itself, never the root.
            const std::string dir = settings.log_dir;
            const std::string path =
                g_cap.log_name_is_path
                    ? std::string(g_cap.log_name)
                    : (dir.empty() ? std::string() : dir + "/") + log_expand_name(g_cap.log_name);
            g_cap.log_handle = file_open(path.c_str(), settings.log_append ? 4 : 2);
            g_cap.log_path = path;
            g_cap.log_line = LogLine::kStart;
        }
    } else if (g_cap.log_handle) {
        log_flush();
        file_close(g_cap.log_handle);
        g_cap.log_handle = 0;
    }
    shell_update_status();
}

static void take_log_name(const char* name, bool open, bool is_path = false) {
    char cut[kLogNameMax + 1];
    std::snprintf(cut, sizeof cut, "%s", name ? name : "");
    if (std::strcmp(cut, g_cap.log_name) == 0 && is_path == g_cap.log_name_is_path) return;
    log_file(false);
    std::memcpy(g_cap.log_name, cut, sizeof cut);
    g_cap.log_name_is_path = is_path;
    if (open) log_file(true);
}

void set_log_name(const char* name) {
    take_log_name(name, true);
}

void set_log_path(const char* path) {
    take_log_name(path, true, true);
}

void log_startup() {
    const bool open = settings.log_open != 0;
    take_log_name("STANDARD.LOG", open);
    take_log_name(settings.log_name, open);
}

void log_toggle() {
    settings_set_log_open(settings.log_open ? 0 : 2);
    const bool open = settings.log_open == 2;
    info_line(load_string(open ? kStrCaptureOpen : kStrCaptureClosed));
    log_file(open);
    settings_dirty = 1;
}

bool log_is_open() {
    return g_cap.log_handle != 0;
}

const char* log_current_name() {
    return g_cap.log_name;
}

static std::string time_line(const std::tm& t) {
    char line[64];
    std::snprintf(line, sizeof line, "*** time %02d:%02d:%02d\r\n", t.tm_hour, t.tm_min, t.tm_sec);
    return line;
}

void capture_heading_connect(const char* entry_name) {
    if (!settings.log_headings) return;
    const std::tm t = clock_local();
    std::string text = "\r\n***\r\n*** CONNECT TO ";
    text += entry_name ? entry_name : "???";
    text += "\r\n";
    char date[64];
    std::snprintf(date, sizeof date, "*** date %02d.%02d.%02d\r\n", t.tm_mday, t.tm_mon + 1,
                  t.tm_year + 1900);
    text += date;
    text += time_line(t);
    text += "***\r\n";
    capture_append(text.data(), static_cast<int>(text.size()));
}

void capture_heading_disconnect() {
    if (!settings.log_headings) return;
    const std::tm t = clock_local();
    std::string text = "\r\n***\r\n*** DISCONNECT\r\n";
    text += time_line(t);
    text += "***\r\n";
    capture_append(text.data(), static_cast<int>(text.size()));
}

void capture_shutdown() {
    log_file(false);
    std::lock_guard<std::mutex> lock(g_mutex);
    buffer_free();
}

void capture_set_alloc_hook(void* (*alloc)(size_t)) {
    g_cap.alloc = alloc;
}

void capture_set_exit_hook(void (*exit_hook)(int)) {
    g_cap.exit = exit_hook;
}

void capture_reset() {
    if (g_cap.log_handle) file_close(g_cap.log_handle);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        buffer_free();
    }
    g_cap = CaptureState{};
    g_browse_open = false;
}
