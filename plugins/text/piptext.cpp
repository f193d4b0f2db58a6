// PIPTEXT, the ASCII-upload plug-in: its six entry points, the options block with its profile
// entry, and the send loop that puts a text file on the line one character per pause.
#include "plugins/text/piptext.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "include/pip.h"
#include "platform/profile.h"

namespace {

constexpr const char* kProfileApp = "Quennet PIPs";
constexpr const char* kProfileKey = "Ascii by T.Verholt";
constexpr int kPauseSliceMs = 10;  // longest pause between two looks at the window events

PipTextOptions* options_of(PipModule* module) {
    return static_cast<PipTextOptions*>(module->private_data);
}

// The host's pump; false once the program is ending, when the upload must stop.
bool serve_windows(PipHost* host) {
    return host->pump() == 0;
}

// The pause after a character, serving the program's windows meanwhile; false when the
// program is ending.
bool pause_ms(PipHost* host, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long>(left, kPauseSliceMs)));
        if (!serve_windows(host)) return false;
    }
}

// The file dialog's first name: upload_dir as it is when it is absolute, else below the
// working directory.
std::string initial_name(const PipHost* host) {
    const char* dir = host->upload_dir;
    if (dir[0] == '/' || dir[0] == '\\' || (dir[0] && dir[1] == ':')) return dir;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return dir;
    return std::string(cwd) + "/" + dir;
}

// Text mode: a CR LF pair of the file reads as one LF. -1 at the end.
int read_text_char(FILE* f) {
    const int c = std::fgetc(f);
    if (c != '\r') return c;
    const int next = std::fgetc(f);
    if (next == '\n') return '\n';
    if (next != EOF) std::ungetc(next, f);
    return c;
}

int send_file(PipHost* host, const PipTextOptions& o, const char* file) {
    void* progress = host->anchor ? piptext_progress_open(host->owner, file) : nullptr;
    FILE* f = std::fopen(file, "rb");
    if (!f) {
        if (progress) piptext_progress_close(progress);
        return 1;
    }
    long sent = 0;
    // Ends at the end of the file, when the progress window is closed or cancelled, and when
    // the program is ending.
    for (;;) {
        if (!serve_windows(host)) break;
        const int c = read_text_char(f);
        if (c == EOF) break;
        if (progress && !piptext_progress_alive(progress)) break;
        host->tx_byte(c == '\n' ? '\r' : c);  // each line ends in one CR
        const bool going = o.delay_ms <= 0 || pause_ms(host, o.delay_ms);
        ++sent;
        if (progress) piptext_progress_sent(progress, sent);
        if (o.show_echo) {
            while (host->rx_ready()) {
                const int r = host->rx_byte();
                if (r == 256) break;
                host->put_char(r);
            }
        }
        if (!going) break;
    }
    std::fclose(f);
    if (progress) piptext_progress_close(progress);
    return 0;
}

}  // namespace

PIP_EXPORT int pipIntro(PipHost* host, PipModule* module) {
    if (!pip_version_accepted(host->version)) return 1;
    std::snprintf(module->name, sizeof module->name, "ASCII");
    std::snprintf(module->description, sizeof module->description, "Upload of ASCII files");
    module->caps2 = 1;
    module->caps = 25;  // no button disabled
    module->struct_version = kPipStructVersion;
    return 0;
}

PIP_EXPORT int pipInit(PipHost* host, PipModule* module) {
    if (!pip_version_accepted(host->version)) return 1;
    auto* o = new (std::nothrow) PipTextOptions{20, 1, 0};
    if (!o) return 1;
    PipTextOptions stored{};
    const int n = profile_read(kProfileApp, kProfileKey, &stored, sizeof stored);
    if (n > 0) std::memcpy(o, &stored, std::min<size_t>(static_cast<size_t>(n), sizeof *o));
    module->private_data = o;
    return 0;
}

PIP_EXPORT int pipSetup(PipHost* host, PipModule* module) {
    if (!pip_version_accepted(host->version)) return 1;
    if (!module->private_data || !host->anchor) return 1;
    PipTextOptions edited = *options_of(module);
    if (piptext_options_dialog(host->owner, &edited)) {
        *options_of(module) = edited;
        profile_write(kProfileApp, kProfileKey, &edited, sizeof edited);
    }
    return 0;
}

PIP_EXPORT int pipSend(PipHost* host, PipModule* module, const char* file, int flag) {
    if (!pip_version_accepted(host->version)) return 1;
    if (!module->private_data || flag != 0) return 1;
    std::string chosen;
    if (!file || !file[0]) {
        if (!host->anchor) return 1;
        if (!piptext_choose_file(host->owner, initial_name(host).c_str(), chosen)) return 1;
        file = chosen.c_str();
    }
    return send_file(host, *options_of(module), file);
}

PIP_EXPORT int pipReceive(PipHost* host, PipModule*, const char*, int) {
    if (!pip_version_accepted(host->version)) return 1;
    return 1;  // this plug-in only uploads
}

PIP_EXPORT int pipCleanup(PipHost* host, PipModule* module) {
    if (!pip_version_accepted(host->version)) return 1;
    if (!module->private_data) return 1;
    delete options_of(module);
    module->private_data = nullptr;
    return 0;
}
