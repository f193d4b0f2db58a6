// The transfer main routines over a real pseudo-terminal and real files: the file header a
// sender builds, the processing of a received one (names, sizes, "FILE EXISTS!"), and whole runs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "extensions/tap.h"
#include "platform/lockfile.h"
#include "platform/ui.h"
#include "platform/ui_script.h"
#include "resources/dialog2.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "tests/support/core_reset.h"
#include "tests/support/pty.h"
#include "tests/support/relay.h"
#include "tests/support/requests.h"
#include "tests/support/status_rows.h"
#include "tests/support/tempdir.h"
#include "transfer/mainloop.h"
#include "transfer/proto.h"
#include "transfer/session.h"
#include "transfer/xymodem.h"

namespace {

// The first two ids are read back with field() from the transfer dialog; the last is the text
// entry that a scripted NEW_NAME answer fills in.
constexpr int kFileNameField = 20680;
constexpr int kFileSizeField = 20681;
constexpr int kButton1 = 20190;  // OVERWRITE; then RESUME/NEW_NAME (rz) or NEW_NAME/SKIP (rb)
constexpr int kEntryField = 20331;

// Lays out the data of a block 0: the name, a NUL, the info text, then zeros up to 1024 bytes. For
// "plain" the name takes bytes 0 to 4, the NUL is byte 5 and the info starts at 6. Each replace
// swaps equal lengths, so the size stays 1024 as long as name, NUL and info fit into it.
std::string header_of(const std::string& name, const std::string& info) {
    std::string h(1024, '\0');
    h.replace(0, name.size(), name);
    h.replace(name.size() + 1, info.size(), info);
    return h;
}

// The pointer refers to the string's own storage. Passing a temporary is fine inside a single call
// expression, but the result must not be kept beyond it.
const unsigned char* bytes_of(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// stat() follows links, so a dangling link counts as not existing. Tests that care about the link
// itself use lstat() instead.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Frames one XModem/YModem block: start byte, number, its complement, data, CRC-16 with the high
// byte first. Number 1 goes out as 01 FE, and 256 wraps to 00 FF. Nothing is padded, so the caller
// must pass exactly 128 or 1024 bytes; only 1024 selects STX.
std::string block(int number, const std::string& data) {
    std::string b;
    b += static_cast<char>(data.size() == 1024 ? STX : SOH);
    b += static_cast<char>(number & 0xFF);
    b += static_cast<char>(255 - (number & 0xFF));
    b += data;
    const uint16_t c = block_crc16(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    b += static_cast<char>(c >> 8);
    b += static_cast<char>(c & 0xFF);
    return b;
}

// Waits for a byte from the program, skipping others; false on time-out.
bool await_byte(int fd, int want, int timeout_ms = 30000) {
    for (;;) {
        // The time-out applies to each single read, not to the whole wait, so a stream of other
        // bytes extends it.
        const std::string s = pty_read(fd, 1, timeout_ms);
        if (s.empty()) return false;
        if (static_cast<unsigned char>(s[0]) == want) return true;
    }
}

// Collects what the program sends until the cancel sequence (ten CAN) has come.
bool await_cancel(int fd, std::string* seen = nullptr, std::string got = "") {
    // The ten CAN must be contiguous, but anything may come before them. A caller that has already
    // taken bytes off the line passes them as the initial text, so that a CAN among them still
    // counts.
    while (got.find(std::string(10, CAN)) == std::string::npos) {
        const std::string s = pty_read(fd, 1, 30000);
        if (s.empty()) return false;
        got += s;
    }
    // Set only on success; after a time-out the caller's string is left as it was.
    if (seen) *seen = got;
    return true;
}

class TransferMain : public ::testing::Test {
   protected:
    void SetUp() override {
        core_reset();
        settings.baud = 115200;
        // Ends in a slash because the received file name is appended directly to it.
        prefix_ = dir_.path() + "/";
    }
    void TearDown() override {
        // The thread comes first: it works on line_, and destroying a std::thread that is still
        // joinable terminates the process.
        if (peer_.joinable()) peer_.join();
        // A test may end with its file still open, for example when an ASSERT returns early.
        // close_output() leaves a null pointer, so nothing is closed twice.
        if (proto.out_file) tap_close(proto.out_file);
        if (proto.in_file) tap_close(proto.in_file);
        proto.out_file = proto.in_file = nullptr;
        core_reset();
    }

    void open_line() {
        ASSERT_TRUE(line_.open());
        SETTINGS_SET_TEXT(device_name, line_.slave_path.c_str());
        ASSERT_EQ(serial_open(), 0);
        // Closed only after serial_open() has opened the device by its path, so the terminal is
        // not left without an open slave side in between.
        line_.close_slave();
    }
    // The state a receive is in when a header arrives.
    void begin_receive(int mode) {
        proto_reset_receiver();
        proto.mode = mode;
        transfer_begin("*DOWNLOAD");
        // At this point the path is only the directory prefix; process_header() completes it with
        // the final component of the received name.
        std::snprintf(proto.pathname, sizeof proto.pathname, "%s", prefix_.c_str());
    }
    void begin_send(int mode) {
        proto_reset_sender();
        proto.mode = mode;
        transfer_begin("*UPLOAD");
    }
    // Runs the remote side of the line in parallel with the program's blocking calls. The body is
    // captured by copy because the parameter is gone once this returns. Only one peer may run at a
    // time, since assigning to a joinable std::thread terminates the process.
    void peer(std::function<void(int fd)> body) {
        peer_ = std::thread([this, body] { body(line_.master); });
    }
    // Has to come before a test looks at variables that the peer body writes through references;
    // the join is what makes those writes complete and visible.
    void join() {
        if (peer_.joinable()) peer_.join();
    }
    void close_output() {
        if (proto.out_file) tap_close(proto.out_file);
        proto.out_file = nullptr;
    }

    std::string field(int id) { return ui_script_modeless(kDlgFiletransfer).dialog.text(id); }
    // Counts over the whole recorded event list, so a test that loops over rows and expects one
    // question per row calls ui_script_reset() before each.
    int exists_questions() {
        const auto texts = ui_script_texts("dialog");
        return static_cast<int>(std::count(texts.begin(), texts.end(), "FILE EXISTS!"));
    }
    // The button labels of the last question.
    std::vector<std::string> last_buttons() {
        std::vector<std::string> labels;
        for (const auto& e : ui_script_events())
            if (e.kind == "dialog") {
                // Each later dialog throws away the labels of the one before, which leaves those
                // of the last. With no dialog at all the result is empty.
                labels.clear();
                for (int i = 0; i < 3; i++) labels.push_back(e.dialog.text(kButton1 + i));
            }
        return labels;
    }

    // Plays a YModem receiver for one block 0: "C", the block, ACK. The block's data.
    std::string take_block0(int fd) {
        pty_write_all(fd, "C");
        const std::string head = pty_read(fd, 1, 30000);
        if (head.empty()) return "";
        // The start byte decides how much to read. After it come number and complement, the data
        // and two CRC bytes, so a whole frame is 1 + 2 + 128 + 2 = 133 bytes, or 1029 with STX.
        const size_t len = head[0] == STX ? 1024 : 128;
        const std::string rest = pty_read(fd, 2 + len + 2, 30000);
        pty_write_all(fd, std::string(1, ACK));
        // The whole frame is returned, so callers find the data from offset 3. The CRC is not
        // checked here, and a frame cut short by a time-out shows up in the callers' size checks.
        return head + rest;
    }

    TempDir dir_{false};
    std::string prefix_;
    Pty line_;
    std::thread peer_;
};

// ---- Received headers ------------------------------------------------------------------------

TEST_F(TransferMain, ReceivedNameLandsInTheTargetDirectory) {
    struct Row {
        std::string name;
        std::string stored;
        const char* reason;
    };
    const std::vector<Row> table = {
        {"DIR\\SUB\\FILE.TXT", "FILE.TXT", "backslash directories are dropped"},
        {"dir/sub/file.txt", "file.txt", "slash directories are dropped"},
        {"C:NAME.DAT", "NAME.DAT", "a drive colon is dropped"},
        {"../../escape.txt", "escape.txt", "no way out of the target directory"},
        {"plain", "plain", "a bare name stays"},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.reason);
        begin_receive(PROTO_YMODEM);
        // The first number of the info is the file size; it must arrive both in file_length and in
        // bytes_left.
        ASSERT_EQ(process_header(bytes_of(header_of(row.name, "1000 0 0 0 1 1000"))), 0);
        EXPECT_STREQ(proto.pathname, (prefix_ + row.stored).c_str());
        EXPECT_NE(proto.out_file, nullptr);
        EXPECT_EQ(proto.file_length, 1000);
        EXPECT_EQ(proto.bytes_left, 1000);
        EXPECT_TRUE(status_has_row("Receiving " + row.stored));
        EXPECT_TRUE(status_has_row("Mode BIN write"));
        close_output();
        // Nothing was written, so this shows that accepting the header already creates the file.
        EXPECT_TRUE(exists(prefix_ + row.stored));
    }
}

TEST_F(TransferMain, HeaderWithoutSizeMeansSizeUnknown) {
    begin_receive(PROTO_YMODEM);
    proto.file_length = 77;  // left from an earlier file of the batch
    // With an empty info text the name's NUL is followed by zeros only. The 77 must neither
    // survive nor be taken for this file's size: bytes_left becomes SIZE_UNKNOWN and file_length
    // 0.
    ASSERT_EQ(process_header(bytes_of(header_of("A.BIN", ""))), 0);
    EXPECT_EQ(proto.bytes_left, SIZE_UNKNOWN);
    EXPECT_EQ(proto.file_length, 0);
    EXPECT_EQ(field(kFileSizeField), "unknown");
}

TEST_F(TransferMain, NamesThatNameNoFileAreRefused) {
    struct Row {
        std::string name;
        const char* reason;
    };
    const std::vector<Row> table = {
        {"DIR\\", "the final component is empty"},
        {"sub/.", "\".\" would open the target directory itself"},
        {"a\\..", "\"..\" would open the parent directory"},
        {"..", "\"..\" alone"},
        {std::string(300, 'n'), "prefix and name do not fit into 259 characters"},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.reason);
        begin_receive(PROTO_ZMODEM);
        EXPECT_EQ(process_header(bytes_of(header_of(row.name, "10"))), -1);
        EXPECT_EQ(proto.out_file, nullptr);
        EXPECT_TRUE(status_has_row("Can't open output file!"));
        // The refusal comes before any question. No answer is queued, and the count covers all
        // rows so far.
        EXPECT_EQ(exists_questions(), 0);
    }
}

TEST_F(TransferMain, ExistingFileQuestion) {
    struct Row {
        int mode;
        int answer;  // command that closes the question
        int result;
        std::string content;  // of the file after the answer (and writing "new")
        std::vector<std::string> buttons;
        const char* reason;
    };
    // The mode decides the buttons, so the same id means different things: kButton1 + 1 is RESUME
    // after a ZModem start but NEW_NAME after a YModem one.
    const std::vector<std::string> z = {"OVERWRITE", "RESUME", "NEW_NAME"};
    const std::vector<std::string> y = {"OVERWRITE", "NEW_NAME", "SKIP"};
    const std::vector<Row> table = {
        {PROTO_YMODEM, kButton1, 0, "new", y, "OVERWRITE replaces the file"},
        {PROTO_YMODEM, kButton1 + 2, -1, "old", y, "SKIP refuses the file"},
        {PROTO_YMODEM, kDidCancel, -1, "old", y, "no answer refuses the file"},
        {PROTO_ZMODEM, kButton1 + 1, 0, "oldnew", z, "RESUME appends"},
        {PROTO_ZMODEM, kButton1, 0, "new", z, "OVERWRITE in the ZModem-first mode"},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.reason);
        write_file(dir_.file("F.TXT"), "old");
        ui_script_reset();
        begin_receive(row.mode);
        ui_script_answer(row.answer);
        EXPECT_EQ(process_header(bytes_of(header_of("F.TXT", "3"))), row.result);
        EXPECT_EQ(exists_questions(), 1);
        EXPECT_EQ(last_buttons(), row.buttons);
        // Only an accepted header leaves a file open. In the refused rows nothing is written, and
        // the content check below then proves that "old" was not truncated.
        if (proto.out_file) {
            ASSERT_EQ(tap_write("new", 1, 3, proto.out_file), 3u);
            close_output();
        }
        EXPECT_EQ(read_file(dir_.file("F.TXT")), row.content);
        // The mode has to be part of the test because the second button is RESUME only in the
        // ZModem set.
        const bool resumed = row.answer == kButton1 + 1 && row.mode == PROTO_ZMODEM;
        EXPECT_EQ(transfer_session.resumed, resumed ? 1 : 0);
        if (resumed) {
            // A resume starts counting at the length of what is already there, the 3 bytes of
            // "old".
            EXPECT_EQ(proto.byte_count, 3);
            EXPECT_TRUE(status_has_row("Mode BIN append"));
        }
    }
}

