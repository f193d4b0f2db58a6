// Uploads of several files through the real window offscreen, against lrzsz's rz and rb: the
// Upload command's file dialog takes several files at once, and files dropped on the terminal
// window are offered for an upload with the settings' protocol.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "resources/dialog1.h"
#include "settings/settings.h"
#include "tests/qt/qt_test_app.h"
#include "tests/support/random_bytes.h"
#include "tests/support/relay.h"
#include "tests/support/tempdir.h"
#include "transfer/session.h"
#include "window/qt_app.h"
#include "window/qt_shell.h"

namespace {

// Whether the peer has ended; its exit status goes to *status.
bool peer_ended(pid_t pid, int* status) {
    int raw = 0;
    if (waitpid(pid, &raw, WNOHANG) != pid) return false;
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return true;
}

QPushButton* visible_button(QWidget* w, const QString& text) {
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->isVisible() && b->text().remove(QLatin1Char('&')) == text) return b;
    return nullptr;
}

// The user's hand: answers the file dialog by typing names, the question with Yes, records and
// closes a message box, and ends the status dialog's end wait with OK.
struct Hand {
    QString typed;  // what goes into the file dialog's name field
    QFileDialog::FileMode mode = QFileDialog::AnyFile;  // the dialog's, as it was seen
    int file_dialogs = 0;
    std::vector<std::string> questions;  // texts of the Yes/No dialogs
    std::vector<std::string> boxes;      // texts of message boxes

    void act() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            file_dialogs++;
            mode = dialog->fileMode();
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr) << "the dialog is Qt's own, with a name field";
            name->setText(typed);
            static_cast<QDialog*>(dialog)->accept();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes.push_back(box->text().toStdString());
            box->accept();
        } else if (modal) {
            if (QPushButton* yes = visible_button(modal, QStringLiteral("Yes"))) {
                if (auto* label = modal->findChild<QLabel*>())
                    questions.push_back(label->text().toStdString());
                yes->click();
            }
        }
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == QStringLiteral("Filetransfer"))
                if (QPushButton* ok = visible_button(w, QStringLiteral("OK"))) ok->click();
    }
};

class WindowUpload : public ::testing::Test {
   protected:
    static void SetUpTestSuite() { application(); }

    void SetUp() override {
        home_ = fresh_home();
        hand_ = Hand{};
        timer_ = std::make_unique<QTimer>();
        QObject::connect(timer_.get(), &QTimer::timeout, [this] { hand_.act(); });
        timer_->start(50);
    }
    void TearDown() override {
        timer_.reset();
        app_shutdown();
        core_reset();
        relay_.stop();
        unsetenv("QNT_HOME");
        home_.reset();
    }

    void start(int protocol, bool peer_on_pipes = false) {
        RelayOptions options;
        options.peer_on_pipes = peer_on_pipes;
        ASSERT_TRUE(relay_.start(options));
        std::string prog = "qnt", dev = relay_.program_path();
        char* argv[] = {prog.data(), dev.data(), nullptr};
        ASSERT_EQ(app_startup(2, argv), -1);
        ASSERT_TRUE(qt_shell.frame);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(qt_shell.frame));
        settings.protocol = protocol;
        // rz announces itself as it starts; that would start an upload by itself, with a file
        // dialog of its own, before the command or the drop does.
        settings.auto_transfer = 0;
        SETTINGS_SET_TEXT(settings.upload_dir, ours_.path().c_str());
    }

    // Files of our side, each of its own size and contents.
    void make_files(const std::vector<std::string>& names) {
        uint32_t seed = 3;
        for (const std::string& n : names) {
            write_file(ours_.file(n), random_bytes(5000 + 40000 * seed, seed));
            seed++;
        }
    }
    bool arrived(const std::string& name) {
        return read_file(theirs_.file(name)) == read_file(ours_.file(name));
    }
    // Waits for the peer's end and the transfer's; the peer's exit status.
    int finish(pid_t peer) {
        int status = -1;
        EXPECT_TRUE(
            wait_until([&] { return peer_ended(peer, &status) && !transfer_active; }, 120000))
            << "the upload did not start and end";
        return status;
    }
    void drop(const std::vector<std::string>& names) {
        QList<QUrl> urls;
        for (const std::string& n : names)
            urls.push_back(QUrl::fromLocalFile(ours_.file(n).c_str()));
        QMimeData mime;
        mime.setUrls(urls);
        const QPoint at(20, 20);
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        enter.setAccepted(false);
        QApplication::sendEvent(qt_shell.terminal, &enter);
        EXPECT_TRUE(enter.isAccepted()) << "the terminal window takes local files";
        QDropEvent event(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        event.setAccepted(false);
        QApplication::sendEvent(qt_shell.terminal, &event);
        EXPECT_TRUE(event.isAccepted());
    }

    std::unique_ptr<TempDir> home_;
    std::unique_ptr<QTimer> timer_;
    Hand hand_;
    Relay relay_;
    TempDir ours_{false};
    TempDir theirs_{false};
};

