// Tests of the GIF viewer's window on the offscreen platform, fed through the real transfer
// file routines as the terminal feeds it: the waiting window, a download shown as it arrives
// (pixels against giflib), the halved size and its title, palettes, refresh and the profile,
// the next free queue letter, damaged downloads and their boxes, a file argument (also one that
// is no GIF, with the built TAP_GIF too). And live,
// under Xvfb: a ZModem download through the real qnt starts TAP_GIF, which shows the picture.
#include <fcntl.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "extensions/queue.h"
#include "extensions/tap.h"
#include "gifview/gifbitmap.h"
#include "gifview/gifqueue.h"
#include "gifview/qt/gifwindow.h"
#include "platform/clock.h"
#include "platform/profile.h"
#include "settings/options.h"
#include "settings/settings.h"
#include "tests/support/child.h"
#include "tests/support/core_reset.h"
#include "tests/support/modemsim_proc.h"
#include "tests/support/tempdir.h"

// Most tests run the viewer inside the test process: a picture with known colours is encoded to a
// file, its bytes go through tap_open, tap_write and tap_close, and the event loop is turned until
// the viewer's image, title, beep count or message boxes show the result. The viewer has to be
// started before the download so that its queue is there to be found. Its state lives in the
// globals gif_view, gif_queue and gif_bitmap, which is why the fixture stops it and resets the
// core after each test. The live test instead joins separate processes and judges by a screenshot.
extern char** environ;

namespace {

constexpr int kWaitMs = 60000;  // generous: a busy machine
// Longer, since dialing, the transfer and the start of a second program all have to fit in.
constexpr int kLiveWaitMs = 120000;
constexpr size_t kChunk = 1024;  // the size of a ZModem data subpacket

// QApplication keeps references to argc and argv, so these are static like the object itself. The
// platform is not chosen here but comes from the environment; the halving test counts on the
// offscreen one with its 800 x 600 screen.
QApplication* app() {
    static int argc = 1;
    static char name[] = "test_qt_gif";
    static char* argv[] = {name, nullptr};
    static QApplication* a = new QApplication(argc, argv);
    return a;
}

// Turns the event loop until done() holds or ms have passed, with a short sleep so that waiting
// does not take a whole processor. The deadline is looked at only between rounds, so a slow
// done(), such as one that takes a screenshot, can overrun it.
bool pump_until(const std::function<bool()>& done, int ms = kWaitMs) {
    const int64_t deadline = clock_monotonic_ms() + ms;
    while (clock_monotonic_ms() < deadline) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (done()) return true;
        clock_sleep_ms(5);
    }
    // One last try, for a condition that came true during the final sleep.
    return done();
}

// ---- Pictures, encoded by giflib ---------------------------------------------------------

struct Picture {
    // The colour table has 2^bits entries, and each index stays below that.
    int width, height, bits;
    std::vector<uint8_t> index;  // top row first
    std::vector<QRgb> colours;
};

