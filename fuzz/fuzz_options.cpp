// Fuzz target for options files: any byte string written to a file and loaded must leave the
// settings either untouched or equal to the file's first record, with every text terminated.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ui_script.h"
#include "screen/capture.h"
#include "settings/options.h"
#include "settings/settings.h"

namespace {

char g_path[4096];

void remove_scratch() {
    unlink(g_path);
}

// One scratch file for the whole run, removed at exit.
const char* scratch_path() {
    if (!g_path[0]) {
        const char* tmp = std::getenv("TMPDIR");
        std::snprintf(g_path, sizeof g_path, "%s/qnt-fuzz-opts-XXXXXX", tmp && *tmp ? tmp : "/tmp");
        const int fd = mkstemp(g_path);
        if (fd < 0) std::abort();
        close(fd);
        std::atexit(remove_scratch);
    }
    return g_path;
}

bool write_all(const char* path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!write_all(scratch_path(), data, size)) std::abort();
    ui_script_reset();
    static bool ready = false;
    if (!ready) {
        const char* argv[] = {"qnt"};
        set_defaults(1, argv);
        ready = true;
    }
    settings = default_settings;
    const Settings before = settings;

    const int rc = load_options(scratch_path());

    if (rc == 1) {
        if (std::memcmp(&settings, &before, sizeof before) != 0) std::abort();
        if (options_file[0]) std::abort();
        return 0;
    }
    if (rc != 0 || size < sizeof(Settings)) std::abort();
    Settings want;
    std::memcpy(&want, data, sizeof want);
    settings_terminate_texts(&want);
    if (static_cast<long long>(capture_used()) > static_cast<long long>(want.capture_kb) * 1024)
        want.capture_kb = before.capture_kb;
    if (std::memcmp(&settings, &want, sizeof want) != 0) std::abort();
    for (const char* text : {settings.log_name, settings.modem_init, settings.editor,
                             settings.macros[19], settings.unit_cost})
        if (std::strlen(text) >= 260) std::abort();
    return 0;
}
