// The browse window, mouse marking and the clipboard in the real program on the offscreen
// platform: Browse on a filled capture and its scrolling, marks dragged over the terminal's
// text into QClipboard, a paste of text outside code page 437 to the pseudo-terminal, and a
// window thread that never waits long while text pours into the capture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "platform/lockfile.h"
#include "platform/profile.h"
#include "platform/worker.h"
#include "resources/dialog1.h"
#include "screen/capture.h"
#include "screen/output.h"
#include "screen/screen.h"
#include "settings/settings.h"
#include "shell/dispatch.h"
#include "tests/qt/qt_test_app.h"
#include "tests/support/core_reset.h"
#include "tests/support/printable.h"
#include "tests/support/pty.h"
#include "tests/support/tempdir.h"
#include "window/qt_app.h"
#include "window/qt_shell.h"

namespace {

// Each test runs the whole program in this process, with its line on a pseudo-terminal whose
// master end the test holds. Tests act as a user would, through do_command, key and mouse events,
// and look at the outcome in the browse window, its scroll bar, the clipboard or the bytes that
// reach the master end. The browse window's thread is watched through
// worker_request(kWorkerQuery), which gives 0 once it has ended. Because window and thread change
// on their own time, most checks wait with wait_until, which keeps the event loop turning.
class BrowseWindow : public ::testing::Test {
   protected:
    static void SetUpTestSuite() { application(); }

    void SetUp() override {
        // The home comes first: it resets the core and points profile and lock files into the new
        // directory, which the program must find in place when it starts.
        home_ = fresh_home();
        ASSERT_TRUE(line_.open());
        std::string prog = "qnt", dev = line_.slave_path;
        char* argv[] = {prog.data(), dev.data(), nullptr};
        ASSERT_EQ(app_startup(2, argv), -1);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(qt_shell.frame));
        // Turning the loop for a moment lets start-up output reach the line, so the drain can
        // discard it. Otherwise the tests that compare bytes from the master end would read it
        // ahead of their own.
        QTest::qWait(100);
        pty_drain(line_.master);  // the modem initialisation
        settings.local_echo = 0;
    }

    void TearDown() override {
        // The browse thread is stopped while the program is still up; the home goes last, after
        // everything that has paths into it.
        worker_request(kWorkerStop, 0, 0);
        app_shutdown();
        core_reset();
        unsetenv("QNT_HOME");
        home_.reset();
    }

    static void append(const std::string& s) {
        capture_append(s.data(), static_cast<int>(s.size()));
    }

    static QScrollBar* browse_bar() {
        QWidget* w = browse_window();
        return w ? w->findChild<QScrollBar*>() : nullptr;
    }

    static void open_browse() {
        do_command(kCmdBrowse);
        ASSERT_TRUE(wait_until([] { return browse_window() && browse_window()->isVisible(); }));
    }

    // The centre of a terminal cell in the widget's pixels.
    static QPoint cell(int col, int row) {
        // Half a cell in from the corner keeps the point clear of the cell borders: with a font 8
        // pixels wide, column 6 gives 6 * 8 + 4 = 52, inside 48 to 55.
        return QPoint(col * screen.font_width + screen.font_width / 2,
                      row * screen.font_height + screen.font_height / 2);
    }

    static void put_text(int row, const std::string& text) {
        // Writes from column 0. The bytes are code page 437, while clipboard() gives UTF-8, so
        // expected texts differ from what is put here when they leave ASCII.
        screen_set_cursor(row, 0);
        conputs(text.data(), static_cast<int>(text.size()));
    }

    static std::string clipboard() { return QGuiApplication::clipboard()->text().toStdString(); }

    std::unique_ptr<TempDir> home_;
    Pty line_;
};