// A link at the received name is a taken name (the question comes) and is never followed:
// overwriting replaces the link itself, appending and resuming refuse it, and whatever it
// points to (a file, a directory, or nothing yet) stays as it is.
TEST_F(TransferMain, ReceivedFileNeverGoesThroughALink) {
    // The link targets live in a separate directory, so anything that went through a link would
    // show up there and not among the received files.
    TempDir elsewhere{false};
    const std::string precious = elsewhere.file("precious");
    const std::string missing = elsewhere.file("missing");
    const std::string folder = elsewhere.file("folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    struct Row {
        std::string points_to;
        int mode;
        int management;
        int answer;  // 0: no question is expected
        bool replaced;
        const char* reason;
    };
    const std::vector<Row> table = {
        {missing, PROTO_ZMODEM, 0, kButton1, true,
         "a dangling link: OVERWRITE replaces it, its target is not created"},
        {precious, PROTO_YMODEM, 0, kButton1, true, "a link to a file: OVERWRITE keeps the file"},
        {folder, PROTO_ZMODEM, 0, kButton1, true, "a link to a directory: nothing lands in it"},
        {precious, PROTO_ZMODEM, 0, kButton1 + 1, false, "RESUME never appends through a link"},
        {missing, PROTO_ZMODEM, 0, kButton1 + 1, false, "nor to a dangling one"},
        {precious, PROTO_ZMODEM, 3, kButton1, false, "the sender's append mode refuses it too"},
        {precious, PROTO_ZMODEM, 7, 0, false, "protect refuses an existing name at once"},
        {missing, PROTO_YMODEM, 0, kButton1 + 2, false, "SKIP leaves the link"},
    };
    const std::string link = dir_.file("link.txt");
    for (const Row& row : table) {
        SCOPED_TRACE(row.reason);
        // Written afresh for each row, so that damage done in one row cannot hide or cause a
        // failure in the next.
        write_file(precious, "precious");
        ASSERT_EQ(symlink(row.points_to.c_str(), link.c_str()), 0);
        ui_script_reset();
        begin_receive(row.mode);
        proto.file_management = row.management;
        if (row.answer) ui_script_answer(row.answer);
        const int r = process_header(bytes_of(header_of("link.txt", "3")));
        // In the row with management 3 the question is asked and answered with OVERWRITE, yet the
        // result is still -1: the append request decides, and appending refuses a link.
        EXPECT_EQ(r, row.replaced ? 0 : -1);
        EXPECT_EQ(exists_questions(), row.answer ? 1 : 0);
        if (proto.out_file) {
            ASSERT_EQ(tap_write("new", 1, 3, proto.out_file), 3u);
            close_output();
        }
        struct stat st {};
        // lstat() looks at the link itself; stat() would report on its target and could not tell a
        // replaced link from a followed one.
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        if (row.replaced) {
            EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link itself was replaced";
            EXPECT_EQ(read_file(link), "new");
        } else {
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays";
        }
        EXPECT_EQ(read_file(precious), "precious");
        EXPECT_FALSE(exists(missing));
        EXPECT_TRUE(std::filesystem::is_empty(folder));
        // symlink() fails on an existing name, so the link, or the file that replaced it, must go
        // before the next row.
        ASSERT_EQ(unlink(link.c_str()), 0);
    }
}

