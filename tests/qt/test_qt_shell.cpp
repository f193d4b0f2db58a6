// Tests of the real main window on the offscreen platform: start-up on a pseudo-terminal, the
// 24 x 80 first layout, painting, floods and changed-row repaints, keys to the line, scroll
// bars and limits, the saved position, Exit and SIGTERM, help, the Qt dialogs and the key
// translation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPaintEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/lockfile.h"
#include "platform/profile.h"
#include "platform/prompts.h"
#include "platform/timers.h"
#include "platform/ui_script.h"
#include "platform/worker.h"
#include "resources/dialog1.h"
#include "resources/dialog2.h"
#include "resources/help.h"
#include "resources/strings.h"
#include "screen/capture.h"
#include "screen/output.h"
#include "screen/screen.h"
#include "serial/port.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "shell/chooser.h"
#include "shell/dispatch.h"
#include "shell/status.h"
#include "tests/qt/qt_test_app.h"
#include "tests/support/core_reset.h"
#include "tests/support/fake_sysfs.h"
#include "tests/support/pty.h"
#include "tests/support/random_bytes.h"
#include "tests/support/relay.h"
#include "tests/support/tempdir.h"
#include "transfer/session.h"
#include "window/qt_app.h"
#include "window/qt_shell.h"

namespace {

void settle() {
    QTest::qWait(100);
}

// Runs action on the next modal dialog that opens, from inside its own event loop.
void on_next_modal(std::function<void(QWidget*)> action) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        timer->stop();
        timer->deleteLater();
        action(modal);
    });
    timer->start(20);
}

QPushButton* button_with_text(QWidget* dialog, const QString& text) {
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == text && b->isVisible()) return b;
    return nullptr;
}

class MainWindow : public ::testing::Test {
   protected:
    static void SetUpTestSuite() { application(); }

    void SetUp() override {
        home_ = std::make_unique<TempDir>(true);
        setenv("QNT_HOME", home_->path().c_str(), 1);
        unsetenv("QNTDEVICE");
        core_reset();
        use_home();
        ASSERT_TRUE(line_.open());
    }

    void TearDown() override {
        app_shutdown();
        core_reset();
        unsetenv("QNT_HOME");
        home_.reset();
    }

    // The profile and the lock files in the test's home.
    void use_home() {
        profile_set_path(home_->file("profile.ini").c_str());
        lockfile_set_dir(home_->path().c_str());
    }

    void start(const std::string& device = "") {
        std::string prog = "qnt", dev = device.empty() ? line_.slave_path : device;
        char* argv[] = {prog.data(), dev.data(), nullptr};
        ASSERT_EQ(app_startup(2, argv), -1);
        ASSERT_TRUE(qt_shell.frame);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(qt_shell.frame));
        settle();
    }

    int cell_w() const { return screen.font_width; }
    int cell_h() const { return screen.font_height; }

    // The terminal window's pixels of one cell on screen.
    QImage cell_image(int row, int col) {
        const QImage all = qt_shell.terminal->grab().toImage();
        return all.copy(col * cell_w(), row * cell_h(), cell_w(), cell_h());
    }

    static bool has_non_black(const QImage& img) {
        for (int y = 0; y < img.height(); y++)
            for (int x = 0; x < img.width(); x++)
                if ((img.pixel(x, y) & 0xFFFFFF) != 0) return true;
        return false;
    }

    std::unique_ptr<TempDir> home_;
    Pty line_;
};

// ---- Start-up and layout ------------------------------------------------------------------

TEST_F(MainWindow, FirstStartShowsAll24By80CellsCentred) {
    start();
    EXPECT_TRUE(qt_shell.frame->windowTitle().startsWith(QStringLiteral("qnt \u2014 ")));
    EXPECT_FALSE(qt_shell.frame->windowIcon().isNull());
    const QList<QAction*> bar = qt_shell.frame->menuBar()->actions();
    ASSERT_EQ(bar.size(), 10);
    EXPECT_EQ(bar.front()->text(), QStringLiteral("&File"));
    ASSERT_EQ(qt_shell.actions[kCmdExit].size(), 1u);
    EXPECT_EQ(qt_shell.actions[kCmdExit].front()->text(), QStringLiteral("E&xit\tF3"));
    ASSERT_GT(cell_w(), 0);
    EXPECT_EQ(settings.font_width, cell_w());  // the size really used is stored back
    EXPECT_EQ(settings.font_height, cell_h());
    EXPECT_EQ(qt_shell.terminal->width(), 80 * cell_w());
    EXPECT_EQ(qt_shell.terminal->height(), 24 * cell_h());
    EXPECT_EQ(qt_shell.hbar, nullptr);
    EXPECT_EQ(qt_shell.vbar, nullptr);
    // Toolbar on top, terminal in the middle, status line at the bottom, snapped frame.
    EXPECT_EQ(qt_shell.toolbar->geometry().bottom() + 1, qt_shell.terminal->y());
    EXPECT_EQ(qt_shell.terminal->geometry().bottom() + 1, qt_shell.status->y());
    EXPECT_EQ(qt_shell.client->height(), qt_shell.status->geometry().bottom() + 1);
    EXPECT_EQ(qt_shell.client->width(), 80 * cell_w());
    // No carrier on the line: the modem initialisation went out.
    EXPECT_EQ(pty_read(line_.master, 4), "ATZ\r");

    const QRect desk = qt_shell.frame->screen()->availableGeometry();
    const QRect f = qt_shell.frame->frameGeometry();
    ASSERT_GT(desk.width(), f.width());
    ASSERT_GT(desk.height(), f.height());
    EXPECT_EQ(f.x(), desk.x() + (desk.width() - f.width()) / 2);
    EXPECT_EQ(f.y(), desk.y() + (desk.height() - f.height()) / 2);
}

// The frame's title names the device and the framing, follows a change of the line and a lost
// line, gives way to a transfer's title while it is lent and survives a resize.
TEST_F(MainWindow, TitleNamesTheDeviceAndTheStateOfTheLine) {
    start();
    const auto title = [] { return qt_shell.frame->windowTitle().toStdString(); };
    const std::string dash = " \u2014 ", path = line_.slave_path;
    const auto framing = [] {
        return std::to_string(settings.baud) + "-" + std::to_string(settings.data_bits) +
               "NOEMS"[settings.parity] + std::to_string(settings.stop_bits);
    };
    EXPECT_EQ(title(), "qnt" + dash + path + " " + framing());

    port_set_params("2400,7E2");
    shell_route(kCmdTick);
    EXPECT_EQ(title(), "qnt" + dash + path + " 2400-7E2");

    qt_ui_service.set_frame_title("DOWNLOAD ZModem 40%");
    EXPECT_EQ(title(), "DOWNLOAD ZModem 40%");
    shell_route(kCmdTick);
    EXPECT_EQ(title(), "DOWNLOAD ZModem 40%") << "a lent title stays while it is lent";
    qt_ui_service.set_frame_title(nullptr);
    EXPECT_EQ(title(), "qnt" + dash + path + " 2400-7E2");
    qt_shell.frame->resize(qt_shell.frame->width() - 3 * cell_w(), qt_shell.frame->height());
    settle();
    EXPECT_EQ(title(), "qnt" + dash + path + " 2400-7E2");

    line_.close();  // the far end goes: the line is lost
    EXPECT_TRUE(wait_until([&] { return title() == "qnt" + dash + path + dash + "line lost"; }))
        << title();
}

// ---- The device chooser ---------------------------------------------------------------------