TEST_F(BrowseWindow, OpensOnTheCaptureAndScrollsByKeysAndBar) {
    for (int i = 0; i < 100; i++) append("line " + std::to_string(i) + "\r\n");
    open_browse();
    QWidget* w = browse_window();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Quennet-Browse"));
    QScrollBar* bar = browse_bar();
    ASSERT_TRUE(bar);
    ASSERT_TRUE(wait_until([&] { return bar->maximum() == 100 - 25 + 1; }));
    EXPECT_EQ(bar->value(), 76);
    EXPECT_EQ(bar->pageStep(), 25);

    // The picture shows text in whole cells of the terminal's font.
    QWidget* client = bar->parentWidget()->findChildren<QWidget*>().front();
    // The picture is taken to be the first widget that findChildren lists under the bar's parent,
    // so the order in which the window makes its children matters here.
    ASSERT_TRUE(wait_until([&] {
        return client->width() == 80 * screen.font_width &&
               client->height() == 25 * screen.font_height;
    }));

    QTest::keyClick(w, Qt::Key_Home);
    ASSERT_TRUE(wait_until([&] { return bar->value() == 0; }));
    QTest::keyClick(w, Qt::Key_Down);
    ASSERT_TRUE(wait_until([&] { return bar->value() == 1; }));
    // A page key moves 24 rows, one less than the bar's page step, so one row stays in view: 1 +
    // 24 = 25.
    QTest::keyClick(w, Qt::Key_PageDown);
    ASSERT_TRUE(wait_until([&] { return bar->value() == 25; }));
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    ASSERT_TRUE(wait_until([&] { return bar->value() == 24; }));
    QTest::keyClick(w, Qt::Key_End);
    ASSERT_TRUE(wait_until([&] { return bar->value() == 76; }));

    // Browse again only brings it forward; Esc closes it and ends its thread.
    const int id = worker_request(kWorkerQuery, 0, 0);
    do_command(kCmdBrowse);
    // The same id means that the second command started no second thread.
    EXPECT_EQ(worker_request(kWorkerQuery, 0, 0), id);
    QTest::keyClick(w, Qt::Key_Escape);
    ASSERT_TRUE(wait_until([] { return worker_request(kWorkerQuery, 0, 0) == 0; }));
    ASSERT_TRUE(wait_until([] { return browse_window() == nullptr; }));
}

TEST_F(BrowseWindow, ClearingTheCaptureClosesTheWindow) {
    append("some text\r\n");
    open_browse();
    // With the question switched off no modal box holds up do_command.
    settings.ask_clear_capture = 0;
    do_command(kCmdCaptureClear);
    // Checked without a wait: the thread must have ended when the command returns. Only the window
    // may take a few more turns of the loop to go.
    EXPECT_EQ(worker_request(kWorkerQuery, 0, 0), 0);
    ASSERT_TRUE(wait_until([] { return browse_window() == nullptr; }));
}

TEST_F(BrowseWindow, MarksOnTheTerminalGoToTheClipboardEitherWay) {
    // Seventy dots and ten digits fill all 80 columns, so column 72 holds the digit 2 and a stream
    // mark from column 70 takes just the digits.
    put_text(2, std::string(70, '.') + "0123456789");
    put_text(3, "abcdefghij and more");
    put_text(4, "          XYZ\xB3\x82   ");
    qt_shell.frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(qt_shell.frame));
    QWidget* t = qt_shell.terminal;
    struct Drag {
        const char* why;
        Qt::MouseButton button;
        int c0, r0, c1, r1;
        std::string text;
    };
    // The left button marks a stream, the right one a block. Each shape is also dragged from its
    // other end and must give the same text.
    const Drag drags[] = {
        {"a click copies the character under the pointer", Qt::LeftButton, 72, 2, 72, 2, "2"},
        {"stream: rest of row 2, the first 6 of row 3", Qt::LeftButton, 70, 2, 5, 3,
         "0123456789\nabcdef"},
        {"stream dragged upwards", Qt::LeftButton, 5, 3, 70, 2, "0123456789\nabcdef"},
        {"block: three rows of five, trailing blanks dropped", Qt::RightButton, 10, 2, 14, 4,
         ".....\n and\nXYZ\xE2\x94\x82\xC3\xA9"},
        {"block dragged from the lower right", Qt::RightButton, 14, 4, 10, 2,
         ".....\n and\nXYZ\xE2\x94\x82\xC3\xA9"},
    };
    for (const Drag& d : drags) {
        // Neighbouring rows expect equal text, so without clearing, a drag that copied nothing
        // would pass on what the one before it left.
        QGuiApplication::clipboard()->clear();
        QTest::mousePress(t, d.button, {}, cell(d.c0, d.r0));
        QTest::mouseMove(t, cell((d.c0 + d.c1) / 2, d.r1));
        QTest::mouseMove(t, cell(d.c1, d.r1));
        QTest::mouseRelease(t, d.button, {}, cell(d.c1, d.r1));
        // Read with no wait after the release: the copy has to be complete once that event has
        // been handled.
        EXPECT_EQ(show_bytes(clipboard()), show_bytes(d.text)) << d.why;
    }
}

