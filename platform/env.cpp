// Environment lookups and the program's data and configuration directories (XDG layout).
#include "platform/env.h"

#include <sys/stat.h>

#include <cstdlib>

// Picks directory paths from environment variables and creates the data tree on disk. An unset
// variable and an empty one both read as "", so either falls through to the next choice.
std::string env_get(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

static std::string home_dir() {
    std::string home = env_get("HOME");
    return home.empty() ? "/tmp" : home;
}

std::string env_data_dir() {
    std::string dir = env_get("QNT_HOME");
    if (!dir.empty()) return dir;
    dir = env_get("XDG_DATA_HOME");
    if (!dir.empty()) return dir + "/qnt";
    return home_dir() + "/.local/share/qnt";
}

std::string env_config_dir() {
    const std::string dir = env_get("XDG_CONFIG_HOME");
    if (!dir.empty()) return dir + "/qnt";
    return home_dir() + "/.config/qnt";
}

static bool make_dirs(const std::string& path) {
    for (size_t pos = 1; pos <= path.size(); pos++) {
        // Stops at each slash and once at the end, so "/a/b" makes "/a" and then "/a/b"; starting
        // at 1 skips the root.
        if (pos < path.size() && path[pos] != '/') continue;
        const std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), 0755) != 0) {
            struct stat st;
            // mkdir also fails on a directory that already exists, so the failure counts only when
            // no directory stands there.
            if (stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        }
    }
    return true;
}

bool env_prepare_data_dir(const std::string& dir) {
    if (!make_dirs(dir)) return false;
    for (const char* sub : {"OPTIONS", "SCRIPT", "LOG", "DOWNLOAD", "UPLOAD"})
        if (!make_dirs(dir + "/" + sub)) return false;
    return true;
}
