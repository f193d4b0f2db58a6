// The viewer's window: the frame with its menu and accelerators, the picture stretched over the
// client, palettes and refresh modes, size_window and its titles, the options in the profile,
// and the start and end of the program around the reader thread. The reader never touches a
// widget: it posts what the window is to do to the window thread.
#include "gifview/qt/gifwindow.h"

#include <QActionGroup>
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "gifview/gifbitmap.h"
#include "gifview/gifqueue.h"
#include "gifview/gifreader.h"
#include "platform/profile.h"

// The reader thread calls the hooks, which queue closures through post; the window thread runs
// them to size the frame, set titles, show boxes or ask for a repaint. Painting then copies the
// picture out of gif_bitmap, and functions here that need its size, description or pixels take
// copies under its lock. The options live in gif_view, the widgets and the thread in g_win.
// gif_viewer_start must install the hooks before it creates the thread, and gif_viewer_stop must
// join the thread before it clears them and deletes the frame.
GifView gif_view;

namespace {

constexpr int kStartWidth = 320;
constexpr int kStartHeight = 200;
constexpr int kScreenMargin = 50;
constexpr int kFrameLeft = 5;
constexpr int kFrameTop = 4;
constexpr int kPaletteDisplayDepth = 8;  // displays this deep or less have a palette manager
constexpr const char* kTitlePrefix = "V0.20 ";

class PictureWidget : public QWidget {
   public:
    explicit PictureWidget(QWidget* parent) : QWidget(parent) {
        // This obliges paintEvent to cover the whole widget itself, which is why it fills with
        // black when there is no picture.
        setAttribute(Qt::WA_OpaquePaintEvent);  // the background is never erased separately
    }

   protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
};

class Frame : public QMainWindow {
   protected:
    // Closing only asks the message loop to end; the frame object stays until gif_viewer_stop has
    // joined the reader, which may still post to it.
    void closeEvent(QCloseEvent*) override { QApplication::quit(); }
};

// The state between start and stop. It may be replaced by a fresh Window only after the reader is
// joined, since assigning over a running std::thread terminates the program.
struct Window {
    Frame* frame = nullptr;
    PictureWidget* view = nullptr;
    // Null until build_menu runs; the index matches kItemIds.
    QAction* items[3 + 3] = {};  // the palette items, then the refresh items
    bool palette_manager = false;
    std::thread reader;
    // Owns the name for as long as the reader runs, because the thread works on its c_str().
    std::string path;
};
Window g_win;

// Must keep the order in which build_menu fills items, as check_items pairs the two by index.
constexpr int kItemIds[] = {kGifTruePalette, kGifPmPalette,     kGifMonoPalette,
                            kGifRefreshFast, kGifRefreshNormal, kGifRefreshSlow};

bool valid_palette(int id) {
    return id == kGifTruePalette || id == kGifPmPalette || id == kGifMonoPalette;
}

bool valid_refresh(int id) {
    return id == kGifRefreshFast || id == kGifRefreshNormal || id == kGifRefreshSlow;
}

// One loop serves both menus because palette ids (258 to 260) and refresh ids (301 to 308) never
// coincide.
void check_items() {
    for (int i = 0; i < 6; i++) {
        if (!g_win.items[i]) continue;
        g_win.items[i]->setChecked(kItemIds[i] == gif_view.options.palette_mode ||
                                   kItemIds[i] == gif_view.options.refresh_mode);
    }
}

// The reader reads the flag as each image begins.
void set_grey(bool grey) {
    std::lock_guard<std::mutex> hold(gif_bitmap.lock);
    gif_bitmap.grey = grey;
}

// Only schedules a paint event, so requests in quick succession can merge into one painting.
void repaint_now() {
    if (g_win.view) g_win.view->update();
}

// The title of a shown picture: its description and the scale of the given client size
// against the logical screen.
void title_with_scale(int width, int height) {
    int logical;
    char description[kGifDescriptionSize];
    {
        std::lock_guard<std::mutex> hold(gif_bitmap.lock);
        // Without a picture the title stays as it is, so resizing the waiting window keeps
        // "Waiting for GIF".
        if (!gif_bitmap.present) return;
        logical = gif_bitmap.width + gif_bitmap.height;
        std::memcpy(description, gif_bitmap.description, sizeof description);
    }
    // Compares the sums of the sides: a 640 by 400 screen in a 320 by 200 client gives 520 * 100 /
    // 1040 = 50 percent. A logical size of zero counts as 100.
    const int scale = logical > 0 ? (width + height) * 100 / logical : 100;
    // Replaces the title that size_window set, so kTitlePrefix is gone once the scale is shown.
    g_win.frame->setWindowTitle(QString::asprintf("%s %d%%)", description, scale));
}

void PictureWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The image is a copy, so the bitmap's lock is already released while the slower scaling and
    // drawing go on.
    const QImage image = gif_window_image();
    if (image.isNull())
        painter.fillRect(rect(), Qt::black);
    else
        painter.drawImage(rect(), image);
}