// Blocks of 32 x 32 pixels in 2^bits colours; band_rows > 0 gives horizontal bands instead.
Picture make_picture(int w, int h, int bits, int band_rows = 0) {
    // Each row of blocks starts three colours after the one above, so a picture shifted by a block
    // in either direction does not match. With 4 bits, pixel (176, 240) lies in block (5, 7) and
    // gets (5 + 7 * 3) % 16 = 10. With bands of 30 rows and 2 bits, rows 30 to 59 get colour 1.
    Picture p{w, h, bits, std::vector<uint8_t>(static_cast<size_t>(w) * h), {}};
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            p.index[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(
                (band_rows > 0 ? y / band_rows : (x / 32 + y / 32 * 3)) % (1 << bits));
    // 73 is odd, so the red parts of up to 256 entries all differ and a wrong index shows as a
    // wrong colour. The mask wraps negative values: for entry 9 green is 255 - 261 = -6, which
    // becomes 250.
    for (int i = 0; i < (1 << bits); i++)
        p.colours.push_back(qRgb((i * 73) & 255, (255 - i * 29) & 255, (i * 151 + 40) & 255));
    return p;
}

// Writes p as a GIF with one image and a global colour table to path and returns the file's bytes,
// or an empty string if the file cannot be made.
std::string encode(const Picture& p, const std::string& path) {
    int err = 0;
    GifFileType* g = EGifOpenFileName(path.c_str(), false, &err);
    if (!g) return "";
    ColorMapObject* map = GifMakeMapObject(1 << p.bits, nullptr);
    for (int i = 0; i < (1 << p.bits); i++) {
        map->Colors[i].Red = static_cast<GifByteType>(qRed(p.colours[i]));
        map->Colors[i].Green = static_cast<GifByteType>(qGreen(p.colours[i]));
        map->Colors[i].Blue = static_cast<GifByteType>(qBlue(p.colours[i]));
    }
    EGifPutScreenDesc(g, p.width, p.height, 8, 0, map);
    EGifPutImageDesc(g, 0, 0, p.width, p.height, false, nullptr);
    std::vector<GifPixelType> row(static_cast<size_t>(p.width));
    for (int y = 0; y < p.height; y++) {
        // The row is copied because EGifPutLine takes a pointer to writable pixels and p is const.
        std::memcpy(row.data(), &p.index[static_cast<size_t>(y) * p.width], row.size());
        EGifPutLine(g, row.data(), p.width);
    }
    // Closing writes the trailer and flushes the file, so it has to come before the read below.
    // The colour map is freed separately because giflib made its own copy for the screen
    // descriptor.
    EGifCloseFile(g, &err);
    GifFreeMapObject(map);
    return read_file(path);
}

// Whether the window's picture is the whole of p.
bool shows(const Picture& p) {
    const QImage im = gif_window_image();
    // The image may be wider than the picture but must have exactly its height. A download that is
    // still arriving fails here or at a pixel, so this can serve as a condition for pump_until.
    if (im.isNull() || im.width() < p.width || im.height() != p.height) return false;
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++)
            if (im.pixel(x, y) != p.colours[p.index[static_cast<size_t>(y) * p.width + x]])
                return false;
    return true;
}

// ---- The viewer under test ---------------------------------------------------------------