// The download directory itself may be a link: that is the user's own choice, and followed.
TEST_F(TransferMain, TargetDirectoryThatIsALinkIsFollowed) {
    TempDir real{false};
    const std::string link = dir_.file("DOWNLOAD");
    ASSERT_EQ(symlink(real.path().c_str(), link.c_str()), 0);
    // Must be changed before begin_receive(), which copies the prefix into proto.pathname.
    prefix_ = link + "/";
    begin_receive(PROTO_ZMODEM);
    ASSERT_EQ(process_header(bytes_of(header_of("a.txt", "3"))), 0);
    EXPECT_EQ(exists_questions(), 0);
    ASSERT_EQ(tap_write("new", 1, 3, proto.out_file), 3u);
    close_output();
    EXPECT_EQ(read_file(real.file("a.txt")), "new");
}

// Control bytes of a received name are stored as "_", and the dialog shows the stored name.
TEST_F(TransferMain, ControlBytesOfReceivedNamesAreReplaced) {
    struct Row {
        std::string name;
        std::string stored;
        const char* reason;
    };
    // Only the control byte itself is replaced, one "_" for each, and the printable rest of an
    // escape sequence stays: ESC "[2J" becomes "_[2J". The stored names must differ from each
    // other, since the rows share one directory and a repeated name would raise the question.
    const std::vector<Row> table = {
        {"\x1b[2J\x1b]0;owned\x07.txt", "_[2J_]0;owned_.txt",
         "escape sequences would act on a terminal that lists the directory"},
        {"bell\x07.txt", "bell_.txt", "BEL"},
        {"del\x7f.txt", "del_.txt", "DEL"},
        {"tab\tline\nbreak\r", "tab_line_break_", "tab, line feed and carriage return"},
        {"\x01\x1f", "__", "the lowest and highest control byte, even as the whole name"},
        {"dir\x1b\\ok.txt", "ok.txt", "bytes of dropped directories do not matter"},
        {"caf\xe9 \x80\xff.txt", "caf\xe9 \x80\xff.txt",
         "bytes above 0x7F are characters of the sender's code page"},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.reason);
        begin_receive(PROTO_ZMODEM);
        ASSERT_EQ(process_header(bytes_of(header_of(row.name, "1"))), 0);
        EXPECT_STREQ(proto.pathname, (prefix_ + row.stored).c_str());
        EXPECT_EQ(field(kFileNameField), prefix_ + row.stored);
        EXPECT_TRUE(status_has_row("Receiving " + row.stored));
        close_output();
        EXPECT_TRUE(exists(prefix_ + row.stored));
    }
    // Compares the complete directory listing with the expected names, which also catches a stray
    // extra file that the checks for each row would miss.
    std::set<std::string> stored, want;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
        stored.insert(e.path().filename().string());
    for (const Row& row : table) want.insert(row.stored);
    EXPECT_EQ(stored, want) << "no name was stored as it came";
}