void PictureWidget::resizeEvent(QResizeEvent*) {
    // These are the view's own measures, without the menu bar, so the scale is that of the picture
    // area.
    title_with_scale(width(), height());
}

void show_box(QMessageBox::Icon icon, const char* title, const QString& text) {
    // Recorded before exec, which blocks until the box is dismissed; longer texts are cut to 127
    // bytes.
    std::snprintf(gif_view.last_box, sizeof gif_view.last_box, "%s", text.toUtf8().constData());
    QMessageBox box(icon, title, text, QMessageBox::Ok, g_win.frame);
    // Runs a nested event loop, so closures posted by the reader are still carried out while the
    // box is open.
    box.exec();
}

// ---- Hooks of the reader thread: everything is posted to the window thread -----------------

void post(std::function<void()> f) {
    // The frame as context makes the closure run on the window thread, and Qt discards closures
    // still pending when the frame is deleted. The queued connection also defers calls made on the
    // window thread itself, as size_window does.
    if (g_win.frame) QMetaObject::invokeMethod(g_win.frame, std::move(f), Qt::QueuedConnection);
}

void hook_repaint(void*) {
    post(repaint_now);
}

void hook_image_started(void*) {
    int width, height;
    char description[kGifDescriptionSize];
    {
        std::lock_guard<std::mutex> hold(gif_bitmap.lock);
        width = gif_bitmap.width;
        height = gif_bitmap.height;
        std::memcpy(description, gif_bitmap.description, sizeof description);
    }
    // The closure runs after this function has returned, so it needs a copy that it owns.
    const std::string text = description;
    post([width, height, text] {
        // Two steps: the first brings the frame back from its minimized start, the second moves
        // and sizes it as a normal window and asks for the scale in the title. Both start from the
        // full picture size, so they choose the same display size.
        size_window(width, height, false, text.c_str(),
                    kGifSwpRestore | kGifSwpActivate | kGifSwpShow);
        size_window(width, height, true, text.c_str(),
                    kGifSwpActivate | kGifSwpShow | kGifSwpMove | kGifSwpSize);
    });
}

void hook_beep(void*) {
    post([] {
        // Counted inside the closure, so that the reader thread never touches gif_view.
        gif_view.beeps++;
        QApplication::beep();
    });
}

void hook_error(void*, const char* text) {
    // Copied at once: the closure runs later, when the caller's text may be gone.
    const QString t = text;
    post([t] {
        show_box(QMessageBox::Critical, "QNT-View: Error", t);
        // Reached only after the box is dismissed; it ends the loop in gif_viewer_run with exit
        // code 0.
        QApplication::exit(0);
    });
}

void hook_warning(void*, const char* text) {
    const QString t = text;
    post([t] { show_box(QMessageBox::Warning, "QNT-View: Warning", t); });
}

void build_menu() {
    struct Item {
        int id;
        const char* text;
        Qt::Key key;
    };
    static const Item kColor[] = {{kGifTruePalette, "&True Palette", Qt::Key_T},
                                  {kGifPmPalette, "&PM Palette", Qt::Key_P},
                                  {kGifMonoPalette, "&Mono Palette", Qt::Key_M}};
    static const Item kRefresh[] = {{kGifRefreshFast, "&Fast", Qt::Key_F},
                                    {kGifRefreshNormal, "&Normal", Qt::Key_N},
                                    {kGifRefreshSlow, "&Slow", Qt::Key_S}};
    // Runs on across both menus, giving indexes 0 to 2 to the palettes and 3 to 5 to the refresh
    // modes.
    int n = 0;
    for (int m = 0; m < 2; m++) {
        QMenu* menu = g_win.frame->menuBar()->addMenu(m == 0 ? "&Color" : "&Refresh");
        auto* group = new QActionGroup(menu);
        // Both tables need the same number of entries: only then does the conditional yield an
        // array that the loop can walk.
        for (const Item& item : m == 0 ? kColor : kRefresh) {
            QAction* a = menu->addAction(item.text);
            a->setCheckable(true);
            // Each command answers with and without Shift, for example Alt+T and Alt+Shift+T.
            a->setShortcuts(
                {QKeySequence(Qt::ALT | item.key), QKeySequence(Qt::ALT | Qt::SHIFT | item.key)});
            a->setShortcutContext(Qt::ApplicationShortcut);
            group->addAction(a);
            const int id = item.id;
            QObject::connect(a, &QAction::triggered, [id] { gif_command(id); });
            g_win.items[n++] = a;
        }
    }
    // The true palette can be picked only on a display of at most 8 bits; without a screen it is
    // disabled as well.
    g_win.palette_manager = QGuiApplication::primaryScreen() &&
                            QGuiApplication::primaryScreen()->depth() <= kPaletteDisplayDepth;
    g_win.items[0]->setEnabled(g_win.palette_manager);
    check_items();
}

}  // namespace