class GifWindow : public ::testing::Test {
   protected:
    void SetUp() override {
        app();
        core_reset();
        run_ = dir_.file("run");
        ASSERT_EQ(mkdir(run_.c_str(), 0700), 0);
        // The queues live under this directory. One for each test keeps it from meeting a viewer
        // that runs elsewhere on the machine and holds queue A.
        setenv("XDG_RUNTIME_DIR", run_.c_str(), 1);
        profile_set_path(dir_.file("profile.ini").c_str());
        // The downloads made here must reach the viewer in this process, not start a TAP_GIF of
        // their own.
        settings.start_taps = 0;
        boxes_.clear();
        // Message boxes are modal: read and close each as it comes.
        closer_ = new QTimer;
        // The timer also fires inside a box's own event loop, so it can end a box while the
        // viewer's code is still waiting for it. Texts are kept in the order of appearance as
        // "title: text".
        QObject::connect(closer_, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible()) continue;
                boxes_.push_back(box->windowTitle().toStdString() + ": " +
                                 box->text().toStdString());
                // Accepting hides the box, so the next tick does not record it a second time.
                box->accept();
            }
        });
        closer_->start(20);
    }
    void TearDown() override {
        if (started_) gif_viewer_stop();
        // An error box ends the program's loop, and an application that was told to quit
        // returns from every later loop (a box's too) at once; a loop of its own clears that.
        QTimer::singleShot(0, [] { QApplication::exit(0); });
        QApplication::exec();
        // Deleted only after the loop above, so that a box coming up in it is still closed; the
        // timer's function uses the fixture and must not outlive it.
        delete closer_;
        core_reset();
        unsetenv("XDG_RUNTIME_DIR");
    }
    void start(const char* path = nullptr) {
        ASSERT_TRUE(gif_viewer_start(path));
        // Set only when the start succeeded, so TearDown never stops a viewer that did not come
        // up. stop() clears it, which lets a test restart the viewer.
        started_ = true;
    }
    void stop() {
        gif_viewer_stop();
        started_ = false;
    }
    // A download as the terminal's receiver makes it: open, data in subpackets, close.
    void download(const std::string& name, const std::string& bytes,
                  size_t cut = std::string::npos) {
        // With cut given, only that many bytes are sent and the file is then closed in the usual
        // way, as after a broken transfer. Turning the loop after each piece lets the viewer take
        // the picture in step by step.
        TapFile* f = tap_open(dir_.file(name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const size_t n = std::min(cut, bytes.size());
        for (size_t pos = 0; pos < n; pos += kChunk) {
            tap_write(bytes.data() + pos, 1, std::min(kChunk, n - pos), f);
            QApplication::processEvents();
        }
        tap_close(f);
    }
    std::string title() const { return gif_view.frame->windowTitle().toStdString(); }

    TempDir dir_{false};
    std::string run_;
    bool started_ = false;
    QTimer* closer_ = nullptr;
    std::vector<std::string> boxes_;
};

TEST_F(GifWindow, WaitsThenShowsADownloadAsItArrivesHalvedToTheScreen) {
    start();
    EXPECT_EQ(title(), "V0.20 Waiting for GIF");
    EXPECT_EQ(gif_queue.letter, 'A');
    EXPECT_TRUE(gif_window_image().isNull());
    const Picture p = make_picture(1024, 768, 4);
    const std::string bytes = encode(p, dir_.file("src.gif"));
    download("PIC.GIF", bytes);
    ASSERT_TRUE(pump_until([&] { return shows(p); })) << "the picture did not arrive whole";
    // The offscreen screen is 800 x 600: 1024 x 768 does not fit with its margin, half does.
    EXPECT_EQ(gif_view.display_width, 512);
    EXPECT_EQ(gif_view.display_height, 384);
    // 16 is the number of colours, 2^4, and 50% the halving from 1024 to 512.
    EXPECT_TRUE(pump_until([&] { return title() == "wild (1024x768x16 50%)"; })) << title();
    EXPECT_TRUE(pump_until([] { return gif_view.beeps == 1; }));
    // What is painted: the picture stretched over the client.
    QWidget* view = gif_view.frame->centralWidget();
    const QImage painted = view->grab().toImage();
    // That is pixel (176, 240), colour 10. Being 16 pixels from every edge of its block, it keeps
    // its colour when the picture is scaled.
    const int bx = 32 * 5 + 16, by = 32 * 7 + 16;  // the middle of one block
    const QRgb want = p.colours[p.index[static_cast<size_t>(by) * p.width + bx]];
    // Multiplying before dividing keeps the integers exact: painted at 512 x 384, the point is
    // (176 * 512 / 1024, 240 * 384 / 768) = (88, 120).
    EXPECT_EQ(painted.pixel(bx * painted.width() / p.width, by * painted.height() / p.height),
              want);
}

TEST_F(GifWindow, MonoTurnsTheImageGreyAndPmPaletteRestoresIt) {
    start();
    const Picture p = make_picture(200, 100, 3);
    download("A.GIF", encode(p, dir_.file("a.gif")));
    ASSERT_TRUE(pump_until([&] { return shows(p); }));
    gif_command(kGifMonoPalette);
    const QImage grey = gif_window_image();
    // Three bits give eight table entries, and each must have its grey value in all three parts.
    for (int i = 0; i < 8; i++) {
        const QRgb c = grey.color(i);
        const int g = gif_grey(qRed(p.colours[i]), qGreen(p.colours[i]), qBlue(p.colours[i]));
        EXPECT_EQ(c, qRgb(g, g, g)) << i;
    }
    gif_command(kGifPmPalette);
    EXPECT_TRUE(shows(p));
    // Chosen before a download, grey applies to the image that comes.
    gif_command(kGifMonoPalette);
    download("B.GIF", encode(p, dir_.file("b.gif")));
    Picture grey_p = p;
    for (auto& c : grey_p.colours) {
        const int g = gif_grey(qRed(c), qGreen(c), qBlue(c));
        c = qRgb(g, g, g);
    }
    // The beep count matters: the first picture, already turned grey, looks the same as the one to
    // come, so the pixels alone would pass before the second download arrived.
    EXPECT_TRUE(pump_until([&] { return gif_view.beeps == 2 && shows(grey_p); }));
}

TEST_F(GifWindow, PaletteAndRefreshChoicesSurviveARestart) {
    start();
    EXPECT_EQ(gif_view.options.palette_mode, kGifPmPalette);  // the defaults
    EXPECT_EQ(gif_view.options.refresh_mode, kGifRefreshNormal);
    gif_command(kGifRefreshSlow);
    gif_command(kGifMonoPalette);
    EXPECT_EQ(gif_bitmap.repaint_threshold.load(), 8);
    // The viewer is stopped before the profile is read, so the choices must have been written by
    // then.
    stop();
    uint8_t raw[4];
    ASSERT_EQ(profile_read(kGifProfileApp, kGifProfileKey, raw, sizeof raw), 4);
    // Two 16-bit numbers, low byte first: the palette choice, then the refresh choice.
    EXPECT_EQ(raw[0] | raw[1] << 8, kGifMonoPalette);
    EXPECT_EQ(raw[2] | raw[3] << 8, kGifRefreshSlow);
    start();
    EXPECT_EQ(gif_view.options.palette_mode, kGifMonoPalette);
    EXPECT_EQ(gif_view.options.refresh_mode, kGifRefreshSlow);
    EXPECT_EQ(gif_bitmap.repaint_threshold.load(), 8);
    stop();
    // A damaged entry gives the defaults, not a menu id that does not exist.
    const uint8_t bad[4] = {0x39, 0x05, 0x01, 0x00};
    // Written while no viewer runs, so that a stop cannot overwrite it and the next start has to
    // read it.
    ASSERT_EQ(profile_write(kGifProfileApp, kGifProfileKey, bad, sizeof bad), 0);
    start();
    EXPECT_EQ(gif_view.options.palette_mode, kGifPmPalette);
    EXPECT_EQ(gif_view.options.refresh_mode, kGifRefreshNormal);
}

TEST_F(GifWindow, TakesTheNextFreeLetterWhenAIsHeld) {
    // The queue has to exist before the viewer starts, since the viewer takes its letter then.
    const int held = queue_create('A');
    ASSERT_GE(held, 0);
    start();
    EXPECT_EQ(gif_queue.letter, 'B');
    const Picture p = make_picture(64, 48, 2);
    download("TWO.GIF", encode(p, dir_.file("two.gif")));
    // The letter alone is not enough: the download must also find its way to the viewer under B.
    EXPECT_TRUE(pump_until([&] { return shows(p); }));
    stop();
    queue_remove('A', held);
}

TEST_F(GifWindow, OtherFilesAndCutDownloadsLeaveTheNextShownNormally) {
    start();
    download("NOTES.TXT", "just some text, not a picture\r\n");
    EXPECT_TRUE(pump_until([] { return gif_view.beeps == 1; })) << "every download beeps";
    const Picture first = make_picture(160, 96, 4);
    const std::string bytes = encode(first, dir_.file("first.gif"));
    // Half the file gives an image but not the whole one, so the wait below asks only that there
    // is some image.
    download("CUT.GIF", bytes, bytes.size() / 2);
    ASSERT_TRUE(pump_until([] { return gif_view.beeps == 2 && !gif_window_image().isNull(); }));
    // Another size and bands instead of blocks, so nothing left over from the cut picture can pass
    // for this one: 64 rows in bands of 8 use each of the 8 colours once.
    const Picture second = make_picture(96, 64, 3, 8);
    download("NEXT.GIF", encode(second, dir_.file("next.gif")));
    EXPECT_TRUE(pump_until([&] { return gif_view.beeps == 3 && shows(second); }));
    // The message is evaluated only when the check fails, and then there is a first box to show.
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

// A resumed download sends the part on disk first, then seeks to its end and goes on: the
// seek to the position already reached continues the picture.
TEST_F(GifWindow, AResumedDownloadIsShownWholeAcrossItsSeek) {
    start();
    const Picture p = make_picture(128, 96, 4);
    const std::string bytes = encode(p, dir_.file("src.gif"));
    const size_t half = bytes.size() / 2;
    // The first half is put on disk directly, as an earlier, broken transfer would have left it.
    write_file(dir_.file("RESUME.GIF"), bytes.substr(0, half));
    TapFile* f = tap_open(dir_.file("RESUME.GIF").c_str(), "ab");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(tap_seek(f, 0, SEEK_END), 0);
    tap_write(bytes.data() + half, 1, bytes.size() - half, f);
    tap_close(f);
    EXPECT_TRUE(pump_until([&] { return shows(p); }));
    // The file itself must hold each half once, whatever was sent to the viewer.
    EXPECT_EQ(read_file(dir_.file("RESUME.GIF")), bytes);
}

TEST_F(GifWindow, BadCodesWarnAndABadScreenDescriptorEndsWithItsError) {
    start();
    // 5 x 1 pixels, code size 2: clear, 1, then 7 while the next free slot is 6, 2, 3, end.
    const std::string bad_codes = std::string("GIF89a\x05\x00\x01\x00\xF1\x00\x00", 13) +
                                  std::string(12, '\x7F') +
                                  std::string(",\0\0\0\0\x05\0\x01\0\0\x02\x03\xCC\x35\x05\0;", 17);
    // The literals are built with explicit lengths because they hold zero bytes, at which a plain
    // C string would end.
    download("BAD.GIF", bad_codes);
    ASSERT_TRUE(pump_until([&] { return !boxes_.empty(); }));
    EXPECT_EQ(boxes_[0], "QNT-View: Warning: 1 errors in gif-file");
    std::string aspect = bad_codes;
    // The last byte of the 13-byte header, its pixel aspect ratio, is all that differs from the
    // download before.
    aspect[12] = 49;
    download("ASPECT.GIF", aspect);
    ASSERT_TRUE(pump_until([&] { return boxes_.size() == 2; }));
    // Boxes add up over the test, so this is the second. It is the kind that ends the program's
    // loop, which TearDown then clears.
    EXPECT_EQ(boxes_[1], "QNT-View: Error: Screen descriptor is invalid");
}

TEST_F(GifWindow, AFileArgumentIsShownWithoutADownload) {
    const Picture p = make_picture(100, 80, 5);
    encode(p, dir_.file("given.gif"));
    start(dir_.file("given.gif").c_str());
    EXPECT_TRUE(pump_until([&] { return shows(p); }));
    // Beeps belong to downloads; a file given by name makes none.
    EXPECT_EQ(gif_view.beeps, 0);
    stop();
    start(dir_.file("missing.gif").c_str());
    // The start itself succeeds even though the file is missing; only the box tells of it.
    ASSERT_TRUE(pump_until([&] { return !boxes_.empty(); }));
    EXPECT_EQ(boxes_[0], "QNT-View: Warning: " + dir_.file("missing.gif") + " cannot be opened");
}

// ---- Live: the real terminal downloads by ZModem and starts TAP_GIF -----------------------

struct Process {
    pid_t pid = -1;
    ~Process() {
        // The test must stay: kill with -1, the value before a start, would signal every process
        // the user may signal, and 0 the test's own group. waitpid then reaps the child.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // Runs args[0], which needs a path since execve does not search for it, with env entries of
    // the form NAME=value replacing inherited ones. Output and errors go to log. True means only
    // that the fork worked; a failed execve ends the child with 127.
    bool start(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::string& log) {
        std::vector<std::string> envs;
        for (char** e = environ; *e; e++) {
            // The comparison includes the equals sign, so "PATH=" replaces PATH but leaves a
            // variable such as PATHEXT alone.
            bool replaced = false;
            for (const auto& v : env)
                if (std::strncmp(*e, v.c_str(), v.find('=') + 1) == 0) replaced = true;
            if (!replaced) envs.push_back(*e);
        }
        envs.insert(envs.end(), env.begin(), env.end());
        std::vector<char*> envp, argv;
        // Pointers are taken only after the last insertion, for a growing vector would move its
        // strings.
        for (auto& e : envs) envp.push_back(e.data());
        envp.push_back(nullptr);
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // The descriptor closes itself on execve, while the copies made by dup2 stay open as
        // output and error.
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0) return false;
        // All memory is prepared before the fork. The child calls only dup2, execve and _exit,
        // which are allowed even if the parent had other threads, and _exit keeps it from running
        // the parent's exit handlers.
        pid = fork();
        if (pid == 0) {
            dup2(out, 1);
            dup2(out, 2);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(out);
        return pid > 0;
    }
};

bool on_path(const char* program) {
    const std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// The pixels of the screen of display :n, as a PPM read back; empty when xwd fails.
QImage screenshot(const std::string& display, const std::string& ppm) {
    const std::string cmd =
        "xwd -root -silent -display " + display + " | xwdtopnm >" + ppm + " 2>/dev/null";
    // The status is that of xwdtopnm, the last in the pipe. A file that cannot be read as a PPM
    // gives a null image as well.
    if (std::system(cmd.c_str()) != 0) return QImage();
    return QImage(QString::fromStdString(ppm), "PPM");
}

int count_colour(const QImage& im, QRgb c) {
    int n = 0;
    // The top byte, alpha, is masked off on both sides, and each match adds 1. A null image has no
    // rows and counts 0.
    for (int y = 0; y < im.height(); y++)
        for (int x = 0; x < im.width(); x++) n += (im.pixel(x, y) & 0xFFFFFF) == (c & 0xFFFFFF);
    return n;
}

TEST(GifLive, ZModemDownloadThroughQntStartsTapGifWhichShowsThePicture) {
    if (!on_path("xvfb-run") || access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "no Xvfb";
    if (!on_path("sz") || !on_path("xwd") || !on_path("xwdtopnm")) GTEST_SKIP() << "no sz/xwd";
    // Tools of the system may be missing, which skips the test, but the built programs must be
    // there. The paths are relative, so the test has to run in the directory that holds them.
    ASSERT_EQ(access("./qnt", X_OK), 0);
    ASSERT_EQ(access("./TAP_GIF", X_OK), 0);
    ASSERT_EQ(access("./modemsim", X_OK), 0);
    app();
    TempDir dir(false);
    const std::string home = dir.file("home"), run = dir.file("run");
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((home + "/SCRIPT").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((home + "/OPTIONS").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("config").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(run.c_str(), 0700), 0);

    // Four bands; the last one arrives last, so seeing it means the whole file came through.
    const Picture p = make_picture(200, 120, 2, 30);
    const std::string served = dir.file("PICTURE.GIF");
    encode(p, served);
    // The host says "ready", waits for a CR and then sends the file given as its first argument.
    // The sleep at the end keeps the call up after the transfer.
    write_file(dir.file("host.sh"),
               "sleep 1; printf '\\r\\nready\\r\\n'; IFS= read -r -d $'\\r' x;"
               "sz --zmodem -q \"$1\"; sleep 60\n");
    // The script dials 4711, and its "go" with CR is what the host waits for. It notes its
    // progress in saw.txt, which a failure below prints.
    write_file(home + "/SCRIPT/Startup",
               "timeout 60\nopenfile saw.txt w\ndial 4711\nwait \"ready\"\nifbrk goto failed\n"
               "putfile \"connected\"\nsend \"go^M\"\ndownload z x\nputfile \"downloaded\"\n"
               "closefile\nexit\n:failed\nputfile \"no host: %lastline%\"\nclosefile\n");
    const char* argv0[] = {"qnt"};
    set_defaults(1, argv0);
    settings = default_settings;
    // Saved into the new home's options so that the qnt started below launches taps; this process
    // goes back to 0 right after.
    settings.start_taps = 1;
    ASSERT_EQ(save_options((home + "/OPTIONS/STANDARD").c_str()), 0);
    settings.start_taps = 0;

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Locals are destroyed in reverse order: qnt is ended first, then the modem, then the X server
    // they relied on, and the directory goes last.
    Process xvfb;
    xvfb.pid = fork();
    ASSERT_GE(xvfb.pid, 0);
    if (xvfb.pid == 0) {
        // Xvfb chooses a free display and writes its number to descriptor 3. The pipe must be
        // moved there before everything from 4 upwards is closed.
        dup2(fds[1], 3);
        close_range(4, ~0U, 0);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0",
              "1280x1024x24", nullptr);
        _exit(127);
    }
    // With the parent's write end still open, the read below would never see the end of the pipe
    // if Xvfb died without writing.
    close(fds[1]);
    std::string number;
    for (char ch; number.find('\n') == std::string::npos && read(fds[0], &ch, 1) == 1;)
        number += ch;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    // Drops the line end, so "99" and a newline become display ":99".
    number.pop_back();
    const std::string display = ":" + number;

    ChildProcess sim;
    const std::string device = modemsim_start(
        &sim, {"-v", "--dir", "4711=exec:bash '" + dir.file("host.sh") + "' '" + served + "'"});
    // On success the answer is the device's path; anything else is shown as the reason.
    ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << "modemsim said: " << device;

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const char* path = std::getenv("PATH");
    Process qnt;
    const std::string log = dir.file("qnt.log");
    // The child needs the xcb platform to draw on the Xvfb display, whatever platform this process
    // uses.
    ASSERT_TRUE(qnt.start({std::string(cwd) + "/qnt", device},
                          {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display, "QNT_HOME=" + home,
                           "XDG_CONFIG_HOME=" + dir.file("config"), "XDG_RUNTIME_DIR=" + run,
                           // TAP_GIF is found beside qnt, on the path.
                           "PATH=" + std::string(cwd) + ":" + (path ? path : "/usr/bin:/bin")},
                          log));

    // Outside the temporary directory, so the picture is still there to look at after the test.
    const std::string out_dir = std::string(cwd) + "/test-output";
    mkdir(out_dir.c_str(), 0755);
    const std::string ppm = dir.file("shot.ppm");
    QImage shot;
    const bool seen = pump_until(
        [&] {
            // A new screenshot each round. A band has 200 * 30 = 6000 pixels, and 5400 of them
            // must be seen, so a tenth may be covered.
            shot = screenshot(display, ppm);
            for (int band = 0; band < 4; band++)
                if (count_colour(shot, p.colours[band]) < 200 * 30 * 9 / 10) return false;
            return true;
        },
        kLiveWaitMs);
    if (!shot.isNull()) shot.save(QString::fromStdString(out_dir + "/gif-live.png"));
    const std::string got = read_file(home + "/DOWNLOAD/PICTURE.GIF");
    // From here on failures are only noted, so that the viewer is still found and ended below.
    EXPECT_TRUE(got == read_file(served)) << "the download itself failed";
    // The viewer holds queue A; its process id comes with the connection.
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    int owner = 0;
    const int fd = queue_connect('A', &owner);
    unsetenv("XDG_RUNTIME_DIR");
    if (fd >= 0) close(fd);
    EXPECT_GE(fd, 0) << "no TAP_GIF holds queue A";
    EXPECT_TRUE(seen) << "TAP_GIF did not show the whole picture; see " << out_dir
                      << "/gif-live.png; the script saw:\n"
                      << read_file(home + "/saw.txt") << "qnt said:\n"
                      << read_file(log);
    // qnt started the viewer, so no Process object here ends it. The check keeps an owner of 0
    // from signalling the test's own group.
    if (owner > 0) {
        kill(owner, SIGTERM);
        // Signal 0 only asks whether the process exists. It gets up to 100 * 50 ms, five seconds,
        // to go before the display does.
        for (int i = 0; i < 100 && kill(owner, 0) == 0; i++) clock_sleep_ms(50);
    }
}

// ---- A file argument that is no GIF --------------------------------------------------------

// The user named a file that cannot be shown: the window's box and, from the built program,
// standard error say why (as --ppm does), instead of the window only waiting.
TEST_F(GifWindow, AFileArgumentThatIsNoGifSaysWhy) {
    struct Row {
        const char* why;
        std::string bytes;
        const char* reason;
    };
    const Row rows[] = {
        {"text, not a picture", "hello, not a picture\n", "Not a GIF file"},
        {"an empty file", "", "The file is empty"},
        {"cut inside the logical screen descriptor", std::string("GIF89a\x0a\x00", 8),
         "The file ends inside its GIF header"},
        {"cut inside the signature", "GIF8", "The file ends inside its GIF header"},
    };
    // Without the built program each row checks only the window's box.
    const bool built = access("./TAP_GIF", X_OK) == 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        const std::string path = dir_.file("named.gif");
        write_file(path, r.bytes);
        const std::string said = path + ": " + r.reason;
        // Cleared before the start, because the box may already come up and be recorded during it.
        boxes_.clear();
        start(path.c_str());
        ASSERT_TRUE(pump_until([&] { return !boxes_.empty(); })) << "no box";
        EXPECT_EQ(boxes_[0], "QNT-View: Warning: " + said);
        stop();

        if (!built) continue;
        const std::string log = dir_.file("tap_gif.log");
        Process viewer;
        ASSERT_TRUE(viewer.start({"./TAP_GIF", path},
                                 {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + run_,
                                  "XDG_CONFIG_HOME=" + dir_.file("config")},
                                 log));
        const int64_t deadline = clock_monotonic_ms() + kWaitMs;
        // Ends when the message is in the log, the time is up or the viewer has exited, since
        // waitpid gives 0 only while the child runs.
        while (read_file(log).find("TAP_GIF: " + said + "\n") == std::string::npos &&
               clock_monotonic_ms() < deadline && waitpid(viewer.pid, nullptr, WNOHANG) == 0)
            clock_sleep_ms(20);
        // The log is read afresh, so a message written just before the viewer's exit still counts.
        EXPECT_NE(read_file(log).find("TAP_GIF: " + said + "\n"), std::string::npos)
            << read_file(log);
    }
}

}  // namespace
