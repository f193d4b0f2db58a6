// The file helpers' four open modes and sharing rules on real files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "platform/files.h"
#include "platform/ui_script.h"
#include "tests/support/core_reset.h"
#include "tests/support/tempdir.h"

namespace {

// A handle of 0 means the open failed. The same file "f" passes through modes 1, 4 and 2 in turn,
// so each step relies on the contents and the close of the step before.
TEST(Files, ModesCreateReplaceAppendAndRead) {
    TempDir dir;
    EXPECT_EQ(file_open("missing", 3), 0);  // read-only never creates
    int h = file_open("f", 1);
    ASSERT_NE(h, 0);
    EXPECT_EQ(file_write(h, "hello", 5), 5);
    file_close(h);

    h = file_open("f", 4);
    EXPECT_EQ(file_write(h, "!", 1), 1);
    file_close(h);
    EXPECT_EQ(read_file("f"), "hello!");

    h = file_open("f", 2);  // replaces
    EXPECT_EQ(file_size(h), 0);
    file_close(h);

    write_file("g", "abcdef");
    h = file_open("g", 3);
    char buf[8] = {};
    // Origin -1 counts from the start of the file. From offset 2 only four of the six bytes
    // remain, so the read of 8 returns 4, and the zeroed buffer ends the string for the
    // comparison.
    EXPECT_EQ(file_seek(h, 2, -1), 2);
    EXPECT_EQ(file_read(h, buf, 8), 4);
    EXPECT_STREQ(buf, "cdef");
    EXPECT_EQ(file_seek(h, -1, 1), 5);
    file_close(h);
}

TEST(Files, SharingRules) {
    TempDir dir;
    write_file("f", "data");
    const int writer = file_open("f", 1);
    ASSERT_NE(writer, 0);
    EXPECT_EQ(file_open("f", 3), 0) << "no-sharing opener refuses readers";
    EXPECT_EQ(file_open("f", 2), 0) << "and must not truncate before refusing";
    file_close(writer);
    // The contents also show that opening an existing file in mode 1 leaves its data alone.
    EXPECT_EQ(read_file("f"), "data");

    const int r1 = file_open("f", 3), r2 = file_open("f", 3);
    EXPECT_NE(r1, 0);
    EXPECT_NE(r2, 0) << "readers share";
    EXPECT_EQ(file_open("f", 4), 0) << "but keep writers out";
    file_close(r1);
    file_close(r2);
}

TEST(Files, LargeTransfersGoInPieces) {
    TempDir dir;
    std::string big(100000, 'q');
    // The mark lies past 65536, so a later piece put in the wrong place changes the result, which
    // a run of equal letters would hide.
    big[70000] = 'Z';
    int h = file_open("big", 2);
    EXPECT_EQ(file_write(h, big.data(), static_cast<long>(big.size())), 100000);
    file_close(h);
    std::string back(100000, '\0');
    h = file_open("big", 3);
    EXPECT_EQ(file_read(h, back.data(), 100000), 100000);
    file_close(h);
    EXPECT_EQ(back, big);
}

TEST(Files, BadModesAndOrigins) {
    core_reset();
    TempDir dir;
    EXPECT_EQ(file_open("f", 5), 0);
    const int h = file_open("f", 1);
    EXPECT_EQ(file_seek(h, 0, 7), -1);
    file_close(h);
    // The whole list is compared right after the bad mode and the bad origin, so a tone from the
    // good open or the close would fail here too.
    EXPECT_EQ(ui_script_texts("tone"), (std::vector<std::string>{"300", "500"}));
    EXPECT_EQ(file_open(".", 3), 0) << "a directory is not a file";
    // A plain blocking open for reading waits on a FIFO until a writer comes, so without a guard
    // the next line would hang the test.
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    EXPECT_EQ(file_open("fifo", 3), 0) << "a FIFO without a writer must not block";
    EXPECT_FALSE(file_absent("new", 1));  // mode 1 creates it
    EXPECT_TRUE(file_absent("other", 4));
}

}  // namespace