void gif_options_load() {
    // Defaults come first, so a record of the wrong length or an unknown value simply leaves them
    // standing.
    gif_view.options = GifOptions{};
    uint8_t raw[4];
    if (profile_read(kGifProfileApp, kGifProfileKey, raw, sizeof raw) != sizeof raw) return;
    // Low byte first: the bytes 4 and 1 give 4 + 256 = 260, the grey palette.
    const int palette = raw[0] | raw[1] << 8;
    const int refresh = raw[2] | raw[3] << 8;
    // Each half is checked by itself, so a bad palette does not cost a good refresh mode.
    if (valid_palette(palette)) gif_view.options.palette_mode = static_cast<uint16_t>(palette);
    if (valid_refresh(refresh)) gif_view.options.refresh_mode = static_cast<uint16_t>(refresh);
}

void gif_options_save() {
    // The same layout that gif_options_load reads: 304 is stored as the bytes 48 and 1.
    const uint8_t raw[4] = {static_cast<uint8_t>(gif_view.options.palette_mode),
                            static_cast<uint8_t>(gif_view.options.palette_mode >> 8),
                            static_cast<uint8_t>(gif_view.options.refresh_mode),
                            static_cast<uint8_t>(gif_view.options.refresh_mode >> 8)};
    profile_write(kGifProfileApp, kGifProfileKey, raw, sizeof raw);
}

void size_window(int w, int h, bool notify, const char* text, int flags) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect s = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    // Halving ends at nothing, so a screen smaller than the margin cannot keep it going.
    while ((s.width() < w + kScreenMargin || s.height() < h + kScreenMargin) && (w > 0 || h > 0)) {
        // Both sides are halved together to keep the proportions: on a 1920 by 1080 screen, 2000
        // by 1500 becomes 1000 by 750, which fits with the margin.
        w /= 2;
        h /= 2;
    }
    // Stored before the test for a frame, so the chosen size is known even without a window.
    gif_view.display_width = w;
    gif_view.display_height = h;
    Frame* f = g_win.frame;
    if (!f) return;
    f->setWindowTitle(QString(kTitlePrefix) + text);
    if (flags & kGifSwpSize) {
        // h is the height of the picture alone, so the menu bar is added on top of it.
        const int menu = f->menuBar()->sizeHint().height();
        f->resize(w, h + menu);
    }
    if (flags & kGifSwpMove) f->move(kFrameLeft, kFrameTop);
    if (flags & kGifSwpMinimize) f->showMinimized();
    if (flags & kGifSwpRestore) f->showNormal();
    // showMinimized and showNormal already make the frame visible; a plain show after them is left
    // out.
    if ((flags & kGifSwpShow) && !(flags & (kGifSwpMinimize | kGifSwpRestore))) f->show();
    if (flags & kGifSwpActivate) {
        f->raise();
        f->activateWindow();
    }
    // Posted, so the title with the scale follows after this call and replaces the one set above.
    if (notify) post([w, h] { title_with_scale(w, h); });
}

void gif_command(int id) {
    GifOptions& o = gif_view.options;
    // The lock must be released again before the switch, because set_grey takes the same
    // non-recursive mutex.
    const bool present = [] {
        std::lock_guard<std::mutex> hold(gif_bitmap.lock);
        return gif_bitmap.present;
    }();
    switch (id) {
        case kGifTruePalette:
        case kGifPmPalette:
            // Colours are exact on a display without a palette manager, so the true palette
            // differs from the system's only where the display has one.
            if (o.palette_mode == id) return;
            // Only leaving grey needs the colours restored; changing between the other two
            // palettes does not touch the bitmap here.
            if (present && o.palette_mode == kGifMonoPalette) gif_bitmap_restore();
            set_grey(false);
            o.palette_mode = static_cast<uint16_t>(id);
            break;
        case kGifMonoPalette:
            // Returning here keeps a bitmap that is already grey from being converted again.
            if (o.palette_mode == id) return;
            o.palette_mode = static_cast<uint16_t>(id);
            // The flag covers images that begin from now on, the conversion below the one already
            // present.
            set_grey(true);
            if (present) gif_bitmap_to_grey();
            break;
        case kGifRefreshFast:
        case kGifRefreshNormal:
        case kGifRefreshSlow:
            o.refresh_mode = static_cast<uint16_t>(id);
            // The ids 301, 304 and 308 give thresholds of 1, 4 and 8.
            gif_bitmap.repaint_threshold.store(id - kGifRefreshBase);
            // Replaces the count gathered under the old threshold.
            gif_bitmap.repaint_count.store(kGifRepaintNow);
            break;
        default:
            return;
    }
    check_items();
    repaint_now();
}