// The answers are queued in the order in which the dialogs come: question for F.TXT, entry of
// G.TXT, question for G.TXT, entry of H.TXT. H.TXT is free, so there are two questions, and the
// entry dialogs are not counted among them.
TEST_F(TransferMain, NewNameThatAlsoExistsAsksAgain) {
    write_file(dir_.file("F.TXT"), "one");
    write_file(dir_.file("G.TXT"), "two");
    begin_receive(PROTO_YMODEM);
    ui_script_answer(kButton1 + 1);  // NEW_NAME
    ui_script_answer(kDidOk, {{kEntryField, dir_.file("G.TXT")}});
    ui_script_answer(kButton1 + 1);  // NEW_NAME again
    ui_script_answer(kDidOk, {{kEntryField, dir_.file("H.TXT")}});
    ASSERT_EQ(process_header(bytes_of(header_of("F.TXT", "3"))), 0);
    EXPECT_EQ(exists_questions(), 2);
    EXPECT_STREQ(proto.pathname, dir_.file("H.TXT").c_str());
    close_output();
    EXPECT_EQ(read_file(dir_.file("F.TXT")), "one");
    EXPECT_EQ(read_file(dir_.file("G.TXT")), "two");
    EXPECT_TRUE(exists(dir_.file("H.TXT")));
}