struct PeerRow {
    const char* why;
    int protocol;
    std::vector<std::string> peer;
    bool on_pipes;  // rb's last reply survives its exit on pipes only
};
const PeerRow kPeers[] = {
    {"ZModem to rz", kProtocolZmodem, {"rz", "-b", "-q"}, false},
    {"YModem to rb", kProtocolYmodem, {"rb"}, true},
};

// The Upload command's file dialog takes existing files, several at once, and sends them all.
TEST_F(WindowUpload, UploadCommandSendsEveryFileChosenAtOnce) {
    for (const PeerRow& row : kPeers) {
        SCOPED_TRACE(row.why);
        if (qt_shell.frame) TearDown(), SetUp();
        start(row.protocol, row.on_pipes);
        make_files({"one.bin", "two.bin", "three.bin"});
        hand_.typed = QStringLiteral("\"one.bin\" \"two.bin\" \"three.bin\"");
        const pid_t peer = relay_.spawn_peer(row.peer, theirs_.path(), theirs_.file("peer.log"));
        ASSERT_GT(peer, 0);
        QTimer::singleShot(0, [] { shell_route(kCmdUpload); });
        EXPECT_EQ(finish(peer), 0) << read_file(theirs_.file("peer.log"));
        EXPECT_EQ(hand_.file_dialogs, 1);
        EXPECT_EQ(hand_.mode, QFileDialog::ExistingFiles);
        for (const char* n : {"one.bin", "two.bin", "three.bin"}) EXPECT_TRUE(arrived(n)) << n;
        std::remove(theirs_.file("one.bin").c_str());
        std::remove(theirs_.file("two.bin").c_str());
        std::remove(theirs_.file("three.bin").c_str());
    }
}

// Files dropped on the terminal window: the question names them and the protocol; answered Yes
// they go to rz, a file that cannot be read skipped; XModem refuses two files plainly.
TEST_F(WindowUpload, DroppedFilesAreOfferedForAnUpload) {
    struct Row {
        const char* why;
        int protocol;
        std::vector<std::string> dropped;
        std::vector<std::string> sent;  // what arrives; empty: no transfer, a box says why
        const char* told;               // the question, or the box's text
    };
    const Row rows[] = {
        {"two files to rz",
         kProtocolZmodem,
         {"a.bin", "b.bin"},
         {"a.bin", "b.bin"},
         "Upload these 2 files with ZModem?"},
        {"a file that cannot be read is skipped",
         kProtocolZmodem,
         {"a.bin", "gone.bin"},
         {"a.bin"},
         "Upload these 2 files with ZModem?"},
        {"XModem takes one file",
         kProtocolXmodem,
         {"a.bin", "b.bin"},
         {},
         "XModem sends one file at a time: send the files one by one, or choose YModem or "
         "ZModem to send them together."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        if (qt_shell.frame) TearDown(), SetUp();
        start(r.protocol);
        make_files({"a.bin", "b.bin"});
        pid_t peer = -1;
        if (!r.sent.empty()) {
            peer = relay_.spawn_peer({"rz", "-b", "-q"}, theirs_.path(), theirs_.file("peer.log"));
            ASSERT_GT(peer, 0);
        }
        drop(r.dropped);
        if (r.sent.empty()) {
            EXPECT_TRUE(wait_until([&] { return !hand_.boxes.empty(); }));
            EXPECT_EQ(hand_.boxes, (std::vector<std::string>{r.told}));
            EXPECT_TRUE(hand_.questions.empty());
            continue;
        }
        EXPECT_EQ(finish(peer), 0) << read_file(theirs_.file("peer.log"));
        EXPECT_EQ(hand_.questions, (std::vector<std::string>{r.told}));
        for (const std::string& n : r.sent) EXPECT_TRUE(arrived(n)) << n;
        EXPECT_EQ(hand_.file_dialogs, 0) << "a drop names its files";
        for (const char* n : {"a.bin", "b.bin"}) std::remove(theirs_.file(n).c_str());
    }
}

// Only local files are taken: text or a web link dragged over the window is refused.
TEST_F(WindowUpload, OnlyLocalFilesAreTaken) {
    start(kProtocolZmodem);
    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.org/file.bin"))});
    QMimeData text;
    text.setText(QStringLiteral("/etc/hostname"));
    for (QMimeData* mime : {&web, &text}) {
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        enter.setAccepted(false);
        QApplication::sendEvent(qt_shell.terminal, &enter);
        EXPECT_FALSE(enter.isAccepted());
    }
}

}  // namespace