QListWidget* chooser_list(QWidget* dialog) {
    return dialog->findChild<QListWidget*>();
}
QLineEdit* chooser_field(QWidget* dialog) {
    return dialog->findChild<QLineEdit*>();
}
std::vector<std::string> list_rows(QListWidget* l) {
    std::vector<std::string> out;
    for (int i = 0; l && i < l->count(); i++) out.push_back(l->item(i)->text().toStdString());
    return out;
}

// Without a device the chooser comes instead of the box: Cancel ends the start as a start
// without a device ended, with no window and exit code 2.
TEST_F(MainWindow, NoDeviceShowsTheChooserAndCancelMeansNoWindowAndExitCodeTwo) {
    ui_install(&ui_script_service);
    std::string prog = "qnt";
    char* argv[] = {prog.data(), nullptr};
    // The start-up installs the Qt service; the dialog it shows is answered from inside.
    std::string title;
    std::vector<std::string> rows;
    on_next_modal([&](QWidget* w) {
        title = w->windowTitle().toStdString();
        rows = list_rows(chooser_list(w));
        button_with_text(w, "Cancel")->click();
    });
    EXPECT_EQ(app_startup(1, argv), 2);
    EXPECT_EQ(qt_shell.frame, nullptr);
    EXPECT_EQ(title, "Open Device");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().rfind("tcp://HOST:PORT", 0), 0u) << "the network forms are offered";
}

// The device typed into the chooser opens: the line gets the modem initialisation, the title
// names it, the profile offers it first the next time.
TEST_F(MainWindow, WithoutADeviceTheOneChosenOpens) {
    std::string prog = "qnt";
    char* argv[] = {prog.data(), nullptr};
    on_next_modal([&](QWidget* w) {
        chooser_field(w)->setText(QString::fromStdString(line_.slave_path));
        button_with_text(w, "&Open")->click();
    });
    ASSERT_EQ(app_startup(1, argv), -1);
    ASSERT_TRUE(qt_shell.frame);
    EXPECT_EQ(pty_read(line_.master, 4), "ATZ\r");
    EXPECT_NE(qt_shell.frame->windowTitle().toStdString().find(line_.slave_path),
              std::string::npos);
    EXPECT_EQ(chooser_last(), line_.slave_path);
}

// The refused open's box has a button to the chooser; the device chosen there opens.
TEST_F(MainWindow, ARefusedOpensBoxLeadsToTheChooser) {
    std::string prog = "qnt", dev = "/nonexistent/ttyQNT";
    char* argv[] = {prog.data(), dev.data(), nullptr};
    std::string box_text, dialog_title;
    on_next_modal([&](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w)) box_text = box->text().toStdString();
        on_next_modal([&](QWidget* chooser) {
            dialog_title = chooser->windowTitle().toStdString();
            chooser_field(chooser)->setText(QString::fromStdString(line_.slave_path));
            button_with_text(chooser, "&Open")->click();
        });
        button_with_text(w, "Choose Device...")->click();
    });
    ASSERT_EQ(app_startup(2, argv), -1);
    EXPECT_EQ(box_text.rfind("can't open /nonexistent/ttyQNT", 0), 0u) << box_text;
    EXPECT_EQ(dialog_title, "Open Device");
    EXPECT_EQ(pty_read(line_.master, 4), "ATZ\r");
    EXPECT_STREQ(device_name, line_.slave_path.c_str());
}

// A port of the fake tree taken with Enter is the device opened: its stable name reaches the
// open (and is refused, as no such adapter is here); the box leads back to the chooser.
TEST_F(MainWindow, TheRowTakenWithEnterIsTheDeviceOpened) {
    FakeSysfs tree;
    tree.tty("ttyUSB0", "ftdi_sio");
    ASSERT_TRUE(tree.link("dev/serial/by-id/usb-QNT_test-if00-port0", "../../ttyUSB0"));
    std::string prog = "qnt";
    char* argv[] = {prog.data(), nullptr};
    std::string box_text;
    on_next_modal([&](QWidget* chooser) {
        QListWidget* l = chooser_list(chooser);
        l->setFocus();
        l->setCurrentRow(0);
        on_next_modal([&](QWidget* box) {
            if (auto* b = qobject_cast<QMessageBox*>(box)) box_text = b->text().toStdString();
            on_next_modal([&](QWidget* again) {
                chooser_field(again)->setText(QString::fromStdString(line_.slave_path));
                button_with_text(again, "&Open")->click();
            });
            button_with_text(box, "Choose Device...")->click();
        });
        QTest::keyClick(l, Qt::Key_Return);
    });
    ASSERT_EQ(app_startup(1, argv), -1);
    EXPECT_EQ(box_text.rfind("can't open /dev/serial/by-id/usb-QNT_test-if00-port0\n", 0), 0u)
        << box_text;
    EXPECT_EQ(pty_read(line_.master, 4), "ATZ\r");
}

// File -> Open Device...: the line open goes, the one chosen comes and is greeted; the title
// names it.
TEST_F(MainWindow, OpenDeviceFromTheMenuReplacesTheLine) {
    start();
    pty_drain(line_.master, 50);
    Pty other;
    ASSERT_TRUE(other.open());
    ASSERT_EQ(qt_shell.actions[kCmdOpenDevice].size(), 1u);
    QAction* item = qt_shell.actions[kCmdOpenDevice].front();
    EXPECT_EQ(item->text(), QStringLiteral("&Open Device..."));
    std::vector<std::string> rows;
    on_next_modal([&](QWidget* w) {
        rows = list_rows(chooser_list(w));
        chooser_field(w)->setText(QString::fromStdString(other.slave_path));
        button_with_text(w, "&Open")->click();
    });
    item->trigger();
    ASSERT_TRUE(wait_until([&] { return std::string(device_name) == other.slave_path; }));
    EXPECT_EQ(pty_read(other.master, 4), "ATZ\r");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), line_.slave_path + "  (opened last time)");
    EXPECT_TRUE(wait_until([&] {
        return qt_shell.frame->windowTitle().toStdString().find(other.slave_path) !=
               std::string::npos;
    }));
    // The line before is free: it opens again from outside.
    EXPECT_NE(lockfile_read_pid(lockfile_path(line_.slave_path.c_str())), getpid());
}

// The rows follow the devices over the fake tree while the dialog is open: one plugged in
// appears, one unplugged goes, and a name in the field whose device went is said so.
TEST_F(MainWindow, TheChoosersRowsFollowTheDevices) {
    FakeSysfs tree;
    tree.tty("ttyUSB0", "ftdi_sio");
    ASSERT_TRUE(tree.link("dev/serial/by-id/usb-FTDI_A-if00-port0", "../../ttyUSB0"));
    ui_install(&qt_ui_service);
    const auto has_row = [](QListWidget* l, const std::string& part) {
        for (const std::string& r : list_rows(l))
            if (r.find(part) != std::string::npos) return true;
        return false;
    };
    bool listed = false, appeared = false, gone = false;
    std::string note, picked;
    on_next_modal([&](QWidget* w) {
        QListWidget* l = chooser_list(w);
        listed = has_row(l,
                         "/dev/serial/by-id/usb-FTDI_A-if00-port0 -> /dev/ttyUSB0  driver "
                         "ftdi_sio");
        // A row made current goes into the field: a network form's scheme.
        EXPECT_EQ(list_rows(l).size(), 4u);
        l->setCurrentRow(2);
        picked = chooser_field(w)->text().toStdString();
        tree.tty("ttyACM3", "cdc_acm");
        appeared = wait_until([&] { return has_row(l, "/dev/ttyACM3  driver cdc_acm"); });
        chooser_field(w)->setText(QStringLiteral("/dev/ttyACM3"));
        tree.unplug("ttyACM3");
        gone = wait_until([&] { return !has_row(l, "ttyACM3"); });
        for (QLabel* label : w->findChildren<QLabel*>())
            if (label->text().contains(QStringLiteral("has gone")))
                note = label->text().toStdString();
        button_with_text(w, "Cancel")->click();
    });
    EXPECT_EQ(chooser_run(), "");
    EXPECT_TRUE(listed) << "the tree's port with its stable name and driver";
    EXPECT_TRUE(appeared) << "a device plugged in while the dialog is open";
    EXPECT_TRUE(gone) << "a device unplugged while the dialog is open";
    EXPECT_EQ(note, "/dev/ttyACM3 has gone.");
    EXPECT_EQ(picked, "telnet://");
}

