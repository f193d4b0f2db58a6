// The browse window over Qt: the browse thread's drawing calls paint into a QImage on that
// thread; a thin frame on the window thread shows the latest picture and scroll bar and posts
// keys, mouse, scroll and size events to the thread's queue. Also the system clipboard.
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <mutex>

#include "screen/browse.h"
#include "screen/cp437.h"
#include "screen/emulation.h"
#include "settings/settings.h"
#include "shell/cliptext.h"
#include "window/qt_shell.h"

namespace {

// Moves pictures from a worker thread to the window and user input back. A picture is painted into
// g_canvas between call_begin and call_end, then published in g_shared under its mutex, where size
// and scroll state are left too. post_update queues show_latest, which copies that state out and
// applies it to the widgets. Creation, activation and destruction are queued on the same
// application object, so calls from one thread run in the order they were made. browse_font_set
// must have stored positive cell sizes before call_create can succeed.
constexpr QRgb kWindowColour = 0xFFFFFF;
// Neither colour carries an alpha byte: QColor built from a QRgb and an RGB32 image both treat
// them as opaque.
constexpr QRgb kTextColour = 0x000000;

// What the two threads share: the terminal's font, the latest picture and scroll bar. The
// window thread only ever waits for this lock, which is held for copies.
struct Shared {
    std::mutex mutex;
    QFont font;
    // Zero until browse_font_set runs; call_create fails while either cell size is not positive.
    int ascent = 0, cell_w = 0, cell_h = 0;
    // QImage shares its pixels, so copying it under the lock takes a reference and not a copy of
    // the picture.
    QImage picture;
    int position = 0, maximum = 0, visible = 1;
    int client_w = 0, client_h = 0;
    // Set with a requested size and cleared once applied. Without it, each scroll or picture
    // update would undo a resize by the user.
    bool size_changed = false;
    // True while a show_latest call is queued and has not started.
    std::atomic<bool> update_posted{false};
};
Shared g_shared;

// The browse thread's own drawing state.
QImage g_canvas;
// Copied from g_shared in call_create, so drawing needs no lock; a font set later takes effect at
// the next call_create.
QFont g_thread_font;
int g_thread_ascent = 0, g_thread_cell_w = 1;

class BrowseClient;

// Window thread only.
class BrowseFrame : public QWidget {
   public:
    BrowseFrame();
    BrowseClient* client = nullptr;
    QScrollBar* bar = nullptr;

   protected:
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
};

class BrowseClient : public QWidget {
   public:
    explicit BrowseClient(QWidget* parent) : QWidget(parent) {
        // Qt no longer clears the background, so paintEvent must cover the whole rectangle itself.
        setAttribute(Qt::WA_OpaquePaintEvent);
        // Keys must reach the frame, whose keyPressEvent translates them.
        setFocusPolicy(Qt::NoFocus);
    }

   protected:
    void paintEvent(QPaintEvent*) override {
        // The local reference keeps these pixels alive while painting, even if call_end publishes
        // a new picture meanwhile.
        QImage shown;
        {
            std::lock_guard<std::mutex> lock(g_shared.mutex);
            shown = g_shared.picture;
        }
        QPainter p(this);
        // Covers the part the picture does not reach, as when the window has grown and the new
        // picture is not there yet.
        p.fillRect(rect(), QColor(kWindowColour));
        if (!shown.isNull()) p.drawImage(0, 0, shown);
    }
    void resizeEvent(QResizeEvent*) override { browse_post(kBrowseSizeMessage, width(), height()); }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && !window()->isActiveWindow()) {
            window()->activateWindow();  // the click that activates the window marks nothing
            return;
        }
        if (e->button() == Qt::LeftButton) post_mouse(kMarkDown1, e);
        if (e->button() == Qt::RightButton) post_mouse(kMarkDown2, e);
    }
    // Mouse tracking is off by default, so moves arrive while a button is held, also from outside
    // the widget.
    void mouseMoveEvent(QMouseEvent* e) override { post_mouse(kMarkMove, e); }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) post_mouse(kMarkUp1, e);
        if (e->button() == Qt::RightButton) post_mouse(kMarkUp2, e);
    }

   private:
    static void post_mouse(int event, QMouseEvent* e) {
        const QPoint pos = e->position().toPoint();
        // Both coordinates share one int, y in the upper half. A negative x would overwrite y's
        // bits, and 0x7FFF keeps the sign bit clear. For example, x 10 and y 20 give 1310730, and
        // a drag to y -5 counts as row 0.
        const int x = std::clamp(pos.x(), 0, 0x7FFF), y = std::clamp(pos.y(), 0, 0x7FFF);
        browse_post(kBrowseMouseMessage, event, x | (y << 16));
    }
};

