// The transfer file routines: each file operation of a protocol, mirrored as one element into
// every attached program's queue, and the start of an attached program by the file's extension.
#include "extensions/tap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "extensions/queue.h"
#include "include/tap_queue.h"
#include "platform/clock.h"
#include "platform/program.h"
#include "platform/ui.h"
#include "settings/settings.h"

struct TapFile {
    FILE* fp;
    bool error;  // a read or write failed
};

namespace {

// The open queues of the current transfer file.
struct TapQueues {
    int fd[kTapQueueCount];
    int owner[kTapQueueCount];
    int count;
};

TapQueues g_queues = {};

void close_queues() {
    for (int i = 0; i < g_queues.count; i++) close(g_queues.fd[i]);
    g_queues.count = 0;
}

void connect_all() {
    for (int i = 0; i < kTapQueueCount; i++) {
        int owner = 0;
        const int fd = queue_connect(static_cast<char>(kTapFirstLetter + i), &owner);
        if (fd < 0) continue;
        g_queues.fd[g_queues.count] = fd;
        g_queues.owner[g_queues.count] = owner;
        g_queues.count++;
    }
}

// The extension of the file's own name, upper-cased, when it can be part of a program name
// (letters, digits, "_" and "-"); "" otherwise. A name from the far side must not be able to
// reach another directory or add arguments through it.
std::string program_extension(const char* name) {
    const char* base = std::strrchr(name, '/');
    base = base ? base + 1 : name;
    const char* dot = std::strrchr(base, '.');
    if (!dot) return "";
    std::string ext;
    for (const char* p = dot + 1; *p; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!std::isalnum(c) && c != '_' && c != '-') return "";
        ext += static_cast<char>(std::toupper(c));
    }
    return ext.size() <= 32 ? ext : "";
}

bool has_dot(const char* name) {
    const char* base = std::strrchr(name, '/');
    return std::strchr(base ? base + 1 : name, '.') != nullptr;
}

// No program is listening: start the one for the extension, else TAP_ALL, and give it half a
// second to create its queue.
void start_attached(const char* name) {
    if (!has_dot(name)) return;
    const std::string ext = program_extension(name);
    bool started = false;
    if (!ext.empty()) {
        const std::string exe = "TAP_" + ext;
        started = start_program(exe.c_str(), nullptr, exe.c_str(), false) != 0;
    }
    if (!started) started = start_program("TAP_ALL", nullptr, "TAP_ALL", false) != 0;
    if (!started) return;
    for (int tries = 0; tries < 10; tries++) {
        int owner = 0;
        const int fd = queue_connect(kTapFirstLetter, &owner);
        if (fd >= 0) {
            g_queues.fd[0] = fd;
            g_queues.owner[0] = owner;
            g_queues.count = 1;
            return;
        }
        if (ui().pump) ui().pump();
        clock_sleep_ms(50);
    }
}

void send_all(int32_t code, int32_t length, const void* data, size_t n) {
    for (int i = 0; i < g_queues.count; i++) queue_send(g_queues.fd[i], code, length, data, n);
}

void send_greeting() {
    TapGreeting g;
    std::memset(&g, 0, sizeof g);
    g.window = static_cast<int32_t>(getpid());
    std::snprintf(g.product, sizeof g.product, "%s", kTapProduct);
    std::snprintf(g.version, sizeof g.version, "%s", kTapVersion);
    send_all(kTapGreeting, sizeof g, &g, sizeof g);
}

// The existing content of a file opened for appending, as one write element per queue, read
// from the descriptor that was opened (not the name again, which may point elsewhere by now).
void send_existing(int fd) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= INT32_MAX) {
        const size_t n = static_cast<size_t>(st.st_size);
        for (int i = 0; i < g_queues.count; i++) queue_send_file(g_queues.fd[i], kTapWrite, fd, n);
    }
}

// Data elements: the length word holds the byte count, which must fit it.
void send_data(int32_t code, const void* data, size_t n) {
    if (g_queues.count == 0 || n > INT32_MAX) return;
    send_all(code, static_cast<int32_t>(n), data, n);
}

}  // namespace