TEST_F(MainWindow, NarrowFrameScrollsAndNeverGoesBelow30Columns) {
    start();
    const int w = cell_w(), h = cell_h();
    // Tall enough that the horizontal bar does not cost a row.
    qt_shell.frame->resize(50 * w + 3, 2000);
    ASSERT_TRUE(wait_until([&] { return qt_shell.terminal->width() == 50 * w; }));
    ASSERT_NE(qt_shell.hbar, nullptr);
    EXPECT_EQ(qt_shell.vbar, nullptr);
    EXPECT_EQ(qt_shell.hbar->maximum(), 30);
    EXPECT_EQ(qt_shell.hbar->pageStep(), 50);
    // The frame snaps to the whole cells.
    EXPECT_TRUE(wait_until([&] { return qt_shell.client->width() == 50 * w; }));

    qt_shell.hbar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(screen.origin_column, 30);  // 49 further, held at the last full view
    EXPECT_EQ(qt_shell.hbar->value(), 30);

    qt_shell.frame->resize(10, qt_shell.frame->height());
    ASSERT_TRUE(wait_until([&] { return qt_shell.terminal->width() == 30 * w; }));
    EXPECT_GE(qt_shell.frame->width(), 30 * w);
    EXPECT_EQ(screen.origin_column, 30);  // the view keeps its place, still within 0..50
    // Low as well: both bars, and never fewer than 5 rows.
    qt_shell.frame->resize(10, 10);
    ASSERT_TRUE(wait_until([&] { return qt_shell.terminal->height() == 5 * h; }));
    EXPECT_EQ(qt_shell.terminal->width(), 30 * w);
    EXPECT_NE(qt_shell.vbar, nullptr);
    EXPECT_NE(qt_shell.hbar, nullptr);

    // Wide again: the bar goes and the view starts at column 0.
    qt_shell.frame->resize(2000, 2000);
    ASSERT_TRUE(wait_until([&] { return qt_shell.terminal->width() == 80 * w; }));
    EXPECT_EQ(qt_shell.hbar, nullptr);
    EXPECT_EQ(screen.origin_column, 0);
}

// Every width the frame snaps to, from 80 cells down to 30 of the font in use: a button is
// shown exactly when it lies whole inside the bar, one pixel clear of its right border line.
TEST_F(MainWindow, ToolbarShowsOnlyTheButtonsThatFitWhole) {
    start();
    const int w = cell_w();
    ToolButton* exit_button = nullptr;
    for (ToolButton* b : qt_shell.toolbar->buttons)
        if (b->id == kCmdExit) exit_button = b;
    ASSERT_NE(exit_button, nullptr);
    for (int cols = 80; cols >= 30; cols--) {
        SCOPED_TRACE("columns " + std::to_string(cols));
        // Tall, so the horizontal bar costs no row; half a cell more, which the frame drops.
        qt_shell.frame->resize(cols * w + w / 2, 2000);
        ASSERT_TRUE(wait_until([&] {
            return qt_shell.terminal->width() == cols * w && qt_shell.client->width() == cols * w;
        }));
        const int bar = qt_shell.toolbar->width();
        ASSERT_EQ(bar, cols * w);
        const int border = bar - 1;
        for (ToolButton* b : qt_shell.toolbar->buttons) {
            const bool whole = b->geometry().right() + 1 < border;
            EXPECT_EQ(b->isVisible(), whole) << "button " << b->id << " ends at "
                                             << b->geometry().right() << " in a bar of " << bar;
        }
    }
    EXPECT_FALSE(exit_button->isVisible()) << "30 cells are narrower than the toolbar";
}

TEST_F(MainWindow, WindowPositionIsSavedAndRestored) {
    start();
    const int w = cell_w();
    qt_shell.frame->move(37, 41);
    qt_shell.frame->resize(40 * w, 2000);
    ASSERT_TRUE(wait_until([&] { return qt_shell.terminal->width() == 40 * w; }));
    ASSERT_TRUE(wait_until([&] { return qt_shell.frame->pos() == QPoint(37, 41); }));
    const QSize saved = qt_shell.frame->size();
    app_shutdown();

    WindowPos pos;
    ASSERT_TRUE(window_pos_read(&pos));
    EXPECT_EQ(pos.x, 37);
    EXPECT_EQ(pos.y, 41);
    EXPECT_EQ(pos.cx, saved.width());
    EXPECT_EQ(pos.cy, saved.height());

    core_reset();  // a second run of the program, in the same home
    use_home();
    start();
    EXPECT_EQ(qt_shell.frame->pos(), QPoint(37, 41));
    EXPECT_EQ(qt_shell.terminal->width(), 40 * w);
    EXPECT_NE(qt_shell.hbar, nullptr);

    // A minimised frame leaves the stored position alone.
    qt_shell.frame->move(200, 100);
    qt_shell.frame->showMinimized();
    settle();
    app_shutdown();
    ASSERT_TRUE(window_pos_read(&pos));
    EXPECT_EQ(pos.x, 37);
    EXPECT_EQ(pos.y, 41);
}

TEST_F(MainWindow, SmallerFontSnapsFrameToTheNearestAvailableCell) {
    start();
    settings.font_width = 6;
    settings.font_height = 11;
    apply_settings();
    settle();
    EXPECT_EQ(settings.font_width, screen.font_width);
    EXPECT_EQ(settings.font_height, screen.font_height);
    // The nearest of the sizes the font in use offers, whatever the machine's fonts are.
    const auto distance = [](int cw, int ch) { return std::abs(cw - 6) + std::abs(ch - 11); };
    int nearest = 1 << 30;
    for (const FontCell& c : qt_font_list())
        nearest = std::min(nearest, distance(c.width, c.height));
    EXPECT_EQ(distance(screen.font_width, screen.font_height), nearest);
    EXPECT_EQ(qt_shell.terminal->width(), 80 * screen.font_width);
    EXPECT_EQ(qt_shell.terminal->height(), 24 * screen.font_height);
}

// ---- Painting -----------------------------------------------------------------------------

TEST_F(MainWindow, WrittenTextIsPaintedInItsCell) {
    start();
    EXPECT_FALSE(has_non_black(cell_image(0, 5)));
    term_puts("\x1b[1;1H     #", -1);
    ASSERT_EQ(screen_cell(0, 5).ch, '#');
    // The next timer turn notices the change and repaints.
    ASSERT_TRUE(wait_until([] { return qt_shell.painted_changes == screen.changes; }));
    EXPECT_TRUE(has_non_black(cell_image(0, 5)));
    EXPECT_FALSE(has_non_black(cell_image(0, 3)));
}

// Pixel rows of a cell image that are the colour c from edge to edge.
std::vector<int> full_rows(const QImage& img, QRgb c) {
    std::vector<int> rows;
    for (int y = 0; y < img.height(); y++) {
        bool full = true;
        for (int x = 0; x < img.width() && full; x++) full = (img.pixel(x, y) & 0xFFFFFF) == c;
        if (full) rows.push_back(y);
    }
    return rows;
}