// Becomes null by itself when the frame is deleted, which the queued calls test for.
QPointer<BrowseFrame> g_frame;  // window thread only

BrowseFrame::BrowseFrame() {
    setWindowTitle(QStringLiteral("Quennet-Browse"));
    if (qt_shell.frame) setWindowIcon(qt_shell.frame->windowIcon());
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    client = new BrowseClient(this);
    bar = new QScrollBar(Qt::Vertical, this);
    // The client takes all the width the bar leaves; show_latest relies on this and on the zero
    // margins when it computes the frame's width.
    row->addWidget(client, 1);
    row->addWidget(bar);
    setFocusPolicy(Qt::StrongFocus);
    // actionTriggered reports user actions; setValue in show_latest does not emit it, so the
    // thread's own positions do not come back as scroll requests.
    QObject::connect(bar, &QAbstractSlider::actionTriggered, bar, [this](int action) {
        switch (action) {
            case QAbstractSlider::SliderSingleStepSub:
                browse_post(kBrowseScrollMessage, kScrollLineUp, 0);
                break;
            case QAbstractSlider::SliderSingleStepAdd:
                browse_post(kBrowseScrollMessage, kScrollLineDown, 0);
                break;
            case QAbstractSlider::SliderPageStepSub:
                browse_post(kBrowseScrollMessage, kScrollPageUp, 0);
                break;
            case QAbstractSlider::SliderPageStepAdd:
                browse_post(kBrowseScrollMessage, kScrollPageDown, 0);
                break;
            case QAbstractSlider::SliderMove:
                // During this signal the slider position is already the new one while value() is
                // still the old.
                browse_post(kBrowseScrollMessage, kScrollTrack, bar->sliderPosition());
                break;
            default:
                break;
        }
    });
}

// The find bar over the browse window: the browse thread searches the capture text and says
// later what it found.
int browse_find(const std::string& utf8, int direction) {
    // Handed over before the message is posted, so that the search sees the new text.
    browse_set_find_text(utf8);
    const int how = direction > 0   ? kBrowseFindNext
                    : direction < 0 ? kBrowseFindPrevious
                                    : kBrowseFindFirst;
    // A post result of 0 means the thread took the message and will answer through
    // call_find_result. Otherwise 0 goes back, which the find bar shows as not found.
    return browse_post(kBrowseFindMessage, how, 0) == 0 ? kFindLater : 0;
}

void browse_find_closed() {
    browse_post(kBrowseFindMessage, kBrowseFindClose, 0);
}

// find_bar_open compares this address to tell whether an open bar already serves the browse
// window.
const FindTarget kBrowseFind = {browse_find, browse_find_closed};

void BrowseFrame::keyPressEvent(QKeyEvent* e) {
    // The keypad flag is masked out and the rest must match exactly, so adding Alt does not open
    // the bar.
    if (e->key() == Qt::Key_F &&
        (e->modifiers() & ~Qt::KeypadModifier) == (Qt::ControlModifier | Qt::ShiftModifier)) {
        find_bar_open(this, &kBrowseFind);
        return;
    }
    struct KeyRow {
        int qt_key, key;
    };
    static constexpr KeyRow kKeys[] = {
        {Qt::Key_Escape, kBrowseKeyEsc},        {Qt::Key_PageUp, kBrowseKeyPageUp},
        {Qt::Key_PageDown, kBrowseKeyPageDown}, {Qt::Key_Up, kBrowseKeyUp},
        {Qt::Key_Down, kBrowseKeyDown},         {Qt::Key_End, kBrowseKeyEnd},
        {Qt::Key_Home, kBrowseKeyHome},
    };
    // Modifiers are not looked at here: Ctrl+Page Up acts as Page Up.
    for (const KeyRow& k : kKeys)
        if (k.qt_key == e->key()) {
            browse_post(kBrowseKeyMessage, k.key, 0);
            return;
        }
    QWidget::keyPressEvent(e);
}

// The browse thread closes and destroys the window; a frame without a thread just goes.
void BrowseFrame::closeEvent(QCloseEvent* e) {
    if (browse_post(kBrowseCloseMessage, 0, 0) == 0) {
        // The window stays until the thread answers with call_destroy.
        e->ignore();
        return;
    }
    e->accept();
    // Deletion waits for the event loop because this handler still runs inside the frame.
    deleteLater();
}

