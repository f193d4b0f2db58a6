// The phone book's file and table: PHONEBK read into the 128 slots and written back through a
// temporary file, refused files kept aside, the sort with its quick-access rule, the expanded
// autologin text and the dial-queue file.
#include "settings/phonebook.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/prompts.h"

PhoneEntry phone_entries[kPhoneSlots];
int phone_loaded = 0;

namespace {

constexpr char kHeader[9] = {'B', 'O', 'O', 'K', '0', '.', '9', '8', 0x1A};
constexpr const char* kTempFile = "PHONEBK.tmp";
constexpr const char* kKeptBase = "PHONEBK.bad";

// What the last load of PHONEBK left for the next save and the user.
struct BookFile {
    // Whether the last load refused the file now named PHONEBK (the next save keeps it aside).
    bool refused_file = false;
    std::string kept_name;
};
BookFile g_book_file{};

void terminate_texts(PhoneEntry* e) {
    e->name[sizeof e->name - 1] = '\0';
    e->value[sizeof e->value - 1] = '\0';
    e->serial_params[sizeof e->serial_params - 1] = '\0';
    e->option_file[sizeof e->option_file - 1] = '\0';
    e->logfile_name[sizeof e->logfile_name - 1] = '\0';
    e->autologin[sizeof e->autologin - 1] = '\0';
}

// A free name for the refused file: PHONEBK.bad, then PHONEBK.bad.1 and so on, so that an
// earlier kept file is never replaced.
std::string free_kept_name() {
    if (!file_exists(kKeptBase)) return kKeptBase;
    for (int n = 1; n < 1000; n++) {
        const std::string name = std::string(kKeptBase) + "." + std::to_string(n);
        if (!file_exists(name.c_str())) return name;
    }
    return "";
}

bool before(const PhoneEntry& a, const PhoneEntry& b) {
    // Free slots go last; names compare byte by byte as unsigned characters (strcmp does).
    if (!a.name[0] || !b.name[0]) return a.name[0] && !b.name[0];
    return std::strcmp(a.name, b.name) < 0;
}

// Clears quick access on every entry of a run of equal names that has two or more with it;
// true when any was cleared. The slots are sorted, so equal names are neighbours.
bool clear_equal_quick_access() {
    bool cleared = false;
    for (int i = 0; i < kPhoneSlots && phone_entries[i].name[0];) {
        int end = i + 1;
        int flagged = phone_entries[i].quick_access ? 1 : 0;
        while (end < kPhoneSlots && phone_entries[end].name[0] &&
               std::strcmp(phone_entries[end].name, phone_entries[i].name) == 0) {
            if (phone_entries[end].quick_access) flagged++;
            end++;
        }
        if (flagged >= 2) {
            for (int k = i; k < end; k++) phone_entries[k].quick_access = 0;
            cleared = true;
        }
        i = end;
    }
    return cleared;
}

void append(char* out, size_t& at, char c) {
    if (at + 1 < kAutologinExpandedSize) out[at++] = c;
}

void append(char* out, size_t& at, const char* text) {
    while (*text) append(out, at, *text++);
}

}  // namespace

void phonebook_clear() {
    std::memset(phone_entries, 0, sizeof phone_entries);
    phone_loaded = 0;
    g_book_file.refused_file = false;
}

int load_phonebook(bool report_missing) {
    phonebook_clear();
    const int h = file_open(kPhonebookFile, 3);
    if (!h) {
        if (file_exists(kPhonebookFile)) {
            g_book_file.refused_file = true;
            error_box("Old or corrupt phonebook");
        } else if (report_missing) {
            error_box("Phonebook not found");
        }
        return 0;
    }
    const long size = file_size(h);
    char header[sizeof kHeader];
    const long got = file_read(h, header, sizeof header);
    if (got != static_cast<long>(sizeof header) || std::memcmp(header, kHeader, sizeof header)) {
        file_close(h);
        g_book_file.refused_file = true;
        error_box("Old or corrupt phonebook");
        return 0;
    }
    const long body = size - static_cast<long>(sizeof kHeader);
    const long whole = body / static_cast<long>(kPhoneEntrySize);
    const bool exact = body % static_cast<long>(kPhoneEntrySize) == 0 && whole <= kPhoneSlots;
    const int want = static_cast<int>(std::min<long>(whole, kPhoneSlots));
    int n = 0;
    while (n < want &&
           file_read(h, &phone_entries[n], kPhoneEntrySize) == static_cast<long>(kPhoneEntrySize)) {
        terminate_texts(&phone_entries[n]);
        n++;
    }
    // A short read leaves a partly filled slot behind; it is no entry.
    if (n < kPhoneSlots) std::memset(&phone_entries[n], 0, sizeof phone_entries[n]);
    file_close(h);
    phone_loaded = n;
    if (!exact || n < want) {
        g_book_file.refused_file = true;
        error_box("Old or corrupt phonebook");
    }
    return n;
}

