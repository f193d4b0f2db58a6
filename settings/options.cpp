// Saving and loading options files, the checks on a file's header, and the current options
// file name with the settings_dirty rules of start-up and program end.
#include "settings/options.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/prompts.h"
#include "resources/strings.h"
#include "settings/settings.h"

namespace {

constexpr const char* kStartupFile = "OPTIONS/STANDARD";

void set_options_file(const std::string& name) {
    SETTINGS_SET_TEXT(options_file, name.c_str());
}

// "" when a record read from a file (got bytes of it) can be taken, else why not.
std::string refusal(const Settings& s, long got) {
    if (got != static_cast<long>(sizeof s)) return "shorter than an options file";
    if (std::memcmp(s.magic, "QNT ", 4) != 0) return "not an options file";
    if (std::memcmp(s.version, "0.96", 4) < 0) return "an options file of a version before 0.96";
    return "";
}

bool acceptable(const Settings& s, long got) {
    return refusal(s, got).empty();
}

// A field of the live record given a value for this run: where it lies, what it held before
// and what it was given.
struct Override {
    size_t offset;
    std::string before;
    std::string given;
};
std::vector<Override> g_overrides;

char* settings_byte(size_t offset) {
    return reinterpret_cast<char*>(&settings) + offset;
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
            options_forget_overrides();  // what was saved is what the user has chosen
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
            options_forget_overrides();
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
    if (!settings_dirty || !settings.save_on_exit || !options_file[0]) return;
    // The values given for this run go into the file as the file had them.
    const Settings live = settings;
    for (const Override& o : g_overrides)
        if (std::memcmp(settings_byte(o.offset), o.given.data(), o.given.size()) == 0)
            std::memcpy(settings_byte(o.offset), o.before.data(), o.before.size());
    save_options(options_file);
    settings = live;
}

std::string options_file_refusal(const char* path, Settings* record) {
    const int h = path && *path ? file_open(path, 3) : 0;
    if (!h) return "cannot be opened";
    Settings scratch{};
    const long got = file_read(h, &scratch, sizeof scratch);
    file_close(h);
    std::string why = refusal(scratch, got);
    if (why.empty() && record) *record = scratch;
    return why;
}

int options_startup_emulation(const char* path) {
    Settings file{};
    if (options_file_refusal(path && *path ? path : kStartupFile, &file).empty())
        return file.emulation;
    return default_settings.emulation;
}

void options_override(void* field, size_t size, const void* value) {
    const size_t offset = static_cast<size_t>(static_cast<char*>(field) - settings_byte(0));
    if (offset >= sizeof settings || size > sizeof settings - offset) return;
    const char* bytes = static_cast<const char*>(value);
    bool known = false;
    for (Override& o : g_overrides)
        if (o.offset == offset) {
            o.given.assign(bytes, size);  // the first value before stays the file's
            known = true;
        }
    if (!known)
        g_overrides.push_back(
            {offset, std::string(settings_byte(offset), size), std::string(bytes, size)});
    std::memcpy(field, value, size);
}

void options_forget_overrides() {
    g_overrides.clear();
}