// ---- On the window thread, from posted calls -----------------------------------------------

void on_window_thread(std::function<void()> f) {
    // Queued even when the caller is on the window thread, so f runs after the caller's current
    // event, not inside this call.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(f), Qt::QueuedConnection);
}

void show_latest() {
    // Cleared before the state is read: a change stored after the copy below then queues another
    // call. Cleared at the end, it could leave that change unshown.
    g_shared.update_posted = false;
    if (!g_frame) return;
    // The values are copied so that the widget calls run without the lock; paintEvent takes the
    // same mutex, which is not recursive.
    int position, maximum, visible, w, h;
    bool resize;
    {
        std::lock_guard<std::mutex> lock(g_shared.mutex);
        position = g_shared.position;
        maximum = g_shared.maximum;
        visible = g_shared.visible;
        w = g_shared.client_w;
        h = g_shared.client_h;
        resize = g_shared.size_changed;
        g_shared.size_changed = false;
    }
    QScrollBar* bar = g_frame->bar;
    const QSignalBlocker quiet(bar);
    bar->setRange(0, maximum);
    // Follows setRange and precedes setValue, which clamps to the range; a position set before the
    // range could be cut to the old maximum.
    bar->setPageStep(std::max(1, visible));
    bar->setValue(position);
    if (resize && w > 0 && h > 0) {
        // The requested size is the client's, so the bar is added: 640 with a bar of 16 makes a
        // frame 656 wide.
        g_frame->resize(w + bar->sizeHint().width(), h);
        if (!g_frame->isVisible()) {
            // Beside the main frame, a little right of and below its lower-left corner.
            if (qt_shell.frame) {
                const QRect f = qt_shell.frame->frameGeometry();
                // With the main frame's bottom at 599 and a height of 400, the top comes to 209; a
                // window taller than the space above starts at 0.
                g_frame->move(f.left() + 10, std::max(0, f.bottom() + 10 - g_frame->height()));
            }
            g_frame->show();
            g_frame->raise();
            g_frame->activateWindow();
        }
    }
    g_frame->client->update();
}

void post_update() {
    // exchange returns the old value, so just the first of several changes queues a call, and that
    // call shows them all.
    if (!g_shared.update_posted.exchange(true)) on_window_thread(show_latest);
}

// ---- The browse thread's calls --------------------------------------------------------------

bool call_create(int* char_width, int* line_height) {
    if (!QCoreApplication::instance()) return false;
    {
        std::lock_guard<std::mutex> lock(g_shared.mutex);
        // Fails before the outputs are written.
        if (g_shared.cell_w <= 0 || g_shared.cell_h <= 0) return false;
        g_thread_font = g_shared.font;
        g_thread_ascent = g_shared.ascent;
        g_thread_cell_w = g_shared.cell_w;
        *char_width = g_shared.cell_w;
        *line_height = g_shared.cell_h;
        // Drops the previous window's picture, so that the new frame starts blank.
        g_shared.picture = QImage();
    }
    // call_create returns before the frame exists; the thread's later calls are queued behind this
    // one and find it.
    on_window_thread([] {
        delete g_frame;
        g_frame = new BrowseFrame;
    });
    return true;
}

void call_set_client_size(int width, int height) {
    {
        std::lock_guard<std::mutex> lock(g_shared.mutex);
        g_shared.client_w = width;
        g_shared.client_h = height;
        g_shared.size_changed = true;
    }
    post_update();
}

void call_activate() {
    on_window_thread([] {
        if (!g_frame) return;
        g_frame->showNormal();
        g_frame->raise();
        g_frame->activateWindow();
    });
}

void call_destroy() {
    on_window_thread([] {
        if (g_frame) g_frame->deleteLater();
        // Cleared at once, so that updates run before the deferred deletion leave the frame alone.
        g_frame = nullptr;
    });
}

void call_begin(int width, int height) {
    // At least one pixel each way, since an empty QImage cannot be painted on. Its pixels start
    // undefined, hence the fill.
    g_canvas = QImage(std::max(1, width), std::max(1, height), QImage::Format_RGB32);
    g_canvas.fill(kWindowColour);
}

