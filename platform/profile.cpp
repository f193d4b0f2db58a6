// The user profile file: "[app]" sections of "key=hex" lines, names escaped byte for byte, so
// names with blanks and binary values survive exactly; written whole and renamed into place.
#include "platform/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "platform/env.h"

// Keeps the profile as a list of sections, each holding its key and value pairs in file order.
// Reads and changes alike start from the file: read_all and parse build the list anew, and nothing
// is cached between calls. profile_read searches that list, while profile_write and profile_delete
// hand a change to update, which applies it and writes back what format makes of the list. parse
// merges repeated headers and keys, so the code after it can stop at the first match.
struct ProfileSection {
    std::string app;
    std::vector<std::pair<std::string, std::string>> entries;  // key, value bytes
};

static std::string g_path_override;

std::string profile_path() {
    if (!g_path_override.empty()) return g_path_override;
    return env_config_dir() + "/profile.ini";
}

void profile_set_path(const char* path) {
    g_path_override = path ? path : "";
}

void profile_reset() {
    g_path_override.clear();
}

static const char kHex[] = "0123456789ABCDEF";

// Blanks, controls and the syntax characters are written as %XX; editors that trim blanks
// then cannot change a name such as "Quennet ".
static std::string escape_name(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        // c is above 0x20 when strchr is reached, so it cannot match the terminator of the syntax
        // string. "Quennet " becomes "Quennet%20"; escaping "%" itself keeps decoding unambiguous.
        if (c > 0x20 && c < 0x7f && !std::strchr("%[]=;#", c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

static bool unescape_name(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Two characters must follow the percent sign: at i = 0, "%41" has size 3 and goes on,
        // "%4" has size 2 and fails.
        if (i + 2 >= text.size()) return false;
        const int hi = hex_digit(text[i + 1]);
        const int lo = hex_digit(text[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

static bool decode_hex(const std::string& text, std::string& out) {
    out.clear();
    // Empty text passes and gives an empty value: an entry of length 0, which is not the same as a
    // missing one.
    if (text.size() % 2) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = hex_digit(text[i]);
        const int lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

// Lines that do not parse are skipped: a damaged entry reads as missing.
static std::vector<ProfileSection> parse(const std::string& text) {
    std::vector<ProfileSection> sections;
    ProfileSection* current = nullptr;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        // A carriage return left on the line would make the hex part odd in length, and the entry
        // would be dropped.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            std::string app;
            // Cleared before the header is checked, so entries below a damaged header are skipped
            // instead of landing in the section above it.
            current = nullptr;
            if (line.back() != ']' || line.size() < 2) continue;
            if (!unescape_name(line.substr(1, line.size() - 2), app)) continue;
            for (ProfileSection& s : sections)
                if (s.app == app) current = &s;
            if (!current) {
                sections.push_back(ProfileSection{app, {}});
                // push_back may move the sections in memory, so the pointer is taken only after
                // it.
                current = &sections.back();
            }
            continue;
        }
        // escape_name writes a "=" inside a name as %3D, so the first one on the line is the
        // separator.
        const size_t eq = line.find('=');
        std::string key, value;
        if (!current || eq == std::string::npos) continue;
        if (!unescape_name(line.substr(0, eq), key) || !decode_hex(line.substr(eq + 1), value))
            continue;
        bool replaced = false;
        // When a key is repeated the last value wins, but it keeps the place of the first.
        for (auto& e : current->entries)
            if (e.first == key) {
                e.second = value;
                replaced = true;
            }
        if (!replaced) current->entries.emplace_back(key, value);
    }
    return sections;
}

static std::string format(const std::vector<ProfileSection>& sections) {
    std::string out;
    for (const ProfileSection& s : sections) {
        // A section whose last entry was deleted disappears with its header. Comment lines and
        // lines that parse skipped are not in the list either, so the next update leaves them out
        // of the file.
        if (s.entries.empty()) continue;
        out += '[' + escape_name(s.app) + "]\n";
        for (const auto& e : s.entries) {
            out += escape_name(e.first) + '=';
            for (unsigned char c : e.second) {
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
            out += '\n';
        }
        out += '\n';
    }
    return out;
}

// A file that does not exist gives an empty string, so the first write starts from an empty list.
static std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates one directory for each "/" after the first character: "/a/b/profile.ini" makes "/a" and
// then "/a/b". The last component has no "/" behind it and is left to the caller.
static bool make_parent_dirs(const std::string& path) {
    for (size_t pos = 1; pos < path.size(); pos++) {
        if (path[pos] != '/') continue;
        const std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

static bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the text, so the loop goes on from done; an interrupted call
        // is repeated, and a result of 0 counts as failure to avoid looping forever.
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

// Read-modify-write under a lock file, so that two of the programs writing at once keep both
// changes; the new text goes to a temporary file that is renamed over the old one.
template <typename Change>
static int update(Change change) {
    const std::string path = profile_path();
    if (!make_parent_dirs(path)) return -1;
    // The lock has a file of its own because the rename replaces the profile: a lock on the old
    // file would not hold off a program that opens the new one.
    const int lock = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) return -1;
    while (flock(lock, LOCK_EX) != 0 && errno == EINTR) {
    }
    int result = -1;
    // Read only after the wait for the lock; text read earlier could lack another writer's change,
    // and this rewrite would undo it.
    std::vector<ProfileSection> sections = parse(read_all(path));
    if (change(sections)) {
        // The temporary file lies beside the profile, since rename cannot cross file systems.
        std::string temp = path + ".XXXXXX";
        const int fd = mkstemp(temp.data());
        if (fd >= 0) {
            // fsync comes before the rename, so that the profile's name is not given to data that
            // has yet to reach the disk.
            const bool ok = write_all(fd, format(sections)) && fsync(fd) == 0;
            // close stands first in the condition so that it runs even when writing failed; any
            // failure here removes the temporary file and leaves the old profile in place.
            if (::close(fd) == 0 && ok && std::rename(temp.c_str(), path.c_str()) == 0)
                result = 0;
            else
                unlink(temp.c_str());
        }
    }
    ::close(lock);
    return result;
}

// Null data is accepted with len 0 and stores an empty value. The section and the entry are
// created when missing.
int profile_write(const char* app, const char* key, const void* data, size_t len) {
    if (!app || !key || (!data && len)) return -1;
    const std::string value = data ? std::string(static_cast<const char*>(data), len) : "";
    return update([&](std::vector<ProfileSection>& sections) {
        ProfileSection* target = nullptr;
        for (ProfileSection& s : sections)
            if (s.app == app) target = &s;
        if (!target) {
            sections.push_back(ProfileSection{app, {}});
            target = &sections.back();
        }
        for (auto& e : target->entries)
            if (e.first == key) {
                e.second = value;
                return true;
            }
        target->entries.emplace_back(key, value);
        return true;
    });
}

int profile_read(const char* app, const char* key, void* buf, size_t cap) {
    if (!app || !key) return -1;
    for (const ProfileSection& s : parse(read_all(profile_path()))) {
        if (s.app != app) continue;
        for (const auto& e : s.entries) {
            if (e.first != key) continue;
            if (!buf) return static_cast<int>(e.second.size());
            // A longer value is cut without notice: 20 stored bytes read with cap 8 return 8. A
            // call with a null buf tells the full length.
            const size_t n = e.second.size() < cap ? e.second.size() : cap;
            std::memcpy(buf, e.second.data(), n);
            return static_cast<int>(n);
        }
    }
    return -1;
}

int profile_delete(const char* app, const char* key) {
    if (!app || !key) return -1;
    return update([&](std::vector<ProfileSection>& sections) {
        for (ProfileSection& s : sections) {
            if (s.app != app) continue;
            for (size_t i = 0; i < s.entries.size(); i++)
                if (s.entries[i].first == key) {
                    s.entries.erase(s.entries.begin() + static_cast<long>(i));
                    return true;
                }
        }
        // False makes update stop before it creates a temporary file, so the profile stays
        // untouched and the caller gets -1.
        return false;
    });
}