QImage gif_window_image() {
    std::lock_guard<std::mutex> hold(gif_bitmap.lock);
    // Checked under the lock, together with the copying, so the size and pixels belong to the same
    // picture.
    if (!gif_bitmap.present || !gif_bitmap.pixels || gif_bitmap.width <= 0 ||
        gif_bitmap.height <= 0)
        return QImage();
    QImage image(gif_bitmap.width, gif_bitmap.height, QImage::Format_Indexed8);
    QList<QRgb> table(kGifMapEntries);
    for (int i = 0; i < kGifMapEntries; i++)
        table[i] = qRgb(gif_bitmap.colors[i][2], gif_bitmap.colors[i][1], gif_bitmap.colors[i][0]);
    image.setColorTable(table);
    // The bitmap holds its bottom row first: with a height of 200, image row 0 comes from stored
    // row 199. Rows are copied singly because QImage pads each scan line to a multiple of 4 bytes,
    // while bitmap rows are exactly width bytes long.
    for (int y = 0; y < gif_bitmap.height; y++)
        std::memcpy(image.scanLine(y),
                    gif_bitmap.pixels + static_cast<size_t>(gif_bitmap.height - 1 - y) *
                                            static_cast<size_t>(gif_bitmap.width),
                    static_cast<size_t>(gif_bitmap.width));
    return image;
}

bool gif_viewer_start(const char* path) {
    // First, since the grey flag and the repaint threshold are derived from the options.
    gif_options_load();
    gif_view.beeps = 0;
    gif_view.last_box[0] = '\0';
    gif_bitmap_reset();
    set_grey(gif_view.options.palette_mode == kGifMonoPalette);
    gif_bitmap.repaint_threshold.store(gif_view.options.refresh_mode - kGifRefreshBase);
    gif_bitmap.repaint_count.store(0);

    g_win.frame = new Frame;
    g_win.view = new PictureWidget(g_win.frame);
    g_win.frame->setCentralWidget(g_win.view);
    gif_view.frame = g_win.frame;
    build_menu();
    size_window(kStartWidth, kStartHeight, false, "Waiting for GIF",
                kGifSwpMinimize | kGifSwpShow | kGifSwpMove | kGifSwpSize);

    // A queue that the program created earlier is kept; a new one is tried only when none is
    // listening.
    const bool queue = gif_queue.listen_fd >= 0 || gif_queue_create() == 0;
    // With a path the viewer can work without a queue: the reader then shows that one file and its
    // thread ends, while the window stays.
    if (!queue && !path) {
        show_box(QMessageBox::Critical, "QNT-View: Error", "No transfer queue can be created");
        return false;
    }
    // The hooks are set before the thread starts, so the reader finds them complete from its first
    // call.
    gif_bitmap.hook_ctx = nullptr;
    gif_bitmap.repaint = hook_repaint;
    gif_bitmap.image_started = hook_image_started;
    gif_reader_hooks = GifReaderHooks{nullptr, hook_beep, hook_error, hook_warning};
    g_win.path = path ? path : "";
    g_win.reader = std::thread([queue] {
        if (!queue) {
            gif_reader_show(g_win.path.c_str());
            return;
        }
        gif_reader_run(g_win.path.empty() ? nullptr : g_win.path.c_str());
    });
    return true;
}

void gif_viewer_stop() {
    // Must precede the join: closing the queue is what makes gif_reader_run return.
    gif_queue_close();
    // Not joinable when start-up failed before the thread was created.
    if (g_win.reader.joinable()) g_win.reader.join();
    gif_queue_remove();
    gif_bitmap.repaint = nullptr;
    gif_bitmap.image_started = nullptr;
    gif_reader_hooks = GifReaderHooks{};
    // Also deletes the view and the menus, which are children of the frame.
    delete g_win.frame;
    g_win = Window{};
    gif_view.frame = nullptr;
    gif_bitmap_reset();
    gif_end();
    gif_options_save();
}

int gif_viewer_run(const char* path) {
    if (!gif_viewer_start(path)) {
        // A failed start has already built the frame, so it needs the same clean-up as a normal
        // end.
        gif_viewer_stop();
        return 0;
    }
    const int rc = QApplication::exec();
    gif_viewer_stop();
    return rc;
}