// Underlined cells, blanks included, get a line across the cell in their foreground colour,
// in the lower half of the cell; plain cells next to them get none.
TEST_F(MainWindow, UnderlineIsDrawnInTheForegroundColour) {
    start();
    constexpr QRgb kRed = 0xAA0000;  // CGA red, the foreground of "ESC [ 31 m"
    for (int emulation : {1, 2}) {
        SCOPED_TRACE(emulation == 1 ? "ANSI" : "VT100");
        settings.emulation = emulation;
        apply_settings();
        // VT100 shows no colours: its underline is in the default white.
        const QRgb fg = emulation == 1 ? kRed : 0xAAAAAA;
        term_puts("\x1b[1;1H\x1b[0m\x1b[31;4mx \x1b[0m\x1b[31mx \x1b[0m", -1);
        ASSERT_TRUE(screen_cell(0, 0).ext & kExtUnderline);
        ASSERT_TRUE(wait_until([] { return qt_shell.painted_changes == screen.changes; }));
        const QImage glyph = cell_image(0, 0), blank = cell_image(0, 1);
        const QImage plain_glyph = cell_image(0, 2), plain_blank = cell_image(0, 3);
        ASSERT_EQ(blank.height(), cell_h());
        const std::vector<int> line = full_rows(blank, fg);
        ASSERT_FALSE(line.empty()) << "no line across the underlined blank";
        EXPECT_GE(line.front(), cell_h() / 2) << "the line lies below the glyph's middle";
        EXPECT_LT(line.back(), cell_h());
        EXPECT_EQ(full_rows(glyph, fg), line) << "the glyph's cell has the same line";
        EXPECT_TRUE(full_rows(plain_glyph, fg).empty());
        EXPECT_FALSE(has_non_black(plain_blank));
    }
}

TEST_F(MainWindow, ReceivedBytesReachTheScreenThroughThePoll) {
    start();
    ASSERT_TRUE(pty_write_all(line_.master, "hello\r\nworld"));
    const auto row_text = [](int row, int n) {
        std::string t;
        for (int c = 0; c < n; c++) t += static_cast<char>(screen_cell(row, c).ch);
        return t;
    };
    ASSERT_TRUE(wait_until([&] { return row_text(1, 5) == "world"; }));
    EXPECT_EQ(row_text(0, 5), "hello");
    ASSERT_TRUE(wait_until([] { return qt_shell.painted_changes == screen.changes; }));
    EXPECT_TRUE(has_non_black(cell_image(1, 0)));
}

// The window watches the line's descriptor: received bytes are taken when they arrive, not at
// the next poll timer. With the poll timers stopped, they still reach the screen; so do the
// bytes of a line closed and opened again (the watch follows the new descriptor).
TEST_F(MainWindow, ReceivedBytesAreTakenWhenTheLineTurnsReadable) {
    start();
    win_timer_stop(qt_shell.terminal->timers, kTimerPoll);
    win_timer_stop(qt_shell.client->timers, kTimerPoll);
    pty_drain(line_.master, 100);  // the modem initialisation
    const auto row_starts = [](int row, const std::string& text) {
        for (size_t c = 0; c < text.size(); c++)
            if (screen_cell(row, static_cast<int>(c)).ch != static_cast<uint8_t>(text[c]))
                return false;
        return true;
    };
    ASSERT_TRUE(pty_write_all(line_.master, "\x1b[2J\x1b[1;1Hfirst"));
    ASSERT_TRUE(wait_until([&] { return row_starts(0, "first"); }));

    const int old_fd = serial_fd();
    ASSERT_GE(old_fd, 0);
    serial_close();
    ASSERT_EQ(serial_fd(), -1);
    const int holder = open("/dev/null", O_RDONLY);  // the reopened line gets another number
    ASSERT_EQ(serial_open(nullptr), 0);
    ASSERT_NE(serial_fd(), old_fd);
    shell_route(kEventTick);  // any routed event watches the port's descriptor of then
    close(holder);
    ASSERT_TRUE(pty_write_all(line_.master, "\x1b[2;1Hagain"));
    EXPECT_TRUE(wait_until([&] { return row_starts(1, "again"); }));
}

// ---- Floods and repaints ------------------------------------------------------------------

std::string screen_row(int row) {
    std::string t;
    for (int c = 0; c < kScreenColumns; c++) t += static_cast<char>(screen_cell(row, c).ch);
    return t;
}

// Plain lines, then a full-screen program's cursor moves, colours and erasures.
std::string flood_text(const std::string& end) {
    std::string text;
    for (int i = 0; i < 4000; i++)
        text += "line " + std::to_string(i) + " of the flood, long enough to be a real line\r\n";
    for (int i = 0; i < 4000; i++) {
        text += "\x1b[" + std::to_string(i % 24 + 1) + ";" + std::to_string(1 + i % 50) + "H";
        text += "\x1b[1;3" + std::to_string(1 + i % 7) + ";4" + std::to_string(i % 8) + "m";
        text += "entry " + std::to_string(i) + "\x1b[0m \x1b[4mu\x1b[0m\x1b[K";
    }
    return text + "\x1b[24;1H" + end;
}

// Everything of a flood reaches the log byte for byte, and when the last byte is shown, the
// window shows exactly what the screen holds, although only changed rows were repainted. The
// later parts change a few rows of a painted screen, each by another cell operation last
// (erasing, deleting characters, deleting a line; inserting a line and a reverse index at the
// top of a region, which move rows down; cells moved right).
TEST_F(MainWindow, AFloodReachesTheLogWholeAndTheWindowShowsTheScreen) {
    start();
    settings.no_log_escapes = 0;  // the log then takes every received byte unchanged
    settings.capture_kb = 4096;   // no "Capture full" line over the window
    capture_resize();
    ASSERT_TRUE(log_is_open());
    const std::string log =
        std::string(settings.log_dir) + "/" + log_expand_name(log_current_name());
    const size_t logged_before = read_file(log).size();
    const auto expect_window_shows = [&](const std::string& what) {
        const QImage painted =
            qt_shell.terminal->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage window = shown_terminal();
        ASSERT_EQ(window.size(), painted.size());
        for (int row = 0; row < kScreenRows; row++) {
            const QRect band(0, row * cell_h(), window.width(), cell_h());
            EXPECT_TRUE(window.copy(band) == painted.copy(band))
                << what << ": row " << row << " shows something else than " << screen_row(row);
        }
    };
    const std::string parts[] = {
        flood_text("flood-mid"),
        "\x1b[3;1H\x1b[2K\x1b[7;10H\x1b[1K\x1b[12;5H\x1b[3P\x1b[20;1H\x1b[M\x1b[24;1Hflood-end",
        "\x1b[5;1H\x1b[L\x1b[10;15r\x1b[10;1H\x1bM\x1b[r\x1b[24;1Hflood-low",
    };
    for (const std::string& part : parts) {
        const std::string end = part.substr(part.size() - 9);
        if (end == "flood-end") {  // deleting and inserting lines is VT100's
            settings.emulation = 2;
            apply_settings();
        }
        std::thread writer([&] { pty_write_all(line_.master, part); });
        const bool shown = wait_until([&] {
            return screen_row(23).rfind(end, 0) == 0 && qt_shell.painted_changes == screen.changes;
        });
        writer.join();
        ASSERT_TRUE(shown) << end;
        expect_window_shows(end);
    }
    // No sequence of ours moves cells right; the screen's primitive does, for whoever calls it.
    ASSERT_EQ(screen_scroll(kScrollRight, 16, 0, 18, 79, 3, kBlankCell), 0);
    terminal_sync();
    ASSERT_TRUE(wait_until([] { return qt_shell.painted_changes == screen.changes; }));
    expect_window_shows("cells moved right");
    EXPECT_TRUE(read_file(log).substr(logged_before) == parts[0] + parts[1] + parts[2])
        << "the log holds the flood";
}

