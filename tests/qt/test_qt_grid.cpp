// The real window's grid and scrollback: in the XTERM mode the grid follows the frame, a
// maximised frame and a font change, and a telnet host learns each size by NAWS; the classic
// modes stay 24 x 80 and snapped; the wheel and Shift+PgUp/PgDn move the view through the
// scrollback, painted as the rows were, marks copy from it, and output brings the view back.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QWheelEvent>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "platform/telnet.h"
#include "resources/dialog1.h"
#include "screen/browse.h"
#include "screen/capture.h"
#include "screen/output.h"
#include "screen/screen.h"
#include "screen/scrollback.h"
#include "settings/settings.h"
#include "shell/dispatch.h"
#include "tests/qt/program_window.h"
#include "tests/support/loopback.h"
#include "tests/support/pty.h"
#include "tests/support/tempdir.h"
#include "window/qt_shell.h"

namespace {

// A telnet host on a loopback port that agrees to our options, asks for NAWS, and keeps all
// it is sent.
class NawsHost {
   public:
    NawsHost() {
        listen_ = loopback_listen(&port_);
        thread_ = std::thread([this] {
            pollfd pfd{listen_, POLLIN, 0};
            if (poll(&pfd, 1, 30000) <= 0) return;
            const int c = accept(listen_, nullptr, nullptr);
            if (c < 0) return;
            const uint8_t agree[] = {255,         kTelnetDo, kOptBinary, 255,       kTelnetWill,
                                     kOptBinary,  255,       kTelnetDo,  kOptSga,   255,
                                     kTelnetWill, kOptSga,   255,        kTelnetDo, kOptWindowSize};
            send(c, agree, sizeof agree, MSG_NOSIGNAL);
            while (!stop_) {
                pollfd p{c, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                char buf[4096];
                const ssize_t r = read(c, buf, sizeof buf);
                if (r <= 0) break;
                std::lock_guard<std::mutex> lock(mutex_);
                got_.append(buf, static_cast<size_t>(r));
            }
            close(c);
        });
    }
    ~NawsHost() {
        stop_ = true;
        thread_.join();
        close(listen_);
    }
    std::string name() const { return "telnet://127.0.0.1:" + std::to_string(port_); }
    // Whether the host has been told this size.
    bool told(int columns, int rows) {
        const std::string sb = {char(255),          char(250),           char(kOptWindowSize),
                                char(columns >> 8), char(columns & 255), char(rows >> 8),
                                char(rows & 255),   char(255),           char(240)};
        std::lock_guard<std::mutex> lock(mutex_);
        return got_.find(sb) != std::string::npos;
    }

   private:
    int listen_ = -1, port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string got_;
};

class GridWindow : public ProgramWindow {
   protected:
    int cw() const { return screen.font_width; }
    int ch() const { return screen.font_height; }
    // The grid the terminal widget holds in whole cells.
    int shown_columns() const { return qt_shell.terminal->width() / cw(); }
    int shown_rows() const { return qt_shell.terminal->height() / ch(); }
    bool painted() const { return qt_shell.painted_changes == screen.changes; }
    void emulation(int mode) {
        settings.emulation = mode;
        apply_settings();
    }
    // Whether the cell's top-left corner (its background) is painted over by a find's band.
    bool banded(int window_row, int col) {
        const QImage all = qt_shell.terminal->grab().toImage();
        const QRgb px = all.pixel(col * cw() + 1, window_row * ch() + 1);
        return qRed(px) > 100 && qBlue(px) < 60;
    }
    // A row as the window system shows it, as the last paints left it.
    QImage row_image(int row) { return shown_terminal().copy(0, row * ch(), 80 * cw(), ch()); }
};

TEST_F(GridWindow, XtermGridFollowsTheFrameAndTheHostIsToldEachSize) {
    NawsHost host;
    start(host.name());
    ASSERT_TRUE(wait_until([&] { return host.told(80, 24); })) << "the classic size at first";
    emulation(4);
    // A frame of 100 x 30 cells' room for the terminal.
    const QSize frame = qt_shell.frame->size();
    const QSize term = qt_shell.terminal->size();
    qt_shell.frame->resize(frame.width() - term.width() + 100 * cw(),
                           frame.height() - term.height() + 30 * ch());
    ASSERT_TRUE(wait_until([&] { return screen.columns == 100 && screen.rows == 30; }))
        << screen.columns << " x " << screen.rows;
    EXPECT_EQ(shown_columns(), 100);
    EXPECT_EQ(shown_rows(), 30);
    EXPECT_EQ(qt_shell.hbar, nullptr);
    EXPECT_EQ(qt_shell.vbar, nullptr);
    EXPECT_TRUE(wait_until([&] { return host.told(100, 30); }));
    // The host draws on the whole grid: its last cell is on the screen.
    term_puts("\x1b[30;100HZ", -1);
    EXPECT_EQ(screen_cell(29, 99).ch, 'Z');

    // A font change keeps the frame and changes the grid.
    const QSize before = qt_shell.frame->size();
    const int old_cw = cw();
    for (const FontCell& c : qt_font_list()) {
        if (c.width == old_cw || c.width < 5) continue;
        settings.font_width = c.width;
        settings.font_height = c.height;
        break;
    }
    apply_settings();
    ASSERT_NE(cw(), old_cw);
    EXPECT_TRUE(wait_until(
        [&] { return screen.columns == shown_columns() && screen.rows == shown_rows(); }));
    EXPECT_EQ(qt_shell.frame->size(), before);
    EXPECT_TRUE(wait_until([&] { return host.told(screen.columns, screen.rows); }));

    // Back in a classic mode: 24 x 80, the frame snapped to it.
    emulation(1);
    ASSERT_TRUE(wait_until([] { return screen.columns == 80 && screen.rows == 24; }));
    EXPECT_TRUE(wait_until([&] { return shown_columns() == 80 && shown_rows() == 24; }));
    EXPECT_EQ(qt_shell.terminal->width(), 80 * cw());
    EXPECT_TRUE(wait_until([&] { return host.told(80, 24); }));
}

TEST_F(GridWindow, MaximisedXtermFrameFillsTheScreenWithCells) {
    start();
    emulation(4);
    qt_shell.frame->showMaximized();
    ASSERT_TRUE(wait_until([] { return qt_shell.frame->isMaximized(); }));
    const QRect desk = qt_shell.frame->screen()->availableGeometry();
    ASSERT_TRUE(
        wait_until([&] { return qt_shell.frame->frameGeometry().width() >= desk.width(); }));
    EXPECT_TRUE(wait_until(
        [&] { return screen.columns == shown_columns() && screen.rows == shown_rows(); }));
    // The terminal takes the width; what is left is less than a cell.
    EXPECT_LT(qt_shell.client->width() - screen.columns * cw(), cw());
    if (desk.width() > 81 * cw()) {
        EXPECT_GT(screen.columns, 80);
    }
    // A classic mode keeps its grid however large the frame.
    emulation(2);
    EXPECT_TRUE(wait_until([] { return screen.columns == 80 && screen.rows == 24; }));
}

TEST_F(GridWindow, WheelAndShiftPageKeysScrollBackAndOutputReturns) {
    start();
    for (int i = 0; i < 60; i++) term_puts(("line " + std::to_string(i) + "\r\n").c_str(), -1);
    ASSERT_EQ(scrollback.count, 37);
    ASSERT_TRUE(wait_until([&] { return painted(); }));
    const QImage top_before = row_image(0);
    pty_drain(line_.master, 50);

    // One notch up: three lines back; what was the top row is now the fourth.
    QWheelEvent up(QPointF(10, 10), qt_shell.terminal->mapToGlobal(QPointF(10, 10)), QPoint(),
                   QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(qt_shell.terminal, &up);
    EXPECT_EQ(screen.view_back, 3);
    ASSERT_TRUE(wait_until([&] { return painted(); }));
    EXPECT_EQ(row_image(3), top_before);
    EXPECT_NE(row_image(0), top_before);

    // A mark over the scrollback rows copies their text.
    QTest::mousePress(qt_shell.terminal, Qt::LeftButton, Qt::NoModifier, QPoint(1, ch() / 2));
    QTest::mouseMove(qt_shell.terminal, QPoint(7 * cw() + 1, ch() + ch() / 2));
    QTest::mouseRelease(qt_shell.terminal, Qt::LeftButton, Qt::NoModifier,
                        QPoint(7 * cw() + 1, ch() + ch() / 2));
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "line 34\nline 35");

    // Shift+PgUp pages back (a window's rows less one), Shift+PgDn forward; neither reaches the
    // line.
    QTest::keyClick(qt_shell.terminal, Qt::Key_PageUp, Qt::ShiftModifier);
    EXPECT_EQ(screen.view_back, 3 + 23);
    QTest::keyClick(qt_shell.terminal, Qt::Key_PageUp, Qt::ShiftModifier);
    EXPECT_EQ(screen.view_back, 37) << "held at the oldest line";
    QTest::keyClick(qt_shell.terminal, Qt::Key_PageDown, Qt::ShiftModifier);
    EXPECT_EQ(screen.view_back, 37 - 23);
    EXPECT_EQ(pty_drain(line_.master, 100), "");
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "no transfer asked for a file";

    // New output shows the screen again.
    write(line_.master, "x", 1);
    ASSERT_TRUE(wait_until([] { return screen.view_back == 0; }));
    ASSERT_TRUE(wait_until([&] { return painted(); }));
}

// Ctrl+Shift+F: the find bar searches the scrollback and the screen, brings the match into
// view and bands it; Enter and Shift+Enter go on and back, round at the ends; Esc ends the
// bands. In the browse window the same bar searches the capture buffer.
TEST_F(GridWindow, FindBarFindsInTheScrollbackAndTheBrowseWindow) {
    start();
    for (int i = 0; i < 60; i++) {
        std::string line = "line " + std::to_string(i);
        if (i == 5 || i == 50) line += " Needle";
        term_puts((line + "\r\n").c_str(), -1);
    }
    ASSERT_TRUE(wait_until([&] { return painted(); }));
    pty_drain(line_.master, 50);
    QTest::keyClick(qt_shell.terminal, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_NE(find_bar(), nullptr);
    auto* edit = find_bar()->findChild<QLineEdit*>(QStringLiteral("findText"));
    auto* state = find_bar()->findChild<QLabel*>(QStringLiteral("findState"));
    ASSERT_TRUE(edit && state);
    EXPECT_EQ(pty_drain(line_.master, 50), "") << "the key went nowhere else";

    // Typed: the newest match, line 50 on screen row 13, in view.
    QTest::keyClicks(edit, "needle");
    ASSERT_TRUE(wait_until([&] { return painted(); }));
    EXPECT_EQ(screen.view_back, 0);
    EXPECT_TRUE(banded(13, 8));
    EXPECT_FALSE(banded(13, 0));
    EXPECT_TRUE(state->text().isEmpty());

    // Enter: on after the newest goes round to the oldest, line 5, deep in the scrollback.
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_GT(screen.view_back, 0);
    const int row5 = -32 - (screen.origin_row - screen.view_back);  // its window row
    ASSERT_TRUE(row5 >= 0 && row5 < 24) << row5;
    ASSERT_TRUE(wait_until([&] { return painted(); }));
    EXPECT_TRUE(banded(row5, 7));
    // Shift+Enter: back before the oldest goes round to the newest.
    QTest::keyClick(edit, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(screen.view_back, 0);
    QTest::keyClicks(edit, "zz");
    EXPECT_EQ(state->text(), QStringLiteral("Not found"));
    QTest::keyClick(edit, Qt::Key_Escape);
    ASSERT_TRUE(wait_until([] { return find_bar() == nullptr; }));
    qt_shell.terminal->repaint();
    EXPECT_FALSE(banded(13, 8)) << "no bands without the bar";

    // The browse window's own bar searches the capture buffer.
    shell_route(kCmdBrowse);
    ASSERT_TRUE(wait_until([] { return browse_window() && browse_window()->isVisible(); }));
    QTest::keyClick(browse_window(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_NE(find_bar(), nullptr);
    edit = find_bar()->findChild<QLineEdit*>(QStringLiteral("findText"));
    state = find_bar()->findChild<QLabel*>(QStringLiteral("findState"));
    QTest::keyClicks(edit, "zz");
    EXPECT_TRUE(wait_until([&] { return state->text() == QStringLiteral("Not found"); }));
    edit->clear();
    QTest::keyClicks(edit, "needle");
    EXPECT_TRUE(wait_until([&] { return state->text().isEmpty(); }));
    // The browse thread has taken every find before it takes the close; its view is the
    // tests' to read once it ended.
    browse_window()->close();
    ASSERT_TRUE(wait_until([] { return browse_window() == nullptr; }));
    EXPECT_EQ(browse_view.match_length, 6u);
}

// The frame resized again and again while the host floods an XTERM screen: nothing is lost on
// the way to the log, the screen ends showing the flood's last line in its final grid, and the
// scrollback took the lines that left it.
TEST_F(GridWindow, AResizeDuringAFloodLosesNothing) {
    start();
    emulation(4);
    settings.no_log_escapes = 0;
    settings.capture_kb = 4096;
    capture_resize();
    ASSERT_TRUE(log_is_open());
    const std::string log =
        std::string(settings.log_dir) + "/" + log_expand_name(log_current_name());
    const size_t logged_before = read_file(log).size();
    std::string text;
    for (int i = 0; i < 200000; i++) text += "flood line " + std::to_string(i) + "\r\n";
    text += "flood ends";
    std::atomic<bool> written{false};
    std::thread writer([&] {
        pty_write_all(line_.master, text);
        written = true;
    });
    const QSize frame = qt_shell.frame->size();
    const QSize term = qt_shell.terminal->size();
    const QSize sizes[] = {{30, 10}, {120, 40}, {50, 60}, {200, 15}, {80, 24}, {3, 2}};
    int turns = 0;
    const bool shown = wait_until([&] {
        const QSize cells = sizes[turns++ % std::size(sizes)];
        qt_shell.frame->resize(frame.width() - term.width() + cells.width() * cw(),
                               frame.height() - term.height() + cells.height() * ch());
        const int row = screen.cursor_row;
        int width = 0;
        const Cell* line = screen_view_line(row, &width);
        std::string shown_text;
        for (int c = 0; line && c < width; c++) shown_text += static_cast<char>(line[c].ch);
        return written && shown_text.rfind("flood ends", 0) == 0;
    });
    writer.join();
    ASSERT_TRUE(shown) << "the last line reached the screen after " << turns << " resizes";
    EXPECT_GT(turns, 3);
    EXPECT_TRUE(wait_until([&] { return read_file(log).size() >= logged_before + text.size(); }));
    EXPECT_TRUE(read_file(log).substr(logged_before) == text) << "the log holds the flood";
    EXPECT_TRUE(wait_until(
        [&] { return screen.columns == shown_columns() && screen.rows == shown_rows(); }));
    EXPECT_GT(scrollback.count, 1000) << "the lines that scrolled off were kept";
}

}  // namespace
