// Tests of the user profile file: exact binary values under exact names, several applications,
// missing entries, deletion, and the window-position record.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/profile.h"
#include "tests/support/core_reset.h"
#include "tests/support/tempdir.h"

namespace {

// Every test writes entries through profile_write and reads them back through profile_read, using
// a profile file in a temporary directory. The conf/qnt directories are not made here, so the
// first write has to create them. The core state is reset before the path is set and again after
// the test.
class ProfileTest : public ::testing::Test {
   protected:
    void SetUp() override {
        core_reset();
        profile_set_path(dir.file("conf/qnt/profile.ini").c_str());
    }
    void TearDown() override { core_reset(); }

    // Builds the string from the returned length, so NUL bytes survive, and maps a negative result
    // to "<missing>", which keeps an absent entry apart from an empty one. Values must fit in 256
    // bytes, or they would come back cut.
    std::string read(const char* app, const char* key) {
        char buf[256];
        const int n = profile_read(app, key, buf, sizeof buf);
        return n < 0 ? "<missing>" : std::string(buf, static_cast<size_t>(n));
    }
    TempDir dir{false};
};

TEST_F(ProfileTest, BinaryValuesAndNamesRoundTripExactly) {
    // The length is given because the second byte is NUL; without it the string would end after
    // "a". The rest are characters that could be taken for file syntax: the equals sign, line
    // ends, brackets and the percent sign.
    const std::string value("a\0b=c\nd[e]%\r\xff", 13);
    ASSERT_EQ(profile_write("Quennet ", "WindowPos", value.data(), value.size()), 0);
    ASSERT_EQ(profile_write("Quennet PIPs", "Ascii by T.Verholt", "\x14\0\0\0", 4), 0);
    // Here the names themselves contain a bracket, an equals sign and newlines, so they need
    // escaping just as values do.
    ASSERT_EQ(profile_write("odd]=\n[name", "key=with\nnewline", "x", 1), 0);
    ASSERT_EQ(profile_write("Quennet", "WindowPos", "other", 5), 0);
    ASSERT_EQ(profile_write("Quennet ", "Empty", "", 0), 0);

    EXPECT_EQ(read("Quennet ", "WindowPos"), value);
    EXPECT_EQ(read("Quennet PIPs", "Ascii by T.Verholt"), std::string("\x14\0\0\0", 4));
    EXPECT_EQ(read("odd]=\n[name", "key=with\nnewline"), "x");
    EXPECT_EQ(read("Quennet", "WindowPos"), "other");  // the trailing blank tells them apart
    EXPECT_EQ(read("Quennet ", "Empty"), "");

    EXPECT_EQ(read("Quennet ", "Missing"), "<missing>");
    EXPECT_EQ(read("Quennet TAPs", "WindowPos"), "<missing>");

    // Rewriting one entry leaves the others as they were.
    ASSERT_EQ(profile_write("Quennet ", "WindowPos", "new", 3), 0);
    EXPECT_EQ(read("Quennet ", "WindowPos"), "new");
    EXPECT_EQ(read("Quennet", "WindowPos"), "other");
    EXPECT_EQ(read("Quennet PIPs", "Ascii by T.Verholt"), std::string("\x14\0\0\0", 4));
}

TEST_F(ProfileTest, ReadCopiesAtMostTheCapacity) {
    ASSERT_EQ(profile_write("Quennet TAPs", "GIF-View by K.Rand", "abcdef", 6), 0);
    char buf[4] = {};
    EXPECT_EQ(profile_read("Quennet TAPs", "GIF-View by K.Rand", buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    // With no buffer and capacity 0 the result is the stored length, 6, whereas the call above
    // returns the 4 bytes it copied. A caller can therefore ask for the size first.
    EXPECT_EQ(profile_read("Quennet TAPs", "GIF-View by K.Rand", nullptr, 0), 6);
}

TEST_F(ProfileTest, DeleteRemovesOneEntry) {
    profile_write("Quennet ", "A", "1", 1);
    profile_write("Quennet ", "B", "2", 1);
    EXPECT_EQ(profile_delete("Quennet ", "A"), 0);
    EXPECT_EQ(read("Quennet ", "A"), "<missing>");
    EXPECT_EQ(read("Quennet ", "B"), "2");
    // Deleting an entry that is already gone is reported as -1 rather than passed over.
    EXPECT_EQ(profile_delete("Quennet ", "A"), -1);
}

TEST_F(ProfileTest, WindowPositionRecord) {
    const int32_t pos[5] = {0x0800, 480, 640, -12, 37};  // flags, cy, cx, y, x
    // The record is stored as its raw 20 bytes, five 32-bit integers in the machine's own byte
    // order, and must come back bit for bit, negative y included.
    ASSERT_EQ(profile_write("Quennet ", "WindowPos", pos, sizeof pos), 0);
    int32_t back[5] = {};
    EXPECT_EQ(profile_read("Quennet ", "WindowPos", back, sizeof back),
              static_cast<int>(sizeof pos));
    EXPECT_EQ(std::memcmp(pos, back, sizeof pos), 0);
}

TEST_F(ProfileTest, DamagedLinesReadAsMissing) {
    profile_write("Quennet ", "Good", "ok", 2);
    std::string text = read_file(dir.file("conf/qnt/profile.ini"));
    // %20 is the escaped blank, so these lines reopen the section "Quennet ". Bad has a character
    // that is no hex digit, and Odd has three digits, which do not form whole pairs. After is well
    // formed, but the unclosed header before it ends the valid section.
    text += "[Quennet%20]\nBad=4x\nOdd=abc\nnoequals\n[broken\nAfter=41\n";
    write_file(dir.file("conf/qnt/profile.ini"), text);
    EXPECT_EQ(read("Quennet ", "Good"), "ok");
    EXPECT_EQ(read("Quennet ", "Bad"), "<missing>");
    EXPECT_EQ(read("Quennet ", "Odd"), "<missing>");
    EXPECT_EQ(read("Quennet ", "After"), "<missing>");  // outside any valid section
}

}  // namespace