// A key typed while a flood never stops is sent at once; the flood does not hold it back.
TEST_F(MainWindow, AKeyTypedDuringAFloodGoesOut) {
    start();
    pty_drain(line_.master, 100);  // the modem initialisation
    std::atomic<bool> stop{false}, stopped{false};
    std::thread writer([&] {
        const std::string lines = flood_text("");
        for (size_t at = 0; !stop; at = (at + 4096) % lines.size())
            pty_write_all(line_.master, lines.data() + at,
                          std::min<size_t>(4096, lines.size() - at));
        stopped = true;
    });
    ASSERT_TRUE(wait_until([] { return screen.changes > 100; }));
    QCoreApplication::postEvent(qt_shell.terminal,
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_K, Qt::NoModifier, "k"));
    std::string sent;
    const bool out = wait_until([&] {
        char b[64];
        const ssize_t n = read(line_.master, b, sizeof b);
        if (n > 0) sent.append(b, static_cast<size_t>(n));
        return sent.find('k') != std::string::npos;
    });
    stop = true;
    wait_until([&] { return stopped.load(); });  // the window takes the writer's last bytes
    writer.join();
    EXPECT_TRUE(out) << "the key stayed behind the flood";
}

// Counts the terminal window's paints and the area they covered.
class PaintWatch : public QObject {
   public:
    int paints = 0;
    QRegion area;

   protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            paints++;
            area += static_cast<QPaintEvent*>(e)->region();
        }
        return false;
    }
};

// A change to one row repaints that row only, and many changes before the next frame are
// painted together.
TEST_F(MainWindow, OnlyChangedRowsAreRepaintedOncePerFrame) {
    start();
    term_puts("\x1b[6;1H", -1);
    terminal_sync();
    ASSERT_TRUE(wait_until([] { return qt_shell.painted_changes == screen.changes; }));
    PaintWatch watch;
    qt_shell.terminal->installEventFilter(&watch);
    for (const char* part : {"a", "b", "c", "\x1b[31md", "\x1b[0me"}) {
        term_puts(part, -1);
        terminal_sync();
    }
    ASSERT_TRUE(wait_until([] { return qt_shell.painted_changes == screen.changes; }));
    QTest::qWait(50);  // a stray second paint would come by now
    qt_shell.terminal->removeEventFilter(&watch);
    EXPECT_EQ(watch.paints, 1);
    const QRect row5(0, 5 * cell_h(), qt_shell.terminal->width(), cell_h());
    EXPECT_EQ(watch.area.boundingRect(), row5) << "the one row that changed";
    EXPECT_TRUE(has_non_black(cell_image(5, 3))) << "and it shows the new text";
}

TEST_F(MainWindow, StartupScriptRunsAtStart) {
    mkdir(home_->file("SCRIPT").c_str(), 0755);
    write_file(home_->file("SCRIPT/Startup"), "writeln started\n");
    start();
    std::string row;
    for (int c = 0; c < 7; c++) row += static_cast<char>(screen_cell(0, c).ch);
    EXPECT_EQ(row, "started");
}

TEST_F(MainWindow, WaitTimerFiresOnceAndCanBeStopped) {
    start();
    WindowTimers& t = qt_shell.client->timers;
    wait_timer(40);
    EXPECT_NE(t.system_id[kTimerWait], 0);
    ASSERT_TRUE(wait_until([&] { return t.system_id[kTimerWait] == 0; }));  // stopped itself
    wait_timer(60000);
    EXPECT_NE(t.system_id[kTimerWait], 0);
    wait_timer(0);
    EXPECT_EQ(t.system_id[kTimerWait], 0);
}

// ---- Keys ---------------------------------------------------------------------------------

struct KeyCase {
    const char* why;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    int emulation;
    std::string sent;
};

TEST_F(MainWindow, KeysReachTheLine) {
    start();
    const KeyCase cases[] = {
        {"a letter", Qt::Key_A, Qt::NoModifier, 1, "a"},
        {"Ctrl+A", Qt::Key_A, Qt::ControlModifier, 1, "\x01"},
        {"Enter", Qt::Key_Return, Qt::NoModifier, 1, "\r"},
        {"Ctrl+Enter", Qt::Key_Return, Qt::ControlModifier, 1, "\n"},
        {"cursor up", Qt::Key_Up, Qt::NoModifier, 1, "\x1b[A"},
        {"Tab stays a key", Qt::Key_Tab, Qt::NoModifier, 1, "\t"},
        {"Ctrl+Shift+keypad 5 under VT100", Qt::Key_5,
         Qt::ControlModifier | Qt::ShiftModifier | Qt::KeypadModifier, 2, "\x1bOu"},
        {"Ctrl+Shift+F1 under VT100", Qt::Key_F1, Qt::ControlModifier | Qt::ShiftModifier, 2,
         "\x1bOP"},
        // XTERM: the keys the program takes in the other modes reach the host.
        {"F3 under XTERM", Qt::Key_F3, Qt::NoModifier, 4, "\x1bOR"},
        {"F10 under XTERM", Qt::Key_F10, Qt::NoModifier, 4, "\x1b[21~"},
        {"Page Up under XTERM", Qt::Key_PageUp, Qt::NoModifier, 4, "\x1b[5~"},
        {"Insert under XTERM", Qt::Key_Insert, Qt::NoModifier, 4, "\x1b[2~"},
        {"Alt+X under XTERM is Meta x", Qt::Key_X, Qt::AltModifier, 4, "\x1bx"},
        {"Alt+F (a menu mnemonic) under XTERM", Qt::Key_F, Qt::AltModifier, 4,
         "\x1b"
         "f"},
        {"Shift+Tab under XTERM", Qt::Key_Backtab, Qt::ShiftModifier, 4, "\x1b[Z"},
        {"Ctrl+Space under XTERM", Qt::Key_Space, Qt::ControlModifier, 4, std::string(1, '\0')},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.why);
        settings.emulation = c.emulation;
        pty_drain(line_.master, 50);
        QTest::keyClick(qt_shell.terminal, c.key, c.mods);
        EXPECT_EQ(pty_read(line_.master, c.sent.size()), c.sent);
    }
    EXPECT_TRUE(qt_shell.terminal->hasFocus());
}