TEST_F(BrowseWindow, QuicksendSendsAWordMarkedInOneRow) {
    put_text(5, "hello world");
    settings.quick_send = 1;
    settings.ascii_delay_ms = 0;
    qt_shell.frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(qt_shell.frame));
    QTest::mousePress(qt_shell.terminal, Qt::LeftButton, {}, cell(6, 5));
    QTest::mouseRelease(qt_shell.terminal, Qt::LeftButton, {}, cell(10, 5));
    EXPECT_EQ(clipboard(), "world");
    // Columns 6 to 10 are "world". The line gets a blank after the word, the clipboard does not.
    EXPECT_EQ(pty_read(line_.master, 6), "world ");
}

TEST_F(BrowseWindow, PasteOfTextOutsideTheCodePageSendsQuestionMarks) {
    settings.ascii_delay_ms = 0;
    QGuiApplication::clipboard()->setText(
        QString::fromUtf8("Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC\xE2\x9C\x93"));
    do_command(kCmdClipSend);
    // The u umlaut and sharp s have codes 0x81 and 0xE1; the euro sign and the check mark have
    // none and become question marks. CR LF follows although the clipboard text has no line end.
    // Nine bytes are expected and ten asked for, so an extra one would show.
    EXPECT_EQ(show_bytes(pty_read(line_.master, 10)), show_bytes("Gr\x81\xE1 ??\r\n"));
}

TEST_F(BrowseWindow, WindowThreadNeverWaitsLongWhileTheCaptureFills) {
    for (int i = 0; i < 3000; i++) append("old line " + std::to_string(i) + "\r\n");
    open_browse();
    QWidget* w = browse_window();
    using Clock = std::chrono::steady_clock;
    Clock::duration longest{};
    const std::string line(70, 'q');
    const auto until = Clock::now() + std::chrono::seconds(3);
    for (int i = 0; Clock::now() < until; i++) {
        // Only the appends are timed, since they run on the window thread and would stall it if
        // they had to wait for the browse thread. Keys and event handling stay outside the
        // measure.
        const auto t0 = Clock::now();
        for (int k = 0; k < 20; k++) append(line + "\r\n");
        longest = std::max(longest, Clock::now() - t0);
        // Every tenth round sends a key, End on rounds 0, 20, 40 and PageUp on 10, 30, 50, so the
        // view keeps moving between old text and the growing end.
        if (i % 10 == 0) QTest::keyClick(w, i % 20 ? Qt::Key_PageUp : Qt::Key_End);
        QCoreApplication::processEvents();
    }
    // Twenty appends against a frame of 16 ms, with ten times that for a loaded machine.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count(), 160);
    // The browse thread must still be alive, or the times would say nothing about sharing the
    // capture with it.
    EXPECT_NE(worker_request(kWorkerQuery, 0, 0), 0);
}

}  // namespace
