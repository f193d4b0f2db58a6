// Fuzz target for the processing of a received file header (YModem block 0, ZModem ZFILE data):
// any 1024 bytes open at most the one file the name's final component names, inside the target,
// with no control byte in its name and never through a link.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>

#include "extensions/tap.h"
#include "platform/ui_script.h"
#include "resources/dialog1.h"
#include "settings/settings.h"
#include "transfer/mainloop.h"
#include "transfer/proto.h"
#include "transfer/session.h"

namespace fs = std::filesystem;

namespace {

// Input: flags, then the header (zero-filled to 1024 bytes, cut there).
//   bit 0 ZModem-first mode (else YModem), bits 1-2 management byte (0, 3 append, 7 protect),
//   bit 3 conversion byte 1, bit 4 a target prefix near the length limit,
//   bits 5-7 what is in the way: 0 nothing; 1 a link to a missing file outside the target and
//   button 1; 2..5 a file "old" and the answer to the question (button 1, 2, 3 or cancel); 6 a
//   file and no answer; 7 a directory and button 1.
constexpr int kManagement[4] = {0, 3, 7, 0};
constexpr long kSentinel = 0x5A5A5A5AL;

// base/t/ is the short target; base/l/ppp.../ the long one, 240 characters wherever the temporary
// directory is, so that 19-character names just fit. Nothing may appear elsewhere.
struct Dirs {
    std::string base, short_prefix, long_dir, long_prefix;
};
constexpr size_t kLongPrefix = 240;

Dirs g_dirs;

void remove_dirs() {
    std::error_code ec;
    if (!g_dirs.base.empty()) fs::remove_all(g_dirs.base, ec);
}

const Dirs& dirs() {
    if (!g_dirs.base.empty()) return g_dirs;
    std::string tmpl = (fs::temp_directory_path() / "qnt-fuzz-header-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    g_dirs.base = tmpl;
    g_dirs.short_prefix = tmpl + "/t/";
    const size_t used = tmpl.size() + 4;  // "/l/" and the closing "/"
    g_dirs.long_dir = std::string(used < kLongPrefix ? kLongPrefix - used : 1, 'p');
    g_dirs.long_prefix = tmpl + "/l/" + g_dirs.long_dir + "/";
    fs::create_directories(g_dirs.short_prefix);
    fs::create_directories(g_dirs.long_prefix);
    std::atexit(remove_dirs);
    const char* argv[] = {"qnt", "/dev/null"};
    set_defaults(2, argv);
    settings = default_settings;
    return g_dirs;
}

bool is_control(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// The name as a receiver must take it: up to the first NUL, its part after the last "/", "\"
// or ":", with every control byte turned into "_"; usable when that is a name of a file and
// fits into the path behind the prefix.
std::string expected_component(const uint8_t* header, size_t prefix_len, bool* usable) {
    const size_t n = strnlen(reinterpret_cast<const char*>(header), 1024);
    std::string name(reinterpret_cast<const char*>(header), n);
    const size_t cut = name.find_last_of("/\\:");
    std::string c = cut == std::string::npos ? name : name.substr(cut + 1);
    for (char& ch : c)
        if (is_control(static_cast<unsigned char>(ch))) ch = '_';
    *usable = !c.empty() && c != "." && c != ".." && prefix_len + c.size() <= 259;
    return c;
}

// The leading decimal number of the information text, capped just above the unknown size.
long expected_size(const uint8_t* header) {
    const size_t n = strnlen(reinterpret_cast<const char*>(header), 1024);
    long size = 0;
    for (size_t i = n + 1; i < 1024 && header[i] >= '0' && header[i] <= '9'; i++) {
        size = size * 10 + (header[i] - '0');
        if (size > SIZE_UNKNOWN) return SIZE_UNKNOWN + 1;
    }
    return size;
}

// Every path under base, relative to it.
std::set<std::string> tree() {
    std::set<std::string> paths;
    for (const auto& e : fs::recursive_directory_iterator(g_dirs.base))
        paths.insert(fs::relative(e.path(), g_dirs.base).string());
    return paths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int flags = data[0];
    const Dirs& d = dirs();
    uint8_t header[1024] = {};
    std::memcpy(header, data + 1, size - 1 < sizeof header ? size - 1 : sizeof header);

    const bool long_target = flags & 0x10;
    const std::string prefix = long_target ? d.long_prefix : d.short_prefix;
    const std::string in_base = long_target ? "l/" + d.long_dir + "/" : "t/";
    bool usable = false;
    const std::string component = expected_component(header, prefix.size(), &usable);
    const std::string target = prefix + component;
    // The user's new name, short enough for the entry field's 159 characters.
    const std::string renamed = d.short_prefix + "renamed";

    ui_script_reset();
    transfer_reset();
    proto_reset_receiver();
    proto.mode = (flags & 1) ? PROTO_ZMODEM : PROTO_YMODEM;
    transfer_begin("*DOWNLOAD");
    proto.file_management = kManagement[(flags >> 1) & 3];
    proto.file_conversion = (flags >> 3) & 1;
    std::snprintf(proto.pathname, sizeof proto.pathname, "%s", prefix.c_str());
    proto.files_left = static_cast<int>(kSentinel);
    proto.bytes_left_total = kSentinel;
    proto.file_size = kSentinel;

    // What is in the way, and what the user answers to "FILE EXISTS!".
    const int obstacle = flags >> 5;
    bool in_the_way = false;
    std::error_code ec;
    const std::string outside = d.base + "/outside";
    if (usable && obstacle >= 1 && component.size() <= 255 && !fs::exists(target, ec)) {
        if (obstacle == 1) {
            fs::create_symlink(outside, target, ec);
            in_the_way = fs::is_symlink(target, ec);
        } else if (obstacle == 7) {
            in_the_way = fs::create_directory(target, ec);
        } else {
            std::ofstream(target, std::ios::binary) << "old";
            in_the_way = fs::exists(target, ec);
        }
    }
    int answer = 0;
    if (in_the_way && obstacle != 6) {
        static const int kAnswers[7] = {kCtlButton1, kCtlButton1, kCtlButton1 + 1, kCtlButton1 + 2,
                                        kDidCancel,  0,           kCtlButton1};
        answer = kAnswers[obstacle - 1];
        ui_script_answer(answer);
        ui_script_answer(kDidOk, {{kCtlRequestEntry, renamed}});  // taken after NEW_NAME
    }
    const bool z = proto.mode == PROTO_ZMODEM;
    const bool new_name = answer == (z ? kCtlButton1 + 2 : kCtlButton1 + 1);
    const bool resume = z && answer == kCtlButton1 + 1;

    const int r = process_header(header);

    if (r != 0 && r != -1) std::abort();
    if (proto.files_left != static_cast<int>(kSentinel) || proto.bytes_left_total != kSentinel ||
        proto.file_size != kSentinel)
        std::abort();
    if (strnlen(proto.pathname, sizeof proto.pathname) >= sizeof proto.pathname) std::abort();
    if ((r == 0) != (proto.out_file != nullptr)) std::abort();
    if (!usable && r != -1) std::abort();
    if (obstacle == 7 && in_the_way && !new_name && r != -1) std::abort();  // a directory
    if (r == 0) {
        if (proto.pathname != (new_name ? renamed : target)) std::abort();
        const long want = expected_size(header);
        if (want <= SIZE_UNKNOWN && proto.file_length != want) std::abort();
        if (want > SIZE_UNKNOWN && proto.file_length <= SIZE_UNKNOWN) std::abort();
        if (proto.bytes_left != (want == 0 ? SIZE_UNKNOWN : proto.file_length)) std::abort();
        if (resume && (!transfer_session.resumed || proto.byte_count != 3)) std::abort();
    }

    // Only the target's own entries may exist, and only inside it.
    if (proto.out_file) tap_close(proto.out_file);
    proto.out_file = nullptr;
    std::set<std::string> allowed = {"t", "l", "l/" + d.long_dir};
    if (usable) allowed.insert(in_base + component);
    allowed.insert("t/renamed");
    for (const auto& p : tree())
        if (!allowed.count(p)) std::abort();
    // What was opened is a regular file under its own name, never a link's target.
    if (r == 0 && !fs::is_regular_file(fs::symlink_status(proto.pathname, ec))) std::abort();
    if (fs::exists(fs::symlink_status(outside, ec))) std::abort();
    for (const auto& p : tree())
        for (const char c : p)
            if (is_control(static_cast<unsigned char>(c))) std::abort();

    for (const auto& e : fs::directory_iterator(prefix)) fs::remove_all(e.path(), ec);
    fs::remove(renamed, ec);
    transfer_reset();
    return 0;
}