// Under XTERM the accelerators sit on Ctrl+Shift: the key runs its command and sends nothing.
TEST_F(MainWindow, XtermAcceleratorsMoveToCtrlShift) {
    start();
    ASSERT_TRUE(QTest::qWaitForWindowActive(qt_shell.frame));
    settings.emulation = 4;
    settings.log_open = 0;
    pty_drain(line_.master, 50);
    QTest::keyClick(qt_shell.terminal, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(settings.log_open, 2);
    EXPECT_EQ(pty_drain(line_.master, 100), "");
    EXPECT_EQ(accel_for_key(Qt::Key_F3, Qt::NoModifier), 0);
    EXPECT_EQ(accel_for_key(Qt::Key_F3, Qt::ControlModifier | Qt::ShiftModifier), kCmdExit);
    // The menu shows the keys the commands have now, and again the old ones after ANSI.
    QAction* exit = qt_shell.actions[kCmdExit].at(0);
    auto* file_menu = qobject_cast<QMenu*>(exit->parent());
    ASSERT_NE(file_menu, nullptr);
    const auto shown_key = [&] {
        file_menu->popup(QPoint(0, 0));
        file_menu->hide();
        return exit->text().section(QLatin1Char('\t'), 1).toStdString();
    };
    EXPECT_EQ(shown_key(), "Ctrl+Shift+F3");
    settings.emulation = 1;
    EXPECT_EQ(shown_key(), "F3");
    settings.emulation = 4;
    // An editor's Ctrl+End reaches the host; the break moved to Ctrl+Shift+End.
    QTest::keyClick(qt_shell.terminal, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(pty_drain(line_.master, 100), "\x1b[1;5F");
    EXPECT_EQ(accel_for_key(Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier), kCmdSendBreak);
}

// Cells of code points are painted in their own colours: a 24-bit background fills the cell.
TEST_F(MainWindow, XtermCellsArePaintedInTheirColours) {
    start();
    settings.emulation = 4;
    term_puts("\x1b[H\x1b[48;2;0;128;255m \xe4\xb8\xad\x1b[m", -1);
    ASSERT_EQ(screen_cell(0, 1).code, 0x4E2Du);
    ASSERT_TRUE(wait_until([] { return qt_shell.painted_changes == screen.changes; }));
    const QImage blue = cell_image(0, 0);
    EXPECT_EQ(blue.pixel(blue.width() / 2, blue.height() / 2) & 0xFFFFFF, 0x0080FFu);
    // The wide character's glyph is drawn on that background.
    const auto drawn = [](const QImage& img) {
        for (int y = 0; y < img.height(); y++)
            for (int x = 0; x < img.width(); x++)
                if ((img.pixel(x, y) & 0xFFFFFF) != 0x0080FF) return true;
        return false;
    };
    EXPECT_TRUE(drawn(cell_image(0, 1)) || drawn(cell_image(0, 2)));
}

TEST_F(MainWindow, AcceleratorBeatsTheMenuMnemonic) {
    start();
    ASSERT_TRUE(QTest::qWaitForWindowActive(qt_shell.frame));
    settings.log_open = 0;
    pty_drain(line_.master, 50);
    QTest::keyClick(qt_shell.terminal, Qt::Key_L, Qt::AltModifier);  // also "~Logfile"
    EXPECT_EQ(settings.log_open, 2);
    EXPECT_EQ(pty_drain(line_.master, 100), "");
    ASSERT_NE(qt_shell.info, nullptr);  // "Capture now open"
    EXPECT_EQ(qt_shell.info->text(), QString::fromLatin1(load_string(kStrCaptureOpen)));
    auto* box = qobject_cast<QCheckBox*>(qt_shell.status->fields.back().button);
    ASSERT_NE(box, nullptr);
    settle();
    EXPECT_EQ(box->checkState(), Qt::Checked);
    // The info line goes when its time is up.
    ASSERT_TRUE(wait_until([] { return qt_shell.info == nullptr; }));
}

TEST_F(MainWindow, StatusClickDoesNotToggleTheBoxByItself) {
    start();
    ui_install(&ui_script_service);
    transfer_active = 1;  // the command is refused with a busy beep
    auto* box = qobject_cast<QCheckBox*>(qt_shell.status->fields.back().button);
    ASSERT_NE(box, nullptr);
    const Qt::CheckState before = box->checkState();
    box->click();
    settle();
    EXPECT_EQ(box->checkState(), before);
    EXPECT_EQ(ui_script_texts("tone").size(), 1u);
    transfer_active = 0;
}

struct MessageCase {
    const char* why;
    int key;
    Qt::KeyboardModifiers mods;
    const char* text;
    int character, virtual_key, scan_code;
};

TEST(QtFonts, EveryListedCellSizeIsOneTheFontReallyHas) {
    application();
    const std::vector<FontCell> cells = qt_font_list();
    ASSERT_FALSE(cells.empty());
    for (size_t i = 0; i < cells.size(); i++) {
        int32_t w = cells[i].width, h = cells[i].height;
        qt_font_resolve(&w, &h);
        EXPECT_EQ(w, cells[i].width) << "entry " << i;
        EXPECT_EQ(h, cells[i].height) << "entry " << i;
        EXPECT_FALSE(cells[i].face.empty());
        if (i == 0) continue;
        const FontCell& prev = cells[i - 1];
        const bool ordered = prev.height < cells[i].height ||
                             (prev.height == cells[i].height && prev.width < cells[i].width);
        EXPECT_TRUE(ordered) << "sorted, each size once";
    }
}

constexpr const char* kNamedFace = "DejaVu Sans Mono";
// Set in the run that hides the named family from fontconfig (see below).
constexpr const char* kWithoutNamedFace = "QNT_TEST_WITHOUT_NAMED_FACE";

// The terminal draws in the named family, which scripts/deps installs; where it is missing, in
// the system's monospace font. The font list offers that same face and nothing else.
TEST(QtFonts, TerminalFaceIsTheNamedFamilyElseTheSystemMonospace) {
    application();
    const std::string face = qt_font_face();
    if (std::getenv(kWithoutNamedFace)) {
        EXPECT_NE(face, kNamedFace);
        const QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        EXPECT_EQ(face, QFontInfo(system).family().toStdString());
    } else {
        ASSERT_TRUE(QFontDatabase::families().contains(QString::fromLatin1(kNamedFace)))
            << "fonts-dejavu-core (scripts/deps) is not installed";
        EXPECT_EQ(face, kNamedFace);
    }
    for (const FontCell& c : qt_font_list()) EXPECT_EQ(c.face, face);
}

// The font-dependent window tests once more, in a process whose fontconfig hides the named
// family: everything they expect follows the cell size of whatever font is used instead.
TEST(QtFonts, WindowTestsHoldWithoutTheNamedFamily) {
    if (std::getenv(kWithoutNamedFace)) GTEST_SKIP() << "this is that run";
    TempDir dir(false);
    write_file(dir.file("fonts.conf"),
               "<?xml version=\"1.0\"?>\n"
               "<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
               "<fontconfig>\n"
               "  <include ignore_missing=\"no\">/etc/fonts/fonts.conf</include>\n"
               "  <selectfont><rejectfont><pattern><patelt name=\"family\">\n"
               "    <string>DejaVu Sans Mono</string>\n"
               "  </patelt></pattern></rejectfont></selectfont>\n"
               "</fontconfig>\n");
    const std::string log = dir.file("run.log");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("FONTCONFIG_FILE", dir.file("fonts.conf").c_str(), 1);
        setenv(kWithoutNamedFace, "1", 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execl("/proc/self/exe", "test_qt_shell",
              "--gtest_filter=QtFonts.*:MainWindow.FirstStart*:MainWindow.Toolbar*:"
              "MainWindow.SmallerFont*:MainWindow.WrittenText*:MainWindow.Underline*",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    EXPECT_EQ(wait_for_exit(pid, 240000), 0) << read_file(log);
    EXPECT_NE(read_file(log).find("[  PASSED  ]"), std::string::npos) << read_file(log);
}

TEST(QtKeys, KeyMessagesCarryCharacterVirtualKeyAndScanCode) {
    application();
    const MessageCase cases[] = {
        {"plain letter", Qt::Key_A, Qt::NoModifier, "a", 'a', kVkNone, 0},
        {"Ctrl+letter without text", Qt::Key_A, Qt::ControlModifier, "", 'a', kVkNone, 0},
        {"Ctrl+letter with control text", Qt::Key_A, Qt::ControlModifier, "\x01", 1, kVkNone, 0},
        {"accented letter in code page 437", Qt::Key_Eacute, Qt::NoModifier, "\xc3\xa9", 0x82,
         kVkNone, 0},
        {"unmappable character", Qt::Key_unknown, Qt::NoModifier, "\xe2\x82\xac", 0, kVkNone, 0},
        {"Return", Qt::Key_Return, Qt::NoModifier, "\r", '\r', kVkEnter, 0},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, "\r", '\r', kVkPadEnter, 0x5A},
        {"F1", Qt::Key_F1, Qt::NoModifier, "", 0, kVkF1, 0x3B},
        {"keypad 5 with Num Lock off", Qt::Key_Clear, Qt::KeypadModifier, "", 0, kVkNone, 0x4C},
        {"keypad 0 with Num Lock on", Qt::Key_0, Qt::KeypadModifier, "0", '0', kVkNone, 0x52},
        {"keypad minus", Qt::Key_Minus, Qt::KeypadModifier, "-", '-', kVkNone, 0x4A},
        {"main-row minus has no keypad code", Qt::Key_Minus, Qt::NoModifier, "-", '-', kVkNone, 0},
        {"keypad Up is still a cursor key", Qt::Key_Up, Qt::KeypadModifier, "", 0, kVkUp, 0x48},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.why);
        const KeyMessage m = key_message(c.key, c.mods, QString::fromUtf8(c.text), 0, false);
        EXPECT_EQ(m.character, c.character);
        EXPECT_EQ(m.virtual_key, c.virtual_key);
        EXPECT_EQ(m.scan_code, c.scan_code);
        EXPECT_EQ(m.ctrl, (c.mods & Qt::ControlModifier) != 0);
    }
}

TEST(QtKeys, AcceleratorsByExactModifiers) {
    EXPECT_EQ(accel_for_key(Qt::Key_F3, Qt::NoModifier), kCmdExit);
    EXPECT_EQ(accel_for_key(Qt::Key_X, Qt::AltModifier), kCmdExit);
    EXPECT_EQ(accel_for_key(Qt::Key_H, Qt::AltModifier), kCmdHangup);
    EXPECT_EQ(accel_for_key(Qt::Key_F10, Qt::ControlModifier | Qt::ShiftModifier),
              kCmdSerialReport);
    EXPECT_EQ(accel_for_key(Qt::Key_Insert, Qt::ShiftModifier), kCmdClipSend);
    EXPECT_EQ(accel_for_key(Qt::Key_End, Qt::ControlModifier), kCmdSendBreak);
    EXPECT_EQ(accel_for_key(Qt::Key_Slash, Qt::AltModifier), kCmdShell);
    EXPECT_EQ(accel_for_key(Qt::Key_X, Qt::NoModifier), 0);
    EXPECT_EQ(accel_for_key(Qt::Key_X, Qt::AltModifier | Qt::ShiftModifier), 0);
    EXPECT_EQ(accel_for_key(Qt::Key_F3, Qt::ShiftModifier), 0);
}

// ---- Menus and commands -------------------------------------------------------------------

TEST_F(MainWindow, DisabledCommandDisablesMenuItemAndButton) {
    start();
    enable_command(kCmdBrowse, false);
    ASSERT_FALSE(qt_shell.actions[kCmdBrowse].empty());
    EXPECT_FALSE(qt_shell.actions[kCmdBrowse].front()->isEnabled());
    int disabled = 0;
    for (ToolButton* b : qt_shell.toolbar->buttons)
        if (b->id == kCmdBrowse && !b->isEnabled()) disabled++;
    EXPECT_EQ(disabled, 1);
    enable_command(kCmdBrowse, true);
    EXPECT_TRUE(qt_shell.actions[kCmdBrowse].front()->isEnabled());
}

TEST_F(MainWindow, ExitAsksAndNoKeepsTheProgramRunning) {
    start();
    settings.ask_exit = 1;
    ui_install(&ui_script_service);
    ui_script_answer(kCtlButton2);  // No
    qt_shell.frame->close();
    settle();
    EXPECT_FALSE(qt_shell.quit_requested);
    EXPECT_TRUE(qt_shell.frame->isVisible());
    const auto dialogs = ui_script_texts("dialog");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0], load_string(kStrAreYouSure));

    ui_script_answer(kCtlButton1);  // Yes
    qt_shell.frame->close();
    EXPECT_TRUE(qt_shell.quit_requested);
}

