// The phone book: the 496-byte entry record whose byte image is the file, the table of 128
// slots, the file PHONEBK read and written with its sort and quick-access rule, the expanded
// autologin text and the dial-queue file DIALQUE.
#pragma once

#include <string>

#include <cstddef>
#include <cstdint>

constexpr int kPhoneSlots = 128;
constexpr size_t kPhoneEntrySize = 496;
// Books: 0 the default one, 1-3 the alternates.
constexpr int kPhoneBooks = 4;
// Entry types.
constexpr int kPhoneDial = 0;
constexpr int kPhoneXDial = 1;
constexpr int kPhoneScript = 2;
// The expanded autologin text: at most 163 characters and the NUL.
constexpr size_t kAutologinExpandedSize = 164;

constexpr const char* kPhonebookFile = "PHONEBK";
constexpr const char* kDialQueueFile = "DIALQUE";

// Integers 32-bit little-endian; texts NUL-terminated, capacity including the NUL. An entry
// whose name is empty is a free slot.
struct PhoneEntry {
    int32_t book;  // 0-3
    char name[33];
    char value[65];          // the number to dial, or the script file name
    char serial_params[11];  // for example 2400,8N1
    char option_file[65];    // options file loaded before dialing
    char logfile_name[65];   // log file switched to
    char autologin[161];     // fields separated by "|"
    int32_t type;            // kPhoneDial, kPhoneXDial, kPhoneScript
    int32_t quick_access;    // flag: a "Call " item in the Modem menu
    int32_t zone;            // phone-unit zone 0-3 (a-d)
    uint8_t reserved[80];
};

static_assert(sizeof(PhoneEntry) == kPhoneEntrySize);
static_assert(offsetof(PhoneEntry, book) == 0);
static_assert(offsetof(PhoneEntry, name) == 4);
static_assert(offsetof(PhoneEntry, value) == 37);
static_assert(offsetof(PhoneEntry, serial_params) == 102);
static_assert(offsetof(PhoneEntry, option_file) == 113);
static_assert(offsetof(PhoneEntry, logfile_name) == 178);
static_assert(offsetof(PhoneEntry, autologin) == 243);
static_assert(offsetof(PhoneEntry, type) == 404);
static_assert(offsetof(PhoneEntry, quick_access) == 408);
static_assert(offsetof(PhoneEntry, zone) == 412);
static_assert(offsetof(PhoneEntry, reserved) == 416);

// The slots of the book last read; phone_loaded is how many entries that read found.
extern PhoneEntry phone_entries[kPhoneSlots];
extern int phone_loaded;

// Empties every slot (the book is read anew for each use) and forgets a refused file.
void phonebook_clear();

// Reads PHONEBK into zero-filled slots and returns the number of entries read. Missing:
// error box "Phonebook not found", empty book. Unreadable, a header other than "BOOK0.98"
// and 0x1A, or a length that is not the header plus whole entries (at most 128): error box
// "Old or corrupt phonebook"; the whole entries of a file of the wrong length are still read,
// and the next save keeps the refused file aside before it writes the new one. Every text
// field is NUL-terminated after reading. Without report_missing a missing file is no error
// (start-up: a new user has no book yet).
int load_phonebook(bool report_missing = true);

// Sorts the used slots by name (byte-wise, free slots last); equal names that both have
// quick access lose it (info box "Quick access for equal named entries disabled!", once).
// Writes the header and every used slot to a temporary file created for the user only, then
// renames it over PHONEBK; a file the last load refused is first renamed to the name
// phonebook_kept_name() gives, and an info box says so. Returns 0 when written, else 1 after
// the error box "Can't write phoenbook" (PHONEBK is then untouched).
int save_phonebook();

// The name the last save kept a refused file under ("" when none was kept).
const char* phonebook_kept_name();

// First slot with an empty name, or -1 when all are used.
int phone_first_free();

// The autologin text rewritten field by field: leading blanks and tabs dropped, "w=" becomes
// "W<n>=" with a running n, "s=" becomes "S<n>=" with the n of the last W field (0 before any).
// out holds kAutologinExpandedSize bytes; the text is cut there, always terminated.
void phone_expand_autologin(const char* autologin, char* out);

// The dial queue and the scripts' line buffer join an entry's fields as KEY=text with "|" and
// end each entry with CR LF, and scripts find a key with seta's "|KEY=" selector, which takes
// the first "KEY=" anywhere in the line. So a field must not carry those bytes as they are:
// a line end would add a queue line, a "|" or "=" in the name a key (TEL= before the real one,
// which the queue script dials). The autologin text keeps "|" and "=" for its own fields
// (W1=login:|S1=joe), but not the keys of the queue (kPhoneQueueKeys followed by "=").
constexpr const char* kPhoneQueueKeys[] = {"BOX", "LOG", "ZONE", "TEL", "PARM", "OPTS"};
// Whether text may go into a field of the entry editor unchanged: no CR or LF; no "|" or "="
// in a plain field; no queue key and "=" in the autologin text.
bool phone_field_allowed(const char* text, bool autologin);
// text as a field of a queue line: each CR and LF becomes a blank; in a plain field each "|"
// becomes "!" and each "=" becomes "-"; in the autologin text the "=" after a queue key
// becomes "-".
std::string phone_queue_field(const char* text, bool autologin = false);

// Writes DIALQUE (for the user only when created), one line per slot whose type is not a
// script file, in the order given, each ended by CR LF as the scripts' getfile reads lines.
// Each field goes in as phone_queue_field gives it; the autologin text keeps its bars.
// Returns the lines written, or -1 when the file cannot be created or a line cannot be written
// (the part written is removed then).
int write_dial_queue(const int* slots, int count);