TEST_F(TransferMain, ZModemManagementOptions) {
    write_file(dir_.file("P.TXT"), "keep");
    begin_receive(PROTO_ZMODEM);
    proto.file_management = 7;  // protect: refused without a question
    EXPECT_EQ(process_header(bytes_of(header_of("P.TXT", "4"))), -1);
    EXPECT_EQ(exists_questions(), 0);

    begin_receive(PROTO_ZMODEM);
    proto.file_management = 3;  // append to a new file
    ASSERT_EQ(process_header(bytes_of(header_of("Q.TXT", "4"))), 0);
    // The file stays open at the end of the test; TearDown() closes it.
    EXPECT_TRUE(status_has_row("Mode BIN append"));
}

// ---- Sent headers ----------------------------------------------------------------------------

TEST_F(TransferMain, HeaderOfAFileSentAlone) {
    open_line();
    begin_send(PROTO_YMODEM);
    write_file(dir_.file("FILE.TXT"), std::string(1000, 'a'));
    // The header announces these counters as they stand before this file is taken off them, hence
    // the "1 1000" at the end of the text. Afterwards both are 0.
    proto.files_left = 1;  // as the overview counted
    proto.bytes_left_total = 1000;
    std::string wire;
    // The peer has to be running before send_header() is called, because the call waits for the
    // receiver's "C" and ACK.
    peer([&](int fd) { wire = take_block0(fd); });
    ASSERT_EQ(send_header(dir_.file("FILE.TXT").c_str()), 0);
    join();
    ASSERT_EQ(wire.size(), 133u);
    EXPECT_EQ(wire[0], SOH);
    EXPECT_EQ(wire[1], 0);
    const std::string data = wire.substr(3, 128);
    std::string expect = "FILE.TXT";
    expect += '\0';
    expect += "1000 0 0 0 1 1000";
    // One byte more than the text is compared, so the terminating NUL is checked too: 8 + 1 + 17
    // characters and the NUL make 27 bytes.
    EXPECT_EQ(data.substr(0, expect.size() + 1), expect + '\0');
    // The last byte of the block holds the sector count rounded up: 1127 / 128 gives 8. The dialog
    // text below rounds down and shows 7 for the same 1000 bytes.
    EXPECT_EQ(static_cast<unsigned char>(data[127]), (1000 + 127) / 128);
    EXPECT_EQ(data[126], 0);
    EXPECT_EQ(proto.files_left, 0);
    EXPECT_EQ(proto.bytes_left_total, 0);
    EXPECT_EQ(proto.block_len, 128);
    EXPECT_TRUE(status_has_row("Awaiting pathname NAK for FILE.TXT"));
    EXPECT_EQ(field(kFileSizeField), "1000 bytes (7 sectors)");
}

