// Uploads of several files at once against lrzsz's rz and rb as black boxes, over a relayed pair
// of pseudo-terminals: the files chosen together in the file dialog go as one batch, a file
// that cannot be read is said and skipped, and files dropped on the window are offered for an
// upload with the settings' protocol (refused while a transfer runs, without a line, and for
// several files on a one-file protocol).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/lockfile.h"
#include "platform/ui_script.h"
#include "resources/dialog2.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "tests/support/core_reset.h"
#include "tests/support/peer_watch.h"
#include "tests/support/random_bytes.h"
#include "tests/support/relay.h"
#include "tests/support/status_rows.h"
#include "tests/support/tempdir.h"
#include "transfer/proto.h"
#include "transfer/session.h"

namespace {

constexpr int kPeerWaitMs = 60000;
constexpr int kYes = 20190;  // the first button of the request dialog

class BatchUpload : public ::testing::Test {
   protected:
    void SetUp() override { begin(); }
    void TearDown() override { end(); }

    // A fresh line and fresh folders on both sides, for each row of a table.
    void begin() {
        end();
        ours_ = std::make_unique<TempDir>(false);
        theirs_ = std::make_unique<TempDir>(false);
        lockfile_set_dir(locks_.path().c_str());
        settings.baud = 115200;
        ASSERT_TRUE(line_.start({}));
        SETTINGS_SET_TEXT(device_name, line_.program_path().c_str());
        ASSERT_EQ(serial_open(), 0);
        SETTINGS_SET_TEXT(settings.upload_dir, ours_->path().c_str());
        ui_script_set_pump_hook(peer_watch_pump);
    }
    void end() {
        peer_watch_stop();
        core_reset();
        line_.stop();
    }

    void spawn(const std::vector<std::string>& argv) {
        peer_watch = PeerWatch{};
        peer_watch.pid = line_.spawn_peer(argv, theirs_->path(), ours_->file("peer.log"));
        ASSERT_GT(peer_watch.pid, 0);
    }
    // Files of our side with their contents, each of its own size.
    std::vector<std::string> make_files(const std::vector<std::string>& names) {
        std::vector<std::string> paths;
        uint32_t seed = 7;
        for (const std::string& n : names) {
            paths.push_back(ours_->file(n));
            write_file(paths.back(), xmodem_file_data(1000 + 9000 * seed, seed));
            seed++;
        }
        return paths;
    }
    std::string all_rows() {
        std::string out;
        for (const auto& r : status_rows()) out += r + "\n";
        return out;
    }
    // The names the status dialog's "Filename:" field showed, in order.
    std::vector<std::string> shown_names() {
        std::vector<std::string> names;
        for (const auto& [id, text] : ui_script_modeless(kDlgFiletransfer).sets)
            if (id == kFtFilename && !text.empty()) names.push_back(text);  // "": a batch's end
        return names;
    }
    bool arrived(const std::string& name) {
        return read_file(theirs_->file(name)) == read_file(ours_->file(name));
    }
    bool there(const std::string& name) {
        struct stat st;
        return stat(theirs_->file(name).c_str(), &st) == 0;
    }