void call_text(int x, int y, const unsigned char* chars, int n) {
    // x and y are the top left of the first cell; drawText wants the baseline, so the ascent is
    // added. n counts bytes.
    QPainter p(&g_canvas);
    p.setFont(g_thread_font);
    p.setPen(QColor(kTextColour));
    // Cell by cell, so that glyphs from a fallback font keep to the grid.
    if (emu_mode(settings.emulation).unicode) {
        // The capture of a mode of code points: UTF-8, each character in its cells.
        const std::string_view text(reinterpret_cast<const char*>(chars), static_cast<size_t>(n));
        // col is the next free cell, last the cell where the previous character began. A character
        // of width 0 is drawn over that one: e, a combining accent and x go to cells 0, 0 and 1.
        // After a character two cells wide at 0, the next goes to 2.
        int col = 0, last = 0;
        for (size_t i = 0; i < text.size();) {
            // The loop has no step of its own: utf8_next moves i on. A negative result is drawn as
            // the replacement character.
            const long v = utf8_next(text, i);
            const char32_t u = v < 0 ? 0xFFFD : static_cast<char32_t>(v);
            const int width = emu_char_width(u);
            const int at = width == 0 ? last : col;
            if (u != ' ')
                p.drawText(QPoint(x + at * g_thread_cell_w, y + g_thread_ascent),
                           QString::fromUcs4(&u, 1));
            last = at;
            col += width;
        }
        return;
    }
    for (int i = 0; i < n; i++) {
        // Blanks and zero bytes draw nothing but keep their cell, as the position comes from i.
        if (chars[i] == ' ' || chars[i] == 0) continue;
        const char32_t u = cp437_to_unicode[chars[i]];
        p.drawText(QPoint(x + i * g_thread_cell_w, y + g_thread_ascent), QString::fromUcs4(&u, 1));
    }
}

void call_outline(const int* xy, int n) {
    QPainter p(&g_canvas);
    qt_draw_outline(p, xy, n, 1, 1);
}

void call_highlight(int x, int y, int width, int height) {
    QPainter p(&g_canvas);
    // At alpha 150 of 255 what is already painted shows through: white becomes about 255, 187,
    // 105.
    p.fillRect(x, y, width, height, QColor(255, 140, 0, 150));
}

void call_find_result(bool found) {
    on_window_thread([found] { find_bar_result(found); });
}

void call_end() {
    {
        std::lock_guard<std::mutex> lock(g_shared.mutex);
        // Each drawing call ends its own painter on return, so nothing is painting on the canvas
        // when it is handed over.
        g_shared.picture = g_canvas;
    }
    g_canvas = QImage();
    post_update();
}

void call_scroll_bar(int position, int maximum, int visible, int) {
    {
        std::lock_guard<std::mutex> lock(g_shared.mutex);
        g_shared.position = position;
        g_shared.maximum = maximum;
        g_shared.visible = visible;
    }
    post_update();
}

void call_copy(const std::string& utf8) {
    // The text is captured by value because the caller's string may be gone when this runs; the
    // clipboard belongs to the window thread.
    on_window_thread(
        [utf8] { QGuiApplication::clipboard()->setText(QString::fromStdString(utf8)); });
}

// The entries are matched by position, so their order must follow the fields of BrowseWindowCalls.
const BrowseWindowCalls kQtBrowseWindow = {
    call_create,    call_set_client_size, call_activate, call_destroy,    call_begin,
    call_text,      call_outline,         call_end,      call_scroll_bar, call_copy,
    call_highlight, call_find_result,
};

// ---- The clipboard for the Cliptext commands ------------------------------------------------

int clipboard_get(std::string* text) {
    // Reads directly instead of queueing, so it must be called on the window thread.
    const QClipboard* clip = QGuiApplication::clipboard();
    if (!clip) return kClipCannotOpen;
    const QMimeData* data = clip->mimeData();
    if (!data || !data->hasText()) return kClipNoText;
    *text = clip->text().toStdString();
    // Empty text counts as none, though *text is already overwritten; the earlier returns leave it
    // untouched.
    return text->empty() ? kClipNoText : kClipRead;
}

bool clipboard_set(const std::string& text) {
    QClipboard* clip = QGuiApplication::clipboard();
    if (!clip) return false;
    clip->setText(QString::fromStdString(text));
    return true;
}

const ClipboardCalls kQtClipboard = {clipboard_get, clipboard_set};

}  // namespace

void browse_font_set(const QFont& font, int ascent, int cell_width, int cell_height) {
    std::lock_guard<std::mutex> lock(g_shared.mutex);
    g_shared.font = font;
    g_shared.ascent = ascent;
    g_shared.cell_w = cell_width;
    g_shared.cell_h = cell_height;
}

void browse_window_install() {
    browse_install(&kQtBrowseWindow);
    cliptext_install(&kQtClipboard);
}

QWidget* browse_window() {
    // Null when there is no frame; for the window thread, like g_frame itself.
    return g_frame;
}