TEST_F(MainWindow, SigtermEndsLikeExitWithoutQuestions) {
    start();
    settings.ask_exit = 1;
    settings.save_on_exit = 1;
    settings_dirty = 1;
    std::snprintf(options_file, sizeof options_file, "OPTIONS/STANDARD");
    ui_install(&ui_script_service);
    const std::string lock = lockfile_path(line_.slave_path.c_str());
    ASSERT_FALSE(lock.empty());
    struct stat st;
    ASSERT_EQ(stat(lock.c_str(), &st), 0);

    raise(SIGTERM);
    ASSERT_TRUE(wait_until([] { return qt_shell.quit_requested; }));
    EXPECT_TRUE(ui_script_events().empty());  // nothing was asked
    EXPECT_EQ(read_file(home_->file("OPTIONS/STANDARD")).size(), kSettingsSize);
    app_shutdown();
    EXPECT_NE(stat(lock.c_str(), &st), 0);  // the device is free again
}

// ---- Help ---------------------------------------------------------------------------------

TEST_F(MainWindow, MissingHelpIsReportedAndHelpStaysOff) {
    TempDir empty(false);
    help_set_root(empty.path().c_str());
    std::string title, text;
    on_next_modal([&](QWidget* w) {
        title = w->windowTitle().toStdString();
        if (auto* box = qobject_cast<QMessageBox*>(w)) text = box->text().toStdString();
        static_cast<QDialog*>(w)->accept();
    });
    start();
    EXPECT_EQ(title, "Error");
    EXPECT_EQ(text, "No help aviable");
    EXPECT_FALSE(qt_shell.help_available);
    route_event(kCmdHelpGeneral);
    EXPECT_EQ(qt_shell.help, nullptr);
}

TEST_F(MainWindow, HelpCommandsOpenTheirPanels) {
    start();
    ASSERT_TRUE(qt_shell.help_available);
    route_event(kCmdHelpKeys);
    ASSERT_NE(qt_shell.help, nullptr);
    EXPECT_TRUE(qt_shell.help->source().toLocalFile().endsWith(QStringLiteral("10600.html")));
    route_event(kCmdHelpGeneral);
    EXPECT_TRUE(qt_shell.help->source().toLocalFile().endsWith(QStringLiteral("10700.html")));
    EXPECT_EQ(qt_shell.help->windowTitle(), QStringLiteral("Help for QNT"));
}

// ---- Dialogs of the Qt service ------------------------------------------------------------

TEST_F(MainWindow, RequestDialogIsBuiltFromItsTemplate) {
    start();
    int visible_buttons = -1;
    std::string shown;
    on_next_modal([&](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Request"));
        visible_buttons = 0;
        for (QPushButton* b : w->findChildren<QPushButton*>())
            if (b->isVisible()) visible_buttons++;
        for (QLabel* l : w->findChildren<QLabel*>()) shown += l->text().toStdString();
        QPushButton* no = button_with_text(w, QStringLiteral("No"));
        ASSERT_NE(no, nullptr);
        no->click();
    });
    EXPECT_FALSE(ask_yes_no("Really?"));
    EXPECT_EQ(visible_buttons, 2);  // the third button has no label and is hidden
    EXPECT_EQ(shown, "Really?");

    on_next_modal([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });  // Esc
    EXPECT_FALSE(ask_yes_no("Again?"));

    on_next_modal([](QWidget* w) {
        auto* entry = w->findChild<QLineEdit*>();
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->maxLength(), kRequestEntryLimit);
        entry->setText(QStringLiteral("hello"));
        button_with_text(w, QStringLiteral("OK"))->click();
    });
    char buffer[160] = "start";
    EXPECT_EQ(ask_text("Name?", buffer, false), buffer);
    EXPECT_STREQ(buffer, "hello");

    on_next_modal([](QWidget* w) {
        auto* entry = w->findChild<QLineEdit*>();
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->echoMode(), QLineEdit::Password);
        EXPECT_EQ(entry->text(), QStringLiteral("old"));
        button_with_text(w, QStringLiteral("Cancel"))->click();
    });
    std::snprintf(buffer, sizeof buffer, "old");
    EXPECT_EQ(ask_text("Password?", buffer, true), nullptr);
    EXPECT_STREQ(buffer, "");
}