// An empty path stands for the end of the batch. All 128 data bytes must be zero, including the
// last one, where a file's header carries its sector count.
TEST_F(TransferMain, EndOfBatchHeaderCarriesNoText) {
    open_line();
    begin_send(PROTO_YMODEM);
    std::string wire;
    peer([&](int fd) { wire = take_block0(fd); });
    ASSERT_EQ(send_header(""), 0);
    join();
    ASSERT_EQ(wire.size(), 133u);
    EXPECT_EQ(wire.substr(3, 128), std::string(128, '\0'));
    EXPECT_TRUE(status_has_row("Awaiting pathname NAK for <END>"));
}

// A header that does not fit into 128 bytes switches to 1K blocks, and block 0 goes as a 1K
// block too, so that the receiver does not get a cut size.
TEST_F(TransferMain, LongHeaderUsesKilobyteBlocks) {
    open_line();
    begin_send(PROTO_YMODEM);
    // 120 characters of name, a NUL and 17 characters of info make 138 bytes, more than a 128-byte
    // block holds. The info text therefore starts at offset 121.
    const std::string name(120, 'L');
    write_file(dir_.file(name), std::string(1000, 'b'));
    proto.files_left = 1;
    proto.bytes_left_total = 1000;
    std::string wire;
    peer([&](int fd) { wire = take_block0(fd); });
    ASSERT_EQ(send_header(dir_.file(name).c_str()), 0);
    join();
    EXPECT_EQ(proto.block_len, 1024);
    ASSERT_EQ(wire.size(), 1029u);
    EXPECT_EQ(wire[0], STX);
    const std::string data = wire.substr(3, 1024);
    EXPECT_EQ(data.substr(0, 121), name + '\0');
    EXPECT_STREQ(data.c_str() + 121, "1000 0 0 0 1 1000");
    // What our own receiver makes of it.
    ASSERT_EQ(unlink(dir_.file(name).c_str()), 0);
    // The sent file had to be deleted first because the receive writes to the same directory;
    // otherwise the name would be taken and the question would come.
    begin_receive(PROTO_YMODEM);
    ASSERT_EQ(process_header(bytes_of(data)), 0);
    EXPECT_EQ(proto.bytes_left, 1000);
}

