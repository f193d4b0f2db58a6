// Tests of the phone-book file on real files in a scratch directory: entries built byte by
// byte, the refusals and the refused file kept aside, the sort with its quick-access rule, the
// file permissions, the expanded autologin text and the dial-queue file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ui_script.h"
#include "settings/phonebook.h"
#include "tests/support/core_reset.h"
#include "tests/support/file_limit.h"
#include "tests/support/tempdir.h"

namespace {

const std::string kHeader = std::string("BOOK0.98") + '\x1A';

// One entry's 496 bytes written offset by offset, independent of the record's declaration.
struct EntryImage {
    std::string b = std::string(496, '\0');
    EntryImage& text(size_t off, const std::string& t) {
        b.replace(off, t.size(), t);
        return *this;
    }
    EntryImage& i32(size_t off, int32_t v) {
        const char le[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        b.replace(off, 4, le, 4);
        return *this;
    }
};

EntryImage named(const std::string& name, int32_t quick = 0, int32_t book = 0) {
    EntryImage e;
    e.i32(0, book).text(4, name).i32(408, quick);
    return e;
}

std::string book_of(const std::vector<EntryImage>& entries) {
    std::string file = kHeader;
    for (const EntryImage& e : entries) file += e.b;
    return file;
}

int mode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

class Phonebook : public ::testing::Test {
   protected:
    void SetUp() override { core_reset(); }
    void TearDown() override {
        phonebook_clear();
        core_reset();
    }
    TempDir dir;
};

// Every field with a value of its own, at the offset the file format gives.
struct Field {
    const char* name;
    size_t off;
    size_t width;  // bytes compared: the whole text capacity or the integer
    bool text;
    const void* (*member)(const PhoneEntry&);
};

const Field kFields[] = {
    {"book", 0, 4, false, [](const PhoneEntry& e) -> const void* { return &e.book; }},
    {"name", 4, 33, true, [](const PhoneEntry& e) -> const void* { return e.name; }},
    {"value", 37, 65, true, [](const PhoneEntry& e) -> const void* { return e.value; }},
    {"serial_params", 102, 11, true,
     [](const PhoneEntry& e) -> const void* { return e.serial_params; }},
    {"option_file", 113, 65, true,
     [](const PhoneEntry& e) -> const void* { return e.option_file; }},
    {"logfile_name", 178, 65, true,
     [](const PhoneEntry& e) -> const void* { return e.logfile_name; }},
    {"autologin", 243, 161, true, [](const PhoneEntry& e) -> const void* { return e.autologin; }},
    {"type", 404, 4, false, [](const PhoneEntry& e) -> const void* { return &e.type; }},
    {"quick_access", 408, 4, false,
     [](const PhoneEntry& e) -> const void* { return &e.quick_access; }},
    {"zone", 412, 4, false, [](const PhoneEntry& e) -> const void* { return &e.zone; }},
};

// The bytes field f holds in the image: a text filling the capacity but for its NUL, or an
// integer whose four bytes all differ, both distinct per field.
std::string field_bytes(size_t f) {
    const Field& field = kFields[f];
    std::string v(field.width, '\0');
    if (field.text) {
        for (size_t k = 0; k + 1 < field.width; k++) v[k] = static_cast<char>('A' + f + k % 7);
    } else {
        for (size_t k = 0; k < 4; k++) v[k] = static_cast<char>(0x10 * (f + 1) + k);
    }
    return v;
}

TEST_F(Phonebook, EveryFieldAtItsFileOffset) {
    EntryImage e;
    for (size_t f = 0; f < std::size(kFields); f++) e.text(kFields[f].off, field_bytes(f));
    write_file(dir.file("PHONEBK"), book_of({e}));

    ASSERT_EQ(1, load_phonebook());
    EXPECT_TRUE(ui_script_texts("box").empty());
    for (size_t f = 0; f < std::size(kFields); f++) {
        const auto* p = static_cast<const char*>(kFields[f].member(phone_entries[0]));
        EXPECT_EQ(field_bytes(f), std::string(p, kFields[f].width))
            << kFields[f].name << " loaded from offset " << kFields[f].off;
    }

    // Written back, the file is the image again: header, the fields, reserved bytes zero.
    ASSERT_EQ(0, save_phonebook());
    EXPECT_EQ(book_of({e}), read_file(dir.file("PHONEBK")));
}

TEST_F(Phonebook, TextsWithoutTheirNulAreCutInsideTheirField) {
    // Every byte of the entry but the integers is a letter: no text has its NUL.
    EntryImage e;
    e.b = std::string(496, 'x');
    e.i32(0, 0).i32(404, 0).i32(408, 0).i32(412, 0);
    write_file(dir.file("PHONEBK"), book_of({e}));
    ASSERT_EQ(1, load_phonebook());
    const PhoneEntry& p = phone_entries[0];
    EXPECT_EQ(32u, std::strlen(p.name));
    EXPECT_EQ(64u, std::strlen(p.value));
    EXPECT_EQ(10u, std::strlen(p.serial_params));
    EXPECT_EQ(64u, std::strlen(p.option_file));
    EXPECT_EQ(64u, std::strlen(p.logfile_name));
    EXPECT_EQ(160u, std::strlen(p.autologin));
}

TEST_F(Phonebook, RefusedFilesAreReportedAndKeptAsideByTheNextSave) {
    std::string e129;
    for (int i = 0; i < 129; i++) e129 += named("n" + std::to_string(i)).b;
    struct Row {
        std::string bytes;  // empty: a directory stands where the file should be
        int entries;        // read in spite of the refusal
        const char* reason;
    };
    const Row rows[] = {
        {"BOOK0.97\x1A" + named("a").b, 0, "an older header"},
        {"BOOK0.9", 0, "shorter than the header"},
        {book_of({named("a"), named("b")}) + "partial", 2, "a piece of an entry after two"},
        {kHeader + e129, 128, "more than 128 entries"},
        {"", 0, "unreadable: a directory"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.reason);
        TempDir here;
        if (r.bytes.empty())
            std::filesystem::create_directory(here.file("PHONEBK"));
        else
            write_file(here.file("PHONEBK"), r.bytes);
        ui_script_reset();
        EXPECT_EQ(r.entries, load_phonebook());
        EXPECT_EQ(std::vector<std::string>{"Old or corrupt phonebook"}, ui_script_texts("box"));

        // The next save keeps the refused file unchanged beside the new book and says where.
        ui_script_reset();
        ASSERT_EQ(0, save_phonebook());
        EXPECT_STREQ("PHONEBK.bad", phonebook_kept_name());
        if (r.bytes.empty())
            EXPECT_TRUE(std::filesystem::is_directory(here.file("PHONEBK.bad")));
        else
            EXPECT_EQ(r.bytes, read_file(here.file("PHONEBK.bad")));
        ASSERT_EQ(1u, ui_script_texts("box").size());
        EXPECT_NE(std::string::npos, ui_script_texts("box")[0].find("PHONEBK.bad"));
        EXPECT_EQ(r.entries, load_phonebook());
        EXPECT_TRUE(ui_script_texts("box").size() == 1) << "the new book loads without a box";
    }
}

TEST_F(Phonebook, AKeptFileNeverReplacesAnEarlierOne) {
    write_file(dir.file("PHONEBK.bad"), "first");
    write_file(dir.file("PHONEBK"), "second");
    load_phonebook();
    ASSERT_EQ(0, save_phonebook());
    EXPECT_STREQ("PHONEBK.bad.1", phonebook_kept_name());
    EXPECT_EQ("first", read_file(dir.file("PHONEBK.bad")));
    EXPECT_EQ("second", read_file(dir.file("PHONEBK.bad.1")));
}

TEST_F(Phonebook, AMissingBookIsReportedAndNothingIsKeptAside) {
    EXPECT_EQ(0, load_phonebook());
    EXPECT_EQ(std::vector<std::string>{"Phonebook not found"}, ui_script_texts("box"));
    ui_script_reset();
    ASSERT_EQ(0, save_phonebook());
    EXPECT_STREQ("", phonebook_kept_name());
    EXPECT_TRUE(ui_script_texts("box").empty());
    EXPECT_EQ(kHeader, read_file(dir.file("PHONEBK")));
}

TEST_F(Phonebook, SaveSortsByNameDropsFreeSlotsAndWritesForTheUserOnly) {
    write_file(dir.file("PHONEBK"), book_of({named("b"), named("a")}));
    ASSERT_EQ(2, load_phonebook());
    std::strcpy(phone_entries[5].name, "\xE4z");  // a high byte sorts after ASCII
    std::strcpy(phone_entries[7].name, "B");
    ASSERT_EQ(0, save_phonebook());
    EXPECT_EQ(book_of({named("B"), named("a"), named("b"), named("\xE4z")}),
              read_file(dir.file("PHONEBK")));
    EXPECT_EQ(0600, mode_of(dir.file("PHONEBK")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("PHONEBK.tmp")));
    EXPECT_TRUE(ui_script_texts("box").empty());
}

TEST_F(Phonebook, EqualNamesWithQuickAccessBothLoseIt) {
    write_file(dir.file("PHONEBK"),
               book_of({named("x", 1), named("a", 1), named("x", 1), named("x", 0)}));
    ASSERT_EQ(4, load_phonebook());
    ASSERT_EQ(0, save_phonebook());
    EXPECT_EQ(std::vector<std::string>{"Quick access for equal named entries disabled!"},
              ui_script_texts("box"));
    EXPECT_EQ(book_of({named("a", 1), named("x"), named("x"), named("x")}),
              read_file(dir.file("PHONEBK")));

    // One entry with quick access among equal names keeps it: nothing clashes.
    ui_script_reset();
    write_file(dir.file("PHONEBK"), book_of({named("x", 0), named("x", 1)}));
    ASSERT_EQ(2, load_phonebook());
    ASSERT_EQ(0, save_phonebook());
    EXPECT_TRUE(ui_script_texts("box").empty());
    EXPECT_EQ(book_of({named("x", 0), named("x", 1)}), read_file(dir.file("PHONEBK")));
}

TEST_F(Phonebook, AFailedSaveLeavesTheBookUntouched) {
    const std::string book = book_of({named("a")});
    write_file(dir.file("PHONEBK"), book);
    ASSERT_EQ(1, load_phonebook());
    std::strcpy(phone_entries[1].name, "new");
    // The temporary file cannot be created where a directory holds its name.
    std::filesystem::create_directory(dir.file("PHONEBK.tmp"));
    EXPECT_EQ(1, save_phonebook());
    EXPECT_EQ(std::vector<std::string>{"Can't write phoenbook"}, ui_script_texts("box"));
    EXPECT_EQ(book, read_file(dir.file("PHONEBK")));
}

TEST_F(Phonebook, AutologinFieldsAreNumberedAndTrimmed) {
    struct Row {
        const char* in;
        const char* out;
        const char* reason;
    };
    const Row rows[] = {
        {"w=login:|s=joe|w=Host:|s=main", "W1=login:|S1=joe|W2=Host:|S2=main", "the example"},
        {"  w=x|\ts=y", "W1=x|S1=y", "blanks and tabs before a field are dropped"},
        {"s=first|W=a|S=b", "S0=first|W1=a|S1=b", "an S before any W takes 0; either case"},
        {"wx=1|w|s =2|x w=3", "wx=1|w|s =2|x w=3", "no '=' right after the letter: copied"},
        {"", "", "empty"},
        {"a||  |w=", "a|||W1=", "empty fields stay"},
    };
    for (const Row& r : rows) {
        char out[kAutologinExpandedSize];
        phone_expand_autologin(r.in, out);
        EXPECT_STREQ(r.out, out) << r.reason;
    }

    // 53 fields "w=" grow past the limit: cut at 163 characters, terminated.
    std::string many;
    for (int i = 0; i < 53; i++) many += "w=|";
    char out[kAutologinExpandedSize];
    phone_expand_autologin(many.substr(0, 160).c_str(), out);
    EXPECT_EQ(163u, std::strlen(out));
    EXPECT_EQ(0, std::strncmp(out, "W1=|W2=|", 8));
}

TEST_F(Phonebook, DialQueueHasALinePerEntryThatIsNoScript) {
    PhoneEntry* e = phone_entries;
    std::strcpy(e[0].name, "Box");
    std::strcpy(e[0].logfile_name, "box.log");
    std::strcpy(e[0].value, "555-1");
    std::strcpy(e[0].serial_params, "2400,8N1");
    std::strcpy(e[0].option_file, "OPTS1");
    std::strcpy(e[0].autologin, " w=in:|s=me");
    e[0].zone = 2;
    std::strcpy(e[1].name, "Script");
    e[1].type = kPhoneScript;
    std::strcpy(e[2].name, "Other");
    std::strcpy(e[2].value, "9");
    e[2].type = kPhoneXDial;
    e[2].zone = 9;  // out of range from a hand-made file: zone a
    const int slots[] = {2, 1, 0};
    EXPECT_EQ(2, write_dial_queue(slots, 3));
    EXPECT_EQ(
        "BOX=Other|LOG=|ZONE=a|TEL=9|PARM=|OPTS=|\r\n"
        "BOX=Box|LOG=box.log|ZONE=c|TEL=555-1|PARM=2400,8N1|OPTS=OPTS1|W1=in:|S1=me\r\n",
        read_file(dir.file("DIALQUE")));
    EXPECT_EQ(0600, mode_of(dir.file("DIALQUE")));

    // Rewritten each time, not appended to.
    const int one[] = {0};
    EXPECT_EQ(1, write_dial_queue(one, 1));
    EXPECT_EQ("BOX=Box|LOG=box.log|ZONE=c|TEL=555-1|PARM=2400,8N1|OPTS=OPTS1|W1=in:|S1=me\r\n",
              read_file(dir.file("DIALQUE")));
}

// A full disk takes the file but not the lines: the part written goes, so that no half queue
// is dialed as if it were the whole one.
TEST_F(Phonebook, ADialQueueThatDoesNotFitIsRemoved) {
    std::strcpy(phone_entries[0].name, "A");
    std::strcpy(phone_entries[1].name, "B");
    const int both[] = {0, 1};
    {
        const FileSizeLimit full(10);
        EXPECT_EQ(-1, write_dial_queue(both, 2));
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("DIALQUE")));
}

}  // namespace
