// Saving and loading options files, the checks on a file's header, and the current options
// file name with the settings_dirty rules of start-up and program end.
#include "settings/options.h"

#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/prompts.h"
#include "resources/strings.h"
#include "settings/settings.h"

namespace {

constexpr const char* kStartupFile = "OPTIONS/STANDARD";

void set_options_file(const std::string& name) {
    SETTINGS_SET_TEXT(options_file, name.c_str());
}

bool acceptable(const Settings& s, long got) {
    return got == static_cast<long>(sizeof s) && std::memcmp(s.magic, "QNT ", 4) == 0 &&
           std::memcmp(s.version, "0.96", 4) >= 0;
}

}  // namespace

int save_options(const char* name) {
    // The name may be options_file itself or the dialog's buffer; keep a copy of it.
    const bool given = name != nullptr;
    std::string path = given ? name : "";
    if (!options_file[0]) SETTINGS_SET_TEXT(options_file, settings.options_dir);
    bool have_name = given;
    if (!given) {
        const char* chosen = select_file(load_string(kStrSaveOptions), options_file);
        have_name = chosen != nullptr;
        if (chosen) path = chosen;
    }

    bool written = false;
    if (!path.empty()) {
        const int h = file_open(path.c_str(), 2);
        if (h) {
            settings_stamp_header(&settings);
            file_write(h, &settings, sizeof settings);
            file_close(h);
            set_options_file(path);
            written = true;
        }
    }
    if (!written) options_file[0] = '\0';
    return !written && have_name ? 1 : 0;
}

int load_options(const char* name) {
    return load_options(name, 0);
}

int load_options(const char* name, long long capture_in_use) {
    const int32_t old_capture_kb = settings.capture_kb;
    bool have_name = name != nullptr;
    std::string path = name ? name : "";
    if (!have_name) {
        const char* chosen = select_file(load_string(kStrLoadOptions), settings.options_dir);
        have_name = chosen != nullptr;
        if (chosen) path = chosen;
    }

    bool loaded = false;
    const int h = path.empty() ? 0 : file_open(path.c_str(), 3);
    if (h) {
        Settings scratch{};
        const long got = file_read(h, &scratch, sizeof scratch);
        if (!acceptable(scratch, got)) {
            error_box("Can't use this opts file");
        } else {
            settings = scratch;
            // A file from elsewhere may leave a text without its NUL; readers rely on it.
            settings_terminate_texts(&settings);
            if (capture_in_use > static_cast<long long>(settings.capture_kb) * 1024) {
                settings.capture_kb = old_capture_kb;
                info_line("Capture too small, size unchanged");
            }
            set_options_file(path);
            loaded = true;
        }
        file_close(h);
    }
    if (!loaded) options_file[0] = '\0';
    if (!have_name) return 0;
    return loaded ? 0 : 1;
}

void options_startup_load() {
    if (load_options(kStartupFile) == 1) {
        settings = default_settings;
        settings_dirty = 1;
    }
}

void options_save_at_exit() {
    // Without a current file, the save would take the options directory's name as a file name.
    if (settings_dirty && settings.save_on_exit && options_file[0]) save_options(options_file);
}