int save_phonebook() {
    std::stable_sort(phone_entries, phone_entries + kPhoneSlots, before);
    if (clear_equal_quick_access()) info_box("Quick access for equal named entries disabled!");

    const int h = file_open_private(kTempFile, 2);
    bool ok = h != 0;
    if (ok) ok = file_write(h, kHeader, sizeof kHeader) == static_cast<long>(sizeof kHeader);
    for (int i = 0; ok && i < kPhoneSlots; i++) {
        if (!phone_entries[i].name[0]) continue;
        ok =
            file_write(h, &phone_entries[i], kPhoneEntrySize) == static_cast<long>(kPhoneEntrySize);
    }
    if (ok) ok = file_sync(h);
    file_close(h);

    g_book_file.kept_name.clear();
    if (ok && g_book_file.refused_file && file_exists(kPhonebookFile)) {
        const std::string aside = free_kept_name();
        ok = !aside.empty() && file_rename(kPhonebookFile, aside.c_str());
        if (ok) g_book_file.kept_name = aside;
    }
    if (ok) ok = file_rename(kTempFile, kPhonebookFile);
    if (!ok) {
        if (h) file_remove(kTempFile);
        error_box("Can't write phoenbook");
        return 1;
    }
    if (!g_book_file.kept_name.empty()) {
        g_book_file.refused_file = false;
        const std::string text =
            "The old phonebook could not be read; it was kept as " + g_book_file.kept_name;
        info_box(text.c_str());
    }
    g_book_file.refused_file = false;
    return 0;
}

const char* phonebook_kept_name() {
    return g_book_file.kept_name.c_str();
}

int phone_first_free() {
    for (int i = 0; i < kPhoneSlots; i++)
        if (!phone_entries[i].name[0]) return i;
    return -1;
}

void phone_expand_autologin(const char* autologin, char* out) {
    size_t at = 0;
    int w_count = 0;
    const char* p = autologin ? autologin : "";
    while (true) {
        while (*p == ' ' || *p == '\t') p++;
        if ((*p == 'w' || *p == 'W') && p[1] == '=') {
            w_count++;
            append(out, at, 'W');
            append(out, at, std::to_string(w_count).c_str());
            p++;
        } else if ((*p == 's' || *p == 'S') && p[1] == '=') {
            append(out, at, 'S');
            append(out, at, std::to_string(w_count).c_str());
            p++;
        }
        while (*p && *p != '|') append(out, at, *p++);
        if (!*p) break;
        append(out, at, *p++);
    }
    out[at] = '\0';
}

bool phone_field_allowed(const char* text, bool autologin) {
    return phone_queue_field(text, autologin) == text;
}

std::string phone_queue_field(const char* text, bool autologin) {
    std::string out = text;
    for (size_t i = 0; i < out.size(); i++) {
        char& ch = out[i];
        if (ch == '\r' || ch == '\n') {
            ch = ' ';
        } else if (!autologin && (ch == '|' || ch == '=')) {
            ch = ch == '|' ? '!' : '-';
        } else if (autologin && ch == '=') {
            for (const char* key : kPhoneQueueKeys) {
                const size_t n = std::strlen(key);
                if (i >= n && out.compare(i - n, n, key) == 0) ch = '-';
            }
        }
    }
    return out;
}

// Lines end in CR LF: the queue script reads them with getfile, which ends a line at CR.
int write_dial_queue(const int* slots, int count) {
    const int h = file_open_private(kDialQueueFile, 2);
    if (!h) return -1;
    int lines = 0;
    for (int i = 0; i < count; i++) {
        if (slots[i] < 0 || slots[i] >= kPhoneSlots) continue;
        const PhoneEntry& e = phone_entries[slots[i]];
        if (e.type == kPhoneScript) continue;
        char expanded[kAutologinExpandedSize];
        phone_expand_autologin(e.autologin, expanded);
        const char zone = static_cast<char>('a' + (e.zone >= 0 && e.zone < 4 ? e.zone : 0));
        const std::string line = "BOX=" + phone_queue_field(e.name) +
                                 "|LOG=" + phone_queue_field(e.logfile_name) + "|ZONE=" + zone +
                                 "|TEL=" + phone_queue_field(e.value) +
                                 "|PARM=" + phone_queue_field(e.serial_params) +
                                 "|OPTS=" + phone_queue_field(e.option_file) + "|" +
                                 phone_queue_field(expanded, true) + "\r\n";
        if (file_write(h, line.data(), static_cast<long>(line.size())) !=
            static_cast<long>(line.size())) {
            // Half a queue would be dialed as if it were the whole one, now or by Call next.
            file_close(h);
            file_remove(kDialQueueFile);
            return -1;
        }
        lines++;
    }
    file_close(h);
    return lines;
}