TEST_F(TransferMain, SingleFileHeaderOnlyShowsTheSize) {
    open_line();
    begin_send(PROTO_SINGLE);
    write_file(dir_.file("X.BIN"), std::string(1000, 'c'));
    EXPECT_EQ(send_header(dir_.file("X.BIN").c_str()), 0);
    EXPECT_EQ(field(kFileSizeField), "1000 bytes (7 sectors)");
    // No peer runs here: in this mode the call must return without waiting for a receiver, and the
    // line stays silent for 200 ms.
    EXPECT_EQ(pty_drain(line_.master, 200), "");
}

// ---- Whole runs ------------------------------------------------------------------------------

TEST_F(TransferMain, ZModemOverviewOfASingleFile) {
    open_line();
    write_file(dir_.file("ONE.TXT"), std::string(1000, 'o'));
    const std::string name = dir_.file("ONE.TXT");
    std::string seen;
    peer([&](int fd) {
        // No ZModem receiver: cancel at the first request wait.
        const std::string start = pty_read(fd, 3, 30000);
        seen = start;
        // Ten CAN from the remote side end the session, so the run returns 128 for failure, but
        // only after the overview rows have been written.
        pty_write_all(fd, std::string(10, CAN));
        // Keeps reading until the program has sent its own cancel sequence, so its last output has
        // a reader.
        await_cancel(fd);
    });
    EXPECT_EQ(send_main(send_request('z', "", name)), 128);
    join();
    EXPECT_EQ(seen, "rz\r");
    EXPECT_TRUE(status_has_row("Overview:"));
    EXPECT_TRUE(status_has_row(" 1 file 1000 bytes, estimated "));
    EXPECT_FALSE(status_has_row(" 1 files"));
}

TEST_F(TransferMain, UploadWithNoReadableFileFails) {
    open_line();
    const std::string name = dir_.file("MISSING");
    std::string seen;
    peer([&](int fd) { await_cancel(fd, &seen); });
    EXPECT_EQ(send_main(send_request('y', "", name)),
              129);  // failure, with the skipped file in bit 0
    join();
    EXPECT_TRUE(status_has_row("Can't open any of the files."));
    // await_cancel() fills the string only on success, so this fails as well when the sequence
    // never came.
    EXPECT_NE(seen.find(std::string(10, CAN)), std::string::npos);
}

TEST_F(TransferMain, SkipInYModemEndsTheBatchWithCancel) {
    open_line();
    write_file(dir_.file("EXIST.TXT"), "mine");
    ui_script_answer(kButton1 + 2);  // SKIP
    bool cancelled = false;
    peer([&](int fd) {
        if (!await_byte(fd, 'C')) return;
        // Cut to 128 bytes so that block() frames it with SOH. The name and the "5" lie at the
        // front, so only zeros are lost.
        pty_write_all(fd, block(0, header_of("EXIST.TXT", "5").substr(0, 128)));
        cancelled = await_cancel(fd);
    });
    EXPECT_EQ(receive_main(receive_request('y', "c", prefix_)), 128);
    join();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(exists_questions(), 1);
    EXPECT_EQ(read_file(dir_.file("EXIST.TXT")), "mine");
}