    TempDir locks_{false};
    std::unique_ptr<TempDir> ours_;
    std::unique_ptr<TempDir> theirs_;
    Relay line_;
};

struct PeerRow {
    const char* why;
    int protocol;
    std::vector<std::string> peer;
};
const PeerRow kPeers[] = {
    {"ZModem to rz", kProtocolZmodem, {"rz", "-b", "-q"}},
    {"YModem to rb", kProtocolYmodem, {"rb"}},
};

// The Upload command's file dialog takes several files at once, and they go as one batch, each
// shown in the status dialog as it goes.
TEST_F(BatchUpload, FilesChosenTogetherArriveAsOneBatch) {
    for (const PeerRow& row : kPeers) {
        SCOPED_TRACE(row.why);
        begin();
        settings.protocol = row.protocol;
        const std::vector<std::string> names = {"one.bin", "two.bin", "three.bin"};
        const std::vector<std::string> paths = make_files(names);
        ui_script_answer_files(paths);
        spawn(row.peer);
        transfer_upload(nullptr);
        EXPECT_TRUE(peer_watch_upload_through(proto.exit_code)) << all_rows();
        EXPECT_EQ(peer_watch_exit(kPeerWaitMs), 0) << read_file(ours_->file("peer.log"));
        const std::vector<std::string> files = ui_script_texts("file");
        ASSERT_EQ(files.size(), 1u);
        for (const UiEvent& e : ui_script_events())
            if (e.kind == "file") {
                EXPECT_EQ(e.id, 1) << "the dialog takes several files";
            }
        for (const std::string& n : names) EXPECT_TRUE(arrived(n)) << n;
        EXPECT_EQ(shown_names(), paths) << "each file is shown as it goes";
        long total = 0;
        for (const std::string& p : paths) total += static_cast<long>(read_file(p).size());
        EXPECT_TRUE(status_has_row(" 3 files " + std::to_string(total) + " bytes, estimated " +
                                   estimate_minutes(3, total) + " minutes"))
            << all_rows();
    }
}

// A file of the batch that cannot be read (gone, or a directory, or empty) is said in a row of
// its own and skipped; the others arrive, and the exit code tells of the skipped ones.
TEST_F(BatchUpload, AFileThatCannotBeReadIsSaidAndSkipped) {
    for (const PeerRow& row : kPeers) {
        SCOPED_TRACE(row.why);
        begin();
        settings.protocol = row.protocol;
        const std::vector<std::string> good = make_files({"first.bin", "last.bin"});
        mkdir(ours_->file("folder").c_str(), 0755);
        write_file(ours_->file("empty.bin"), "");
        ui_script_answer_files({good[0], ours_->file("gone.bin"), ours_->file("folder"),
                                ours_->file("empty.bin"), good[1]});
        spawn(row.peer);
        transfer_upload(nullptr);
        EXPECT_TRUE(peer_watch_upload_through(proto.exit_code & ~1)) << all_rows();
        EXPECT_EQ(proto.exit_code & 1, 1) << "bit 0: files were skipped";
        EXPECT_EQ(peer_watch_exit(kPeerWaitMs), 0) << read_file(ours_->file("peer.log"));
        EXPECT_TRUE(arrived("first.bin"));
        EXPECT_TRUE(arrived("last.bin"));
        EXPECT_FALSE(there("gone.bin"));
        EXPECT_FALSE(there("empty.bin"));
        EXPECT_TRUE(status_has_row("Skipped gone.bin: cannot be read")) << all_rows();
        EXPECT_TRUE(status_has_row("Skipped folder: cannot be read")) << all_rows();
        EXPECT_TRUE(status_has_row("Skipped empty.bin: empty")) << all_rows();
    }
}

// XModem carries one file: its file dialog takes one.
TEST_F(BatchUpload, XModemAsksForOneFile) {
    settings.protocol = kProtocolXmodem;
    ui_script_answer_file("");
    transfer_upload(nullptr);
    ASSERT_EQ(ui_script_texts("file").size(), 1u);
    for (const UiEvent& e : ui_script_events())
        if (e.kind == "file") {
            EXPECT_EQ(e.id, 0) << "the dialog takes one file";
        }
}

// Dropped files are offered for an upload with the settings' protocol, and Yes sends them.
TEST_F(BatchUpload, DroppedFilesAnsweredYesGoToRz) {
    settings.protocol = kProtocolZmodem;
    const std::vector<std::string> paths = make_files({"drop1.bin", "drop2.bin"});
    ui_script_answer(kYes);
    spawn({"rz", "-b", "-q"});
    transfer_offer_upload(paths);
    EXPECT_EQ(ui_script_texts("dialog"),
              (std::vector<std::string>{"Upload these 2 files with ZModem?"}));
    EXPECT_TRUE(peer_watch_upload_through(proto.exit_code)) << all_rows();
    EXPECT_EQ(peer_watch_exit(kPeerWaitMs), 0) << read_file(ours_->file("peer.log"));
    EXPECT_TRUE(arrived("drop1.bin"));
    EXPECT_TRUE(arrived("drop2.bin"));
    EXPECT_TRUE(ui_script_texts("file").empty()) << "a drop names its files: no file dialog";
}

// Where a drop sends nothing: what the user is told, and that no transfer starts.
int g_sends = 0;
int count_send(const TransferRequest&) {
    g_sends++;
    return 0;
}

TEST_F(BatchUpload, DropsThatSendNothing) {
    struct Row {
        const char* why;
        int protocol;
        int files;
        bool transfer_running;
        bool line_open;
        int answer;        // the Yes/No question's button, 0 when it is not asked
        const char* kind;  // the event that tells the user, "" when none beyond the question
        const char* text;  // its text
    };
    const Row rows[] = {
        {"a transfer runs: told on the info line, no box holds it up", kProtocolZmodem, 1, true,
         true, 0, "info", "A transfer is running: the dropped files were not sent"},
        {"no line is open", kProtocolZmodem, 2, false, false, 0, "box",
         "No line is open: the dropped files cannot be sent."},
        {"XModem takes one file", kProtocolXmodem, 2, false, true, 0, "box",
         "XModem sends one file at a time: send the files one by one, or choose YModem or "
         "ZModem to send them together."},
        {"no protocol has the settings' value", 9, 1, false, true, 0, "box",
         "Internal error, protocol not found"},
        {"the user answers No", kProtocolZmodem, 1, false, true, kYes + 1, "", ""},
        {"the user closes the question", kProtocolYmodem, 3, false, true, kDidCancel, "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        begin();
        g_sends = 0;
        transfer_set_main_routines(count_send, count_send);
        settings.protocol = r.protocol;
        std::vector<std::string> paths;
        for (int i = 0; i < r.files; i++) paths.push_back(ours_->file("f" + std::to_string(i)));
        make_files({"f0", "f1", "f2"});
        if (!r.line_open) serial_close();
        if (r.answer) ui_script_answer(r.answer);
        transfer_active = r.transfer_running ? 1 : 0;
        transfer_offer_upload(paths);
        transfer_active = 0;
        EXPECT_EQ(g_sends, 0);
        EXPECT_EQ(ui_script_texts("dialog").size(), r.answer ? 1u : 0u);
        if (r.kind[0]) {
            EXPECT_EQ(ui_script_texts(r.kind), (std::vector<std::string>{r.text}));
        }
        if (r.transfer_running) {
            EXPECT_FALSE(ui_script_texts("tone").empty()) << "a busy beep";
        }
    }
}

// One dropped file is named in the question; on XModem it goes as the Upload command sends it.
TEST_F(BatchUpload, OneDroppedFileOnXModemIsNamedAndSent) {
    g_sends = 0;
    transfer_set_main_routines(count_send, count_send);
    settings.protocol = kProtocolXmodem;
    const std::vector<std::string> paths = make_files({"single.bin"});
    ui_script_answer(kYes);
    transfer_offer_upload(paths);
    EXPECT_EQ(ui_script_texts("dialog"),
              (std::vector<std::string>{"Upload single.bin with XModem?"}));
    EXPECT_EQ(g_sends, 1);
}

}  // namespace