namespace {

// A descriptor for writing or appending: regular files and character devices only (a FIFO
// would hang, a directory cannot be written). The final name is never followed: a link there
// is replaced when overwriting and refused otherwise. -1 on refusal.
int open_for_writing(const char* name, bool append, bool exclusive) {
    // O_NONBLOCK until the type is known, so that a FIFO in the way cannot hold the open.
    int flags = O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    flags |= append ? O_RDWR | O_APPEND : O_WRONLY;  // appending reads the present content
    if (exclusive) flags |= O_EXCL;
    int fd = ::open(name, flags, 0644);
    if (fd < 0 && errno == ELOOP && !append && !exclusive) {
        // Overwriting a link replaces the link itself; whatever it points to stays as it is.
        // Created exclusively, so a link planted again meanwhile is refused.
        if (::unlink(name) != 0) return -1;
        fd = ::open(name, flags | O_EXCL, 0644);
    }
    if (fd < 0) return -1;
    struct stat st;
    const bool usable = fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISCHR(st.st_mode));
    if (!usable || (S_ISREG(st.st_mode) && !append && ftruncate(fd, 0) != 0) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

TapFile* tap_open(const char* name, const char* mode) {
    if (!name || !mode || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) return nullptr;
    const bool exclusive = std::strchr(mode, 'x') != nullptr;
    FILE* fp = nullptr;
    int fd = -1;
    if (mode[0] == 'r') {
        // The descriptor is not handed on to attached programs started below.
        fp = std::fopen(name, "rbe");
    } else {
        fd = open_for_writing(name, mode[0] == 'a', exclusive);
        if (fd >= 0) {
            fp = fdopen(fd, mode[0] == 'a' ? "ab" : "wb");
            if (!fp) ::close(fd);
        }
    }
    if (!fp) return nullptr;
    auto* file = new TapFile{fp, false};
    close_queues();
    connect_all();
    if (g_queues.count == 0 && settings.start_taps) start_attached(name);
    if (g_queues.count == 0) return file;
    send_greeting();
    send_data(mode[0] == 'r' ? kTapOpenRead : kTapOpenWrite, name, std::strlen(name) + 1);
    if (mode[0] == 'a') send_existing(fileno(fp));
    return file;
}

size_t tap_write(const void* data, size_t size, size_t count, TapFile* file) {
    if (!file || !data || size == 0 || count == 0) return 0;
    if (count > SIZE_MAX / size) {
        file->error = true;
        return 0;
    }
    send_data(kTapWrite, data, size * count);
    const size_t written = std::fwrite(data, size, count, file->fp);
    if (written < count) file->error = true;
    return written;
}

size_t tap_read(void* data, size_t size, size_t count, TapFile* file) {
    if (!file || !data || size == 0 || count == 0) return 0;
    const size_t got = std::fread(data, size, count, file->fp);
    if (got < count && std::ferror(file->fp)) file->error = true;
    send_data(kTapRead, data, size * got);
    return got;
}

int tap_getc(TapFile* file) {
    if (!file) return EOF;
    const int c = std::fgetc(file->fp);
    if (c == EOF) {
        if (std::ferror(file->fp)) file->error = true;
        return EOF;  // no byte was read, so nothing is sent
    }
    const uint8_t b = static_cast<uint8_t>(c);
    send_data(kTapGetc, &b, 1);
    return c;
}

int tap_seek(TapFile* file, long offset, int origin) {
    if (!file || std::fseek(file->fp, offset, origin) != 0) return -1;
    // The length word holds the position reached, whatever the origin was.
    const long at = std::ftell(file->fp);
    if (g_queues.count && at >= 0 && at <= INT32_MAX)
        send_all(kTapSeek, static_cast<int32_t>(at), nullptr, 0);
    return 0;
}

long tap_tell(TapFile* file) {
    return file ? std::ftell(file->fp) : -1;
}

int tap_close(TapFile* file) {
    if (!file) return -1;
    send_all(kTapClose, 0, nullptr, 0);
    close_queues();
    const bool flushed = std::fclose(file->fp) == 0;
    const bool failed = file->error || !flushed;
    delete file;
    return failed ? -1 : 0;
}

bool tap_error(TapFile* file) {
    return !file || file->error || std::ferror(file->fp);
}

void tap_reset() {
    close_queues();
}
