// taplisten: an attached program that only listens. It creates a transfer queue and prints
// every element the terminal sends, for tests and for people writing attached programs.
//
// Usage: taplisten [options]
//   -q LETTER     the queue letter A..J (default: the first one free)
//   -o FILE       also append the bytes of every write element (code 3) to FILE
//   --once        end after the first connection (one transfer file) has closed
// The first line on standard output is "queue L PATH". Then one line per element:
//   8 greeting pid=N product="..." version="..."
//   0 open-read "NAME"      1 open-write "NAME"
//   3 write N bytes         4 read N bytes         5 getc 0xHH
//   6 seek N                7 close                C other length N (N bytes)
// and "end of connection" when the terminal closes the file. SIGINT and SIGTERM remove the
// queue and end the program.
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "extensions/queue.h"
#include "include/tap_queue.h"

namespace {

char g_path[256];

void on_signal(int) {
    if (g_path[0]) unlink(g_path);
    _exit(0);
}

std::string text_of(const std::vector<uint8_t>& data) {
    std::string t(data.begin(), data.end());
    const size_t nul = t.find('\0');
    return nul == std::string::npos ? t : t.substr(0, nul);
}

void print_element(const QueueElement& e, const std::vector<uint8_t>& data, FILE* out) {
    switch (e.code) {
        case kTapGreeting: {
            TapGreeting g;
            std::memset(&g, 0, sizeof g);
            std::memcpy(&g, data.data(), data.size() < sizeof g ? data.size() : sizeof g);
            g.product[sizeof g.product - 1] = '\0';
            g.version[sizeof g.version - 1] = '\0';
            std::printf("8 greeting pid=%d product=\"%s\" version=\"%s\"\n", g.window, g.product,
                        g.version);
            break;
        }
        case kTapOpenRead:
        case kTapOpenWrite:
            std::printf("%d %s \"%s\"\n", e.code,
                        e.code == kTapOpenRead ? "open-read" : "open-write", text_of(data).c_str());
            break;
        case kTapWrite:
            std::printf("3 write %zu bytes\n", data.size());
            if (out) std::fwrite(data.data(), 1, data.size(), out);
            break;
        case kTapRead:
            std::printf("4 read %zu bytes\n", data.size());
            break;
        case kTapGetc:
            std::printf("5 getc 0x%02X\n", data.empty() ? 0 : data[0]);
            break;
        case kTapSeek:
            std::printf("6 seek %d\n", e.length);
            break;
        case kTapClose:
            std::printf("7 close\n");
            break;
        default:
            std::printf("%d other length %d (%zu bytes)\n", e.code, e.length, data.size());
            break;
    }
    std::fflush(stdout);
    if (out) std::fflush(out);
}

int usage() {
    std::fprintf(stderr, "usage: taplisten [-q LETTER] [-o FILE] [--once]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    char letter = 0;
    const char* out_name = nullptr;
    bool once = false;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "-q" && i + 1 < argc && std::strlen(argv[i + 1]) == 1) {
            letter = static_cast<char>(std::toupper(static_cast<unsigned char>(argv[++i][0])));
        } else if (a == "-o" && i + 1 < argc) {
            out_name = argv[++i];
        } else if (a == "--once") {
            once = true;
        } else {
            return usage();
        }
    }
    const int listener = letter ? queue_create(letter) : queue_create_first(&letter);
    if (listener < 0) {
        std::fprintf(stderr, "taplisten: no queue %c can be created\n", letter ? letter : '*');
        return 1;
    }
    std::snprintf(g_path, sizeof g_path, "%s", queue_path(letter).c_str());
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    FILE* out = out_name ? std::fopen(out_name, "ab") : nullptr;
    if (out_name && !out) {
        std::fprintf(stderr, "taplisten: cannot open %s\n", out_name);
        queue_remove(letter, listener);
        return 1;
    }
    std::printf("queue %c %s\n", letter, g_path);
    std::fflush(stdout);
    for (;;) {
        const int conn = queue_accept(listener);
        if (conn < 0) break;
        QueueElement e;
        std::vector<uint8_t> data;
        while (queue_receive(conn, &e) == 1) {
            queue_take_data(&e, &data);
            print_element(e, data, out);
        }
        close(conn);
        std::printf("end of connection\n");
        std::fflush(stdout);
        if (once) break;
    }
    if (out) std::fclose(out);
    queue_remove(letter, listener);
    return 0;
}