TEST_F(MainWindow, ModelessDialogQueuesItsCommands) {
    start();
    const UiService& u = ui();
    UiDialog d;
    d.template_id = kDlgFiletransfer;
    d.set_text(kFtFilename, "a&b.txt");
    const int h = u.dialog_open(d);
    ASSERT_GT(h, 0);
    QDialog* dlg = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == QStringLiteral("Filetransfer"))
            dlg = qobject_cast<QDialog*>(w);
    ASSERT_NE(dlg, nullptr);
    EXPECT_FALSE(dlg->isModal());
    std::vector<std::string> labels;
    for (QLabel* l : dlg->findChildren<QLabel*>()) labels.push_back(l->text().toStdString());
    EXPECT_NE(std::find(labels.begin(), labels.end(), "a&b.txt"), labels.end());

    EXPECT_EQ(button_with_text(dlg, QStringLiteral("OK")), nullptr);  // hidden while running
    u.dialog_show(h, kCtlOk, true);
    EXPECT_NE(button_with_text(dlg, QStringLiteral("OK")), nullptr);
    u.dialog_set(h, kFtRowFirst, "row one");
    labels.clear();
    for (QLabel* l : dlg->findChildren<QLabel*>()) labels.push_back(l->text().toStdString());
    EXPECT_NE(std::find(labels.begin(), labels.end(), "row one"), labels.end());
    auto* bar = dlg->findChild<QProgressBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    u.dialog_set(h, kFtProgress, "42");
    EXPECT_EQ(bar->value(), 42);

    EXPECT_EQ(u.dialog_take_command(h), 0);
    button_with_text(dlg, QStringLiteral("Cancel"))->click();
    QTest::keyClick(dlg, Qt::Key_Escape);
    EXPECT_EQ(u.dialog_take_command(h), kCtlCancel);
    EXPECT_EQ(u.dialog_take_command(h), kDidClose);
    EXPECT_EQ(u.dialog_take_command(h), 0);
    EXPECT_TRUE(dlg->isVisible());  // only the program closes it

    u.dialog_timer(h, 30);
    int c = 0;
    ASSERT_TRUE(wait_until([&] { return (c = u.dialog_take_command(h)) != 0; }));
    EXPECT_EQ(c, kDidTimer);

    u.dialog_close(h);
    settle();
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_NE(w->windowTitle(), QStringLiteral("Filetransfer"));
    EXPECT_EQ(u.dialog_take_command(h), 0);
}

// The options dialogs go through the real commands: saving names the file to be written, so its
// button says "Save"; loading keeps "Open".
TEST_F(MainWindow, FileDialogButtonSaysSaveWhenSavingOptions) {
    start();
    struct Row {
        const char* why;
        int command;
        QFileDialog::AcceptMode mode;
        const char* button;
    };
    const Row rows[] = {
        {"Save Options writes a file", kCmdSaveOptions, QFileDialog::AcceptSave, "Save"},
        {"Load Options reads one", kCmdLoadOptions, QFileDialog::AcceptOpen, "Open"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        bool seen = false;
        on_next_modal([&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            seen = true;
            EXPECT_EQ(dialog->acceptMode(), r.mode);
            auto* box = dialog->findChild<QDialogButtonBox*>();
            ASSERT_NE(box, nullptr);
            QString accept;
            for (QAbstractButton* b : box->buttons())
                if (box->buttonRole(b) == QDialogButtonBox::AcceptRole)
                    accept = b->text().remove(QLatin1Char('&'));
            EXPECT_EQ(accept, QString::fromLatin1(r.button));
            dialog->reject();
        });
        route_event(r.command);
        EXPECT_TRUE(seen) << "no file dialog";
    }
}

// ---- ZModem autostart against lrzsz -------------------------------------------------------

// Whether the peer has ended; its exit status goes to *status.
bool peer_ended(pid_t pid, int* status) {
    int raw = 0;
    if (waitpid(pid, &raw, WNOHANG) != pid) return false;
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return true;
}

// sz's start request arrives at the terminal while it is idle: the download starts by itself
// and the file lands in the download directory.
TEST_F(MainWindow, SzRequestStartsADownloadByItself) {
    Relay relay;
    RelayOptions options;
    options.peer_on_pipes = true;  // sz's last words survive its exit on pipes
    ASSERT_TRUE(relay.start(options));
    start(relay.program_path());
    TempDir downloads(false), theirs(false);
    SETTINGS_SET_TEXT(settings.download_dir, downloads.path().c_str());
    const std::string data = random_bytes(300000, 1);
    write_file(theirs.file("auto.bin"), data);
    const pid_t sz =
        relay.spawn_peer({"sz", "-b", "-q", "auto.bin"}, theirs.path(), theirs.file("peer.log"));
    ASSERT_GT(sz, 0);
    // The transfer runs inside the event loop, so this is looked at only before and after it.
    int status = -1;
    EXPECT_TRUE(wait_until([&] { return peer_ended(sz, &status) && !transfer_active; }, 60000))
        << "the download did not start and end";
    EXPECT_EQ(status, 0) << read_file(theirs.file("peer.log"));
    EXPECT_TRUE(read_file(downloads.file("auto.bin")) == data) << "the file arrived unchanged";
}

// rz announces itself: the upload starts, asks for the file in the file dialog, and sends it.
TEST_F(MainWindow, RzAnnouncementStartsAnUploadOfTheChosenFile) {
    Relay relay;
    ASSERT_TRUE(relay.start());
    start(relay.program_path());
    TempDir ours(false), theirs(false);
    const std::string data = random_bytes(200000, 2);
    const std::string path = ours.file("up.bin");
    write_file(path, data);
    // Answers the file dialog as a user does, by typing the name, whenever it is the modal
    // window. selectFile() would not do: it leaves the name field alone once that has the
    // focus, and accept() then only opens the directory, so on a busy machine (the dialog
    // focused before the first answer) the dialog never closed.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [path] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr) << "the dialog is Qt's own, with a name field";
        name->setText(QString::fromStdString(path));
        static_cast<QDialog*>(dialog)->accept();
    });
    answer.start(50);
    const pid_t rz = relay.spawn_peer({"rz", "-b", "-q"}, theirs.path(), theirs.file("peer.log"));
    ASSERT_GT(rz, 0);
    // The transfer runs inside the event loop, so this is looked at only before and after it.
    int status = -1;
    EXPECT_TRUE(wait_until([&] { return peer_ended(rz, &status) && !transfer_active; }, 90000))
        << "the upload did not start and end";
    EXPECT_EQ(status, 0) << read_file(theirs.file("peer.log"));
    EXPECT_TRUE(read_file(theirs.file("up.bin")) == data) << "the file arrived unchanged";
}

TEST(QtProgram, HelpAndVersionAreAnsweredWithoutADevice) {
    std::string prog = "qnt", dev = "/nonexistent/device", opt = "--version";
    char* argv[] = {prog.data(), dev.data(), opt.data(), nullptr};
    testing::internal::CaptureStdout();
    EXPECT_EQ(app_answer_options(3, argv), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Quennet 0.99\n");
    opt = "--help";
    testing::internal::CaptureStdout();
    EXPECT_EQ(app_answer_options(3, argv), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Usage: qnt [OPTION]... [DEVICE]"),
              std::string::npos);
    char* plain[] = {prog.data(), dev.data(), nullptr};
    EXPECT_EQ(app_answer_options(2, plain), -1);
}

}  // namespace