// A full disk fails the download with an error row and the cancel sequence.
TEST_F(TransferMain, WriteFailureFailsTheDownload) {
    open_line();
    ui_script_answer(kButton1);  // "/dev/full" exists: OVERWRITE
    bool cancelled = false;
    peer([&](int fd) {
        if (!await_byte(fd, 'C')) return;
        std::string seen;
        // Offers at most 64 KB. The error need not show at the first block, so blocks are sent for
        // as long as the program acknowledges them.
        for (int n = 1; n <= 64; n++) {
            pty_write_all(fd, block(n, std::string(1024, static_cast<char>(n))));
            const std::string r = pty_read(fd, 1, 30000);
            if (r.empty() || r[0] != ACK) {
                // This byte may already be the first of the ten CAN. Without handing it on,
                // await_cancel() would find only nine and time out.
                seen = r;
                break;
            }
        }
        cancelled = await_cancel(fd, nullptr, seen);
    });
    EXPECT_EQ(receive_main(receive_request('x', "c", "/dev/full")), 128);
    join();
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(status_has_row("File write ERROR"));
    EXPECT_FALSE(status_has_row("Normal end of file"));
}

// ---- Against lrzsz ---------------------------------------------------------------------------

// sz sends two files into a download directory: one whose name is taken by a dangling link to
// a place outside it, one named with control bytes. The link is replaced, never followed, and
// the control bytes are stored as "_".
TEST(TransferMainSz, LinkAndControlBytesInADownloadFromSz) {
    // This test does not use the fixture, so it resets the core itself and closes the port, the
    // relay and the lock directory at its end.
    core_reset();
    TempDir locks{false}, work{false}, elsewhere{false};
    lockfile_set_dir(locks.path().c_str());
    settings.baud = 115200;
    Relay relay;
    RelayOptions pipes;
    pipes.peer_on_pipes = true;  // sz's last words survive its exit there
    ASSERT_TRUE(relay.start(pipes));
    SETTINGS_SET_TEXT(device_name, relay.program_path().c_str());
    ASSERT_EQ(serial_open(), 0);
    const std::string src = work.file("src"), dst = work.file("DOWNLOAD");
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dst.c_str(), 0755), 0);
    const std::string odd = "e\x1b[1mvil\x07.txt";
    write_file(src + "/link.txt", "through the link?\n");
    write_file(src + "/" + odd, "odd name\n");
    const std::string outside = elsewhere.file("planted");
    ASSERT_EQ(symlink(outside.c_str(), (dst + "/link.txt").c_str()), 0);

    // One answer is enough: only link.txt is taken, and the name with control bytes is new in the
    // target directory.
    ui_script_answer(20190);  // OVERWRITE for the taken name
    const pid_t pid =
        relay.spawn_peer({"sz", "-b", "-q", "link.txt", odd}, src, work.file("peer.log"));
    ASSERT_GT(pid, 0);
    const std::string target = dst + "/";
    EXPECT_EQ(receive_main(receive_request('z', "", target)), 0);
    // sz is given time to finish before the relay stops, so that its exit status reflects the
    // transfer and not a line that was cut.
    EXPECT_EQ(wait_for_exit(pid, 60000), 0) << read_file(work.file("peer.log"));
    serial_reset();
    relay.stop();
    lockfile_reset();

    const auto texts = ui_script_texts("dialog");
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "FILE EXISTS!"), 1);
    struct stat st {};
    ASSERT_EQ(lstat((dst + "/link.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link was replaced";
    EXPECT_EQ(read_file(dst + "/link.txt"), "through the link?\n");
    // The target of the dangling link must still be missing. lstat() would find even a link at
    // that place.
    EXPECT_NE(lstat(outside.c_str(), &st), 0) << "nothing was written outside";
    // ESC and BEL each turn into "_", while "[1m" stays as ordinary text. The check after it makes
    // sure that the raw name does not exist beside the stored one.
    EXPECT_EQ(read_file(dst + "/e_[1mvil_.txt"), "odd name\n");
    EXPECT_NE(lstat((dst + "/" + odd).c_str(), &st), 0);
}

}  // namespace
