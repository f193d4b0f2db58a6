// The terminal window: paints the screen's changed rows at the view origin, at most once per
// display frame, each run of one attribute as one glyph run on the cell grid, in a monospace
// font of the screen's cell size; turns key events into the dispatcher's key messages; runs its
// timers and the poll events that follow a busy line.
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QRawFont>
#include <QSocketNotifier>
#include <QTimer>
#include <QTimerEvent>
#include <QUrl>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "resources/accel.h"
#include "resources/dialog1.h"
#include "screen/cp437.h"
#include "screen/emulation.h"
#include "screen/mark.h"
#include "screen/screen.h"
#include "screen/search.h"
#include "serial/receive.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "shell/cliptext.h"
#include "transfer/session.h"
#include "window/qt_shell.h"

namespace {

// The sixteen CGA colours: eight normal, then the same with high intensity.
constexpr QRgb kCga[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

QFont g_font;
int g_ascent = 0;
// The font's underline: its top edge below the cell's top, and its thickness, in pixels.
int g_underline_y = 0;
int g_underline_h = 1;

constexpr int kBlinkTicks = 5;  // half a second per phase

// The font's glyph of every code page 437 character, so that a run of cells is drawn in one
// call with each glyph at its own cell; 0: the font lacks it, and the cell is drawn alone
// (the window system then finds the glyph in another font).
QRawFont g_raw;
quint32 g_glyph[256] = {};
// The bold face for cells of code points, its raw font and ASCII glyphs.
QFont g_bold;
QRawFont g_raw_bold;
quint32 g_bold_glyph[128] = {};

// Painting: changed rows are gathered and painted at most once per display frame.
constexpr int kFrameMs = 16;
QPointer<QTimer> g_frame_timer;
int64_t g_last_frame_ms = 0;
uint32_t g_frame_changes = 0;  // screen.changes when the last frame was asked for
// Where the last frame put the cursor and the view, to repaint the rows they left.
int g_frame_cursor_row = -1, g_frame_cursor_col = -1;
int32_t g_frame_origin_row = -1, g_frame_origin_col = -1;
int32_t g_frame_view_back = -1;

bool g_poll_follow_up = false;  // a poll event is queued behind the other events

// The watch on the line's descriptor (terminal_watch_hold and its neighbours).
QPointer<QSocketNotifier> g_line_watch;
int g_route_depth = 0;     // events being routed, nested ones included
bool g_line_idle = false;  // the descriptor turned readable without a byte

MarkState g_mark;  // the terminal window's marking

// The find bar's search over the terminal: its text, and the current match.
struct TerminalFindState {
    std::u32string needle;
    bool has_hit = false;
    SearchHit hit;
};
TerminalFindState g_find;

// The view moved so that a view line is in sight: into the middle when it was not.
void show_view_line(int line) {
    TerminalWidget* t = qt_shell.terminal;
    const int h = ::screen.font_height;
    if (!t || h <= 0) return;
    const int visible = std::max(1, t->height() / h);
    const int top = ::screen.origin_row - ::screen.view_back;
    if (line >= top && line < top + visible) return;
    const int back = ::screen.origin_row - (line - visible / 2);
    screen_scroll_back(back - ::screen.view_back);
}

int terminal_find(const std::string& utf8, int direction) {
    TerminalFindState& f = g_find;
    const std::u32string needle = search_needle(utf8);
    const bool fresh = direction == 0 || !f.has_hit || needle != f.needle;
    f.needle = needle;
    SearchHit hit;
    const bool back = direction <= 0;
    bool found = search_screen(needle, fresh ? nullptr : &f.hit, back, &hit);
    if (!found && !fresh) found = search_screen(needle, nullptr, back, &hit);  // round again
    f.has_hit = found;
    if (found) {
        f.hit = hit;
        show_view_line(search_view_line(hit.line));
    }
    if (qt_shell.terminal) qt_shell.terminal->update();
    return found ? 1 : 0;
}

void terminal_find_closed() {
    g_find = TerminalFindState{};
    if (qt_shell.terminal) qt_shell.terminal->update();
}

// The matches on one painted view line: each a translucent band over its cells, the current
// one stronger.
void draw_find_hits(QPainter& p, int line, int y, int w, int h) {
    if (g_find.needle.empty()) return;
    for (const SearchHit& s : search_line_hits(line, g_find.needle)) {
        const bool current = g_find.has_hit && s.line == g_find.hit.line && s.col == g_find.hit.col;
        const QColor band = current ? QColor(255, 140, 0, 170) : QColor(255, 255, 0, 110);
        p.fillRect((s.col - ::screen.origin_column) * w, y, s.length * w, h, band);
    }
}

// ---- Fonts --------------------------------------------------------------------------------

// The terminal's own face: monospace, with the box-drawing, block and symbol glyphs of code page
// 437, installed with the program's dependencies. Choosing it by name keeps the cell sizes from
// following whatever the desktop calls monospace.
constexpr const char* kTerminalFamily = "DejaVu Sans Mono";

// The named face when it is installed as a fixed-pitch family, else the system's fixed font.
QFont monospace_base() {
    const QString named = QString::fromLatin1(kTerminalFamily);
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (QFontDatabase::families().contains(named) && QFontDatabase::isFixedPitch(named)) {
        QFont wanted(named);
        if (QFontInfo(wanted).family() == named) f = wanted;
    }
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
    f.setKerning(false);
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}

// ---- Painting -----------------------------------------------------------------------------

// The block and shade characters are filled rather than drawn, so that they tile seamlessly.
bool draw_block(QPainter& p, const QRect& r, uint8_t ch, const QColor& fg) {
    const int w = r.width(), h = r.height();
    switch (ch) {
        case 0xDB:
            p.fillRect(r, fg);
            return true;
        case 0xDC:
            p.fillRect(r.x(), r.y() + h / 2, w, h - h / 2, fg);
            return true;
        case 0xDF:
            p.fillRect(r.x(), r.y(), w, h / 2, fg);
            return true;
        case 0xDD:
            p.fillRect(r.x(), r.y(), w / 2, h, fg);
            return true;
        case 0xDE:
            p.fillRect(r.x() + w / 2, r.y(), w - w / 2, h, fg);
            return true;
        case 0xB0:
            p.fillRect(r, QBrush(fg, Qt::Dense6Pattern));
            return true;
        case 0xB1:
            p.fillRect(r, QBrush(fg, Qt::Dense4Pattern));
            return true;
        case 0xB2:
            p.fillRect(r, QBrush(fg, Qt::Dense2Pattern));
            return true;
        default:
            return false;
    }
}

// A character the font lacks, drawn alone so that the window system finds it elsewhere.
void draw_cell_text(QPainter& p, const QRect& r, uint8_t ch, const QColor& fg) {
    const char32_t u = cp437_to_unicode[ch];
    p.setPen(fg);
    p.drawText(QPoint(r.x(), r.y() + g_ascent), QString::fromUcs4(&u, 1));
}

// Glyphs of one font and colour, each at its own place, in one call.
void draw_glyphs(QPainter& p, const QRawFont& raw, const std::vector<quint32>& glyphs,
                 const std::vector<QPointF>& at, const QColor& fg) {
    if (glyphs.empty()) return;
    QGlyphRun g;
    g.setRawFont(raw);
    g.setGlyphIndexes(QList<quint32>(glyphs.begin(), glyphs.end()));
    g.setPositions(QList<QPointF>(at.begin(), at.end()));
    p.setPen(fg);
    p.drawGlyphRun(QPointF(0, 0), g);
}

// Cells c0..c1 of one view line (width cells long; blanks beyond) at window row y: each
// stretch of one attribute gets one background fill, one underline and one glyph run placed on
// the cell grid.
void draw_row(QPainter& p, const Cell* line, int width, int c0, int c1, int x0, int y, int w,
              int h) {
    std::vector<quint32> glyphs;
    std::vector<QPointF> at;
    auto cell_at = [line, width](int c) -> const Cell& { return c < width ? line[c] : kBlankCell; };
    for (int c = c0; c <= c1;) {
        const Cell& first = cell_at(c);
        int e = c + 1;
        while (e <= c1 && cell_at(e).attr == first.attr && cell_at(e).ext == first.ext) e++;
        const QRect run(x0 + (c - c0) * w, y, (e - c) * w, h);
        const QColor fg(kCga[first.attr & 0x0F]);
        p.fillRect(run, QColor(kCga[(first.attr >> 4) & 0x07]));
        if (!((first.attr & 0x80) && qt_shell.blink_off)) {
            // Blanks are underlined too, so that an underlined stretch reads as one line.
            if (first.ext & kExtUnderline)
                p.fillRect(run.x(), y + g_underline_y, run.width(), g_underline_h, fg);
            glyphs.clear();
            at.clear();
            for (int k = c; k < e; k++) {
                const uint8_t ch = cell_at(k).ch;
                const QRect cell(x0 + (k - c0) * w, y, w, h);
                if (ch == 0 || ch == ' ' || draw_block(p, cell, ch, fg)) continue;
                if (g_glyph[ch]) {
                    glyphs.push_back(g_glyph[ch]);
                    at.emplace_back(cell.x(), y + g_ascent);
                } else {
                    draw_cell_text(p, cell, ch, fg);
                }
            }
            draw_glyphs(p, g_raw, glyphs, at, fg);
        }
        c = e;
    }
}

// ---- Cells of code points --------------------------------------------------------------------

// The 256 palette colours by number: the sixteen in the terminal's own CGA shades, the 6 x 6 x 6
// colour cube and the 24 greys.
QRgb palette_colour(int i) {
    if (i < 16) return kCga[kAnsiToCga[i & 7] + (i >= 8 ? 8 : 0)];
    if (i < 232) {
        static constexpr int kLevel[6] = {0, 95, 135, 175, 215, 255};
        const int k = i - 16;
        return qRgb(kLevel[k / 36], kLevel[k / 6 % 6], kLevel[k % 6]);
    }
    const int g = 8 + 10 * (i - 232);
    return qRgb(g, g, g);
}

QRgb cell_colour(uint32_t c, bool foreground, uint8_t attr, bool bold) {
    switch (c & kColourTag) {
        case kColourIndexed: {
            int i = static_cast<int>(c & 0xFF);
            if (foreground && bold && i < 8) i += 8;  // bold is also bright, as on a VT
            if (const uint32_t set = emu_palette(i)) return set & 0xFFFFFF;
            return palette_colour(i);
        }
        case kColourRgb:
            return c & 0xFFFFFF;
        default:
            if (!foreground) return kCga[(attr >> 4) & 0x07];
            return kCga[(attr & 0x0F) | (bold ? 0x08 : 0)];
    }
}

// The colours a code-point cell is shown in, renditions applied.
void cell_colours(const Cell& c, QColor* fg, QColor* bg) {
    const bool bold = c.ext & kExtBold;
    QRgb f = cell_colour(c.fg, true, c.attr, bold);
    QRgb b = cell_colour(c.bg, false, c.attr, false);
    if (c.ext & kExtInverse) std::swap(f, b);
    if (c.ext & kExtFaint) f = qRgb(qRed(f) / 2, qGreen(f) / 2, qBlue(f) / 2);
    if (c.ext & kExtConcealed) f = b;
    *fg = QColor(f);
    *bg = QColor(b);
}

bool same_look(const Cell& a, const Cell& b) {
    return a.attr == b.attr && a.fg == b.fg && a.bg == b.bg &&
           (a.ext & ~(kExtWide | kExtWideTail)) == (b.ext & ~(kExtWide | kExtWideTail));
}

// A character drawn alone (fallback fonts, combining marks, italics) in its cell or cells.
void draw_code_point(QPainter& p, int x, int y, const Cell& c, const QColor& fg) {
    char32_t u[2] = {cell_code_point(c), c.combining};
    const bool bold = c.ext & kExtBold, italic = c.ext & kExtItalic;
    if (bold || italic) {
        QFont f = bold ? g_bold : g_font;
        f.setItalic(italic);
        p.setFont(f);
    }
    p.setPen(fg);
    p.drawText(QPoint(x, y + g_ascent), QString::fromUcs4(u, c.combining ? 2 : 1));
    if (bold || italic) p.setFont(g_font);
}

// Cells c0..c1 of a row of code points: each stretch of one look gets one background fill,
// one underline and one glyph run; a wide character is drawn over its two cells.
void draw_row_code_points(QPainter& p, const Cell* line, int width, int c0, int c1, int x0, int y,
                          int w, int h) {
    std::vector<quint32> glyphs;
    std::vector<QPointF> at;
    auto cell_at = [line, width](int c) -> const Cell& { return c < width ? line[c] : kBlankCell; };
    for (int c = c0; c <= c1;) {
        const Cell& first = cell_at(c);
        int e = c + 1;
        while (e <= c1 && same_look(cell_at(e), first)) e++;
        const QRect run(x0 + (c - c0) * w, y, (e - c) * w, h);
        QColor fg, bg;
        cell_colours(first, &fg, &bg);
        p.fillRect(run, bg);
        if (!((first.attr & 0x80) && qt_shell.blink_off)) {
            if (first.ext & kExtUnderline)
                p.fillRect(run.x(), y + g_underline_y, run.width(), g_underline_h, fg);
            const bool bold = first.ext & kExtBold;
            const bool italic = first.ext & kExtItalic;
            const QRawFont& raw = bold ? g_raw_bold : g_raw;
            const quint32* table = bold ? g_bold_glyph : g_glyph;
            glyphs.clear();
            at.clear();
            for (int k = c; k < e; k++) {
                const Cell& cell = cell_at(k);
                if (cell.ext & kExtWideTail && k > c) continue;
                const int cx = x0 + (k - c0) * w;
                const char32_t u = cell_code_point(cell);
                if ((u == 0 || u == ' ') && !cell.combining) continue;
                if (!cell.code && draw_block(p, QRect(cx, y, w, h), cell.ch, fg)) continue;
                if (u < 0x80 && !italic && !cell.combining && table[u]) {
                    glyphs.push_back(table[u]);
                    at.emplace_back(cx, y + g_ascent);
                } else if (!(cell.ext & kExtWideTail)) {
                    draw_code_point(p, cx, y, cell, fg);
                }
            }
            draw_glyphs(p, raw, glyphs, at, fg);
        }
        c = e;
    }
}

// The glyph table of the font now in use.
void take_glyphs() {
    g_raw = QRawFont::fromFont(g_font);
    for (int b = 0; b < 256; b++) {
        g_glyph[b] = 0;
        if (!g_raw.isValid()) continue;
        const char32_t u = cp437_to_unicode[b];
        const QList<quint32> idx = g_raw.glyphIndexesForString(QString::fromUcs4(&u, 1));
        if (idx.size() == 1) g_glyph[b] = idx[0];
    }
    g_bold = g_font;
    g_bold.setBold(true);
    g_raw_bold = QRawFont::fromFont(g_bold);
    for (int b = 0; b < 128; b++) {
        g_bold_glyph[b] = 0;
        if (!g_raw_bold.isValid() || b < 0x20) continue;
        const QList<quint32> idx = g_raw_bold.glyphIndexesForString(QString(QChar(b)));
        if (idx.size() == 1) g_bold_glyph[b] = idx[0];
    }
}

void draw_outline(QPainter& p, const Mark& m, int visible_cols, int w, int h) {
    int xy[16];
    const int n = mark_outline(m, visible_cols, xy);
    qt_draw_outline(p, xy, n, w, h);
}

// A mouse event at a pixel in marking terms; the finished mark goes to the clipboard.
void terminal_mouse(QWidget* w, int event, const QPoint& at) {
    const int cw = ::screen.font_width, ch = ::screen.font_height;
    if (cw <= 0 || ch <= 0) return;
    g_mark.visible_cols = w->width() / cw;
    g_mark.visible_rows = w->height() / ch;
    int col, row;
    mark_cell_at(at.x(), at.y(), cw, ch, g_mark.visible_cols, g_mark.visible_rows, &col, &row);
    const MarkStep step = mark_mouse(g_mark, event, col, row);
    if (step.outline_changed) w->update();
    if (!step.finished) return;
    const std::string text =
        mark_clip_text(mark_screen_rows(step.mark), emu_mode(settings.emulation).unicode);
    if (text.empty()) return;
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    // Quicksend: a word marked in one row goes to the line at once.
    if (settings.quick_send && step.mark.start_row == step.mark.end_row)
        clip_send(kCmdClipSendNoCr);
}

// Asks the window to repaint the rows that changed since the last frame: rows whose cells
// changed, the rows the cursor left and entered, every row when the view moved.
void frame_now() {
    g_last_frame_ms = clock_monotonic_ms();
    TerminalWidget* t = qt_shell.terminal;
    if (!t) return;
    ScreenRows rows = screen_take_dirty_rows();
    // A moved view shows other lines in every row of the window, the scrollback's among them,
    // which no screen row stands for.
    const bool view_moved = ::screen.origin_row != g_frame_origin_row ||
                            ::screen.origin_column != g_frame_origin_col ||
                            ::screen.view_back != g_frame_view_back;
    if (::screen.cursor_row != g_frame_cursor_row || ::screen.cursor_col != g_frame_cursor_col) {
        if (g_frame_cursor_row >= 0 && g_frame_cursor_row < kMaxRows)
            rows.set(static_cast<size_t>(g_frame_cursor_row));
        rows.set(static_cast<size_t>(::screen.cursor_row));
    }
    g_frame_origin_row = ::screen.origin_row;
    g_frame_origin_col = ::screen.origin_column;
    g_frame_view_back = ::screen.view_back;
    g_frame_cursor_row = ::screen.cursor_row;
    g_frame_cursor_col = ::screen.cursor_col;
    g_frame_changes = ::screen.changes;
    const int h = ::screen.font_height;
    if (h <= 0 || view_moved) {
        t->update();
        return;
    }
    bool asked = false;
    const int top = ::screen.origin_row - ::screen.view_back;  // the screen row at the top
    for (int r = 0; r < ::screen.rows;) {
        if (!rows.test(static_cast<size_t>(r))) {
            r++;
            continue;
        }
        int e = r + 1;
        while (e < ::screen.rows && rows.test(static_cast<size_t>(e))) e++;
        const QRect band(0, (r - top) * h, t->width(), (e - r) * h);
        if (band.intersects(t->rect())) {
            t->update(band);
            asked = true;
        }
        r = e;
    }
    // Nothing of it is in view: the window shows the screen as it is.
    if (!asked) qt_shell.painted_changes = g_frame_changes;
}

bool blinking_cells() {
    const int n = ::screen.rows * ::screen.columns;
    for (int i = 0; i < n; i++)
        if (::screen.cells[i].attr & 0x80) return true;
    return false;
}

// ---- Keys ---------------------------------------------------------------------------------

int character_of(int key, Qt::KeyboardModifiers mods, const QString& text) {
    if (!text.isEmpty()) {
        const char32_t u = text.toUcs4().value(0);
        if (u < 0x20 || u == 0x7F) return static_cast<int>(u);  // control codes as typed
        // Cells of code points: the character itself, sent as UTF-8.
        if (emu_mode(settings.emulation).unicode) return static_cast<int>(u);
        const int b = cp437_from_unicode(u);
        return b < 0 ? 0 : b;  // a character the code page lacks types nothing
    }
    // Some window systems give no text with Ctrl held; the key itself names the character.
    if ((mods & Qt::ControlModifier) && key >= 0x20 && key < 0x7F) {
        if (key >= 'A' && key <= 'Z' && !(mods & Qt::ShiftModifier)) return key + ('a' - 'A');
        return key;
    }
    return 0;
}

int virtual_key_of(int key) {
    switch (key) {
        case Qt::Key_Return:
            return kVkEnter;
        case Qt::Key_Enter:
            return kVkPadEnter;
        case Qt::Key_Delete:
            return kVkDelete;
        case Qt::Key_Escape:
            return kVkEsc;
        case Qt::Key_PageUp:
            return kVkPageUp;
        case Qt::Key_PageDown:
            return kVkPageDown;
        case Qt::Key_Up:
            return kVkUp;
        case Qt::Key_Down:
            return kVkDown;
        case Qt::Key_Right:
            return kVkRight;
        case Qt::Key_Left:
            return kVkLeft;
        case Qt::Key_Home:
            return kVkHome;
        case Qt::Key_End:
            return kVkEnd;
        case Qt::Key_Backspace:
            return kVkBackspace;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return kVkTab;
        case Qt::Key_Insert:
            return kVkInsert;
        default:
            if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return kVkF1 + (key - Qt::Key_F1);
            return kVkNone;
    }
}

struct ScanRow {
    int key;
    int scan;
};

// Keypad keys by what they produce with Num Lock on and off.
constexpr ScanRow kKeypadScan[] = {
    {Qt::Key_0, 0x52},     {Qt::Key_Insert, 0x52},   {Qt::Key_1, 0x4F},
    {Qt::Key_End, 0x4F},   {Qt::Key_2, 0x50},        {Qt::Key_Down, 0x50},
    {Qt::Key_3, 0x51},     {Qt::Key_PageDown, 0x51}, {Qt::Key_4, 0x4B},
    {Qt::Key_Left, 0x4B},  {Qt::Key_5, 0x4C},        {Qt::Key_Clear, 0x4C},
    {Qt::Key_6, 0x4D},     {Qt::Key_Right, 0x4D},    {Qt::Key_7, 0x47},
    {Qt::Key_Home, 0x47},  {Qt::Key_8, 0x48},        {Qt::Key_Up, 0x48},
    {Qt::Key_9, 0x49},     {Qt::Key_PageUp, 0x49},   {Qt::Key_Period, 0x53},
    {Qt::Key_Comma, 0x53}, {Qt::Key_Delete, 0x53},   {Qt::Key_Minus, 0x4A},
    {Qt::Key_Plus, 0x4E},  {Qt::Key_Enter, 0x5A},    {Qt::Key_Asterisk, 0x37},
};

constexpr ScanRow kFunctionScan[] = {
    {Qt::Key_F1, 0x3B}, {Qt::Key_F2, 0x3C},  {Qt::Key_F3, 0x3D},  {Qt::Key_F4, 0x3E},
    {Qt::Key_F5, 0x3F}, {Qt::Key_F6, 0x40},  {Qt::Key_F7, 0x41},  {Qt::Key_F8, 0x42},
    {Qt::Key_F9, 0x43}, {Qt::Key_F10, 0x44}, {Qt::Key_F11, 0x57}, {Qt::Key_F12, 0x58},
};

int scan_code_of(int key, Qt::KeyboardModifiers mods, quint32 native) {
    if (mods & Qt::KeypadModifier)
        for (const ScanRow& r : kKeypadScan)
            if (r.key == key) return r.scan;
    if (key == Qt::Key_Enter) return 0x5A;
    for (const ScanRow& r : kFunctionScan)
        if (r.key == key) return r.scan;
    // X11 key codes are the evdev codes plus 8, and those follow the PC set-1 numbering.
    if (native > 8 && QGuiApplication::platformName() == QLatin1String("xcb"))
        return static_cast<int>(native - 8);
    return 0;
}

}  // namespace

// ---- Fonts --------------------------------------------------------------------------------

void qt_draw_outline(QPainter& p, const int* xy, int n, int scale_x, int scale_y) {
    QPolygon poly;
    for (int i = 0; i < n; i++) poly << QPoint(xy[2 * i] * scale_x, xy[2 * i + 1] * scale_y);
    // Just inside the cells' right and bottom edges, so that those lines stay on the picture.
    const QRect box = poly.boundingRect();
    for (QPoint& pt : poly) {
        if (pt.x() == box.right()) pt.rx()--;
        if (pt.y() == box.bottom()) pt.ry()--;
    }
    p.save();
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(poly);
    p.restore();
}

void qt_font_resolve(int32_t* width, int32_t* height) {
    const QFont base = monospace_base();
    int best = -1, best_px = 0, best_w = 0, best_h = 0, best_ascent = 0;
    int best_underline = 0, best_line = 1;
    for (int px = 5; px <= 72; px++) {
        QFont f(base);
        f.setPixelSize(px);
        const QFontMetrics fm(f);
        const int cw = fm.horizontalAdvance(QLatin1Char('M'));
        const int ch = fm.height();
        if (cw <= 0 || ch <= 0) continue;
        const int distance = std::abs(cw - *width) + std::abs(ch - *height);
        if (best >= 0 && distance >= best) continue;
        best = distance;
        best_px = px;
        best_w = cw;
        best_h = ch;
        best_ascent = fm.ascent();
        best_underline = fm.underlinePos();
        best_line = std::max(1, fm.lineWidth());
        if (distance == 0) break;
    }
    if (best < 0) return;  // no font renders at all: the wanted size stays
    g_font = base;
    g_font.setPixelSize(best_px);
    g_ascent = best_ascent;
    // Kept inside the cell, so the row below never paints over it.
    g_underline_h = std::min(best_line, best_h);
    g_underline_y = std::clamp(best_ascent + best_underline, 0, best_h - g_underline_h);
    *width = best_w;
    *height = best_h;
    take_glyphs();
    browse_font_set(g_font, g_ascent, best_w, best_h);
}

std::string qt_font_face() {
    return QFontInfo(monospace_base()).family().toStdString();
}

std::vector<FontCell> qt_font_list() {
    const QFont base = monospace_base();
    const std::string face = qt_font_face();
    std::vector<FontCell> cells;
    for (int px = 5; px <= 72; px++) {
        QFont f(base);
        f.setPixelSize(px);
        const QFontMetrics fm(f);
        const FontCell c{fm.horizontalAdvance(QLatin1Char('M')), fm.height(), face};
        if (c.width <= 0 || c.height <= 0) continue;
        const bool seen = std::any_of(cells.begin(), cells.end(), [&](const FontCell& o) {
            return o.width == c.width && o.height == c.height;
        });
        if (!seen) cells.push_back(c);
    }
    std::sort(cells.begin(), cells.end(), [](const FontCell& a, const FontCell& b) {
        return a.height != b.height ? a.height < b.height : a.width < b.width;
    });
    return cells;
}

// ---- Keys ---------------------------------------------------------------------------------

KeyMessage key_message(int qt_key, Qt::KeyboardModifiers mods, const QString& text,
                       quint32 native_scan_code, bool release) {
    KeyMessage m;
    m.release = release;
    m.shift = mods & Qt::ShiftModifier;
    m.ctrl = mods & Qt::ControlModifier;
    m.alt = mods & Qt::AltModifier;
    m.character = character_of(qt_key, mods, text);
    m.virtual_key = virtual_key_of(qt_key);
    m.scan_code = scan_code_of(qt_key, mods, native_scan_code);
    return m;
}

int accel_for_key(int qt_key, Qt::KeyboardModifiers mods) {
    int key = 0;
    if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F12)
        key = kKeyF1 + (qt_key - Qt::Key_F1);
    else if (qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z)
        key = 'a' + (qt_key - Qt::Key_A);
    else if (qt_key > 0x20 && qt_key < 0x7F)
        key = qt_key;
    else {
        switch (qt_key) {
            case Qt::Key_Insert:
                key = kKeyInsert;
                break;
            case Qt::Key_Delete:
                key = kKeyDelete;
                break;
            case Qt::Key_Home:
                key = kKeyHome;
                break;
            case Qt::Key_End:
                key = kKeyEnd;
                break;
            case Qt::Key_PageUp:
                key = kKeyPageUp;
                break;
            case Qt::Key_PageDown:
                key = kKeyPageDown;
                break;
            default:
                return 0;
        }
    }
    int modifiers = 0;
    if (mods & Qt::ShiftModifier) modifiers |= kModShift;
    if (mods & Qt::ControlModifier) modifiers |= kModCtrl;
    if (mods & Qt::AltModifier) modifiers |= kModAlt;
    return accel_command(key, modifiers, emu_host_keys());
}

// ---- Terminal window ----------------------------------------------------------------------

void terminal_sync() {
    TerminalWidget* t = qt_shell.terminal;
    if (!t || ::screen.changes == g_frame_changes) return;
    if (!g_frame_timer) {
        g_frame_timer = new QTimer(t);
        g_frame_timer->setSingleShot(true);
        g_frame_timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(g_frame_timer, &QTimer::timeout, t, frame_now);
    }
    if (g_frame_timer->isActive()) return;
    const int64_t since = clock_monotonic_ms() - g_last_frame_ms;
    g_frame_timer->start(static_cast<int>(std::clamp<int64_t>(kFrameMs - since, 0, kFrameMs)));
}

void terminal_poll_follow_up() {
    if (g_poll_follow_up || !qt_shell.terminal) return;
    const int ms = receive_poll_next_ms();
    if (ms < 0) return;
    g_poll_follow_up = true;
    QTimer::singleShot(ms, Qt::PreciseTimer, qt_shell.terminal, [] {
        g_poll_follow_up = false;
        shell_route(kEventPoll);
        terminal_poll_follow_up();
    });
}

namespace {

void line_readable();

void line_watch_arm() {
    TerminalWidget* t = qt_shell.terminal;
    const int fd = t ? serial_fd() : -1;
    if (g_line_watch && (g_line_watch->socket() != fd || g_line_watch->parent() != t)) {
        // Possibly from inside its own signal: it goes once that has returned.
        g_line_watch->setEnabled(false);
        g_line_watch->deleteLater();
        g_line_watch = nullptr;
    }
    if (fd < 0) return;
    if (!g_line_watch) {
        g_line_watch = new QSocketNotifier(fd, QSocketNotifier::Read, t);
        QObject::connect(g_line_watch, &QSocketNotifier::activated, t, line_readable);
    }
    g_line_watch->setEnabled(g_route_depth == 0 && !transfer_active && !g_line_idle);
}

void line_readable() {
    g_line_idle = true;  // until the poll event has taken a byte
    shell_route(kEventPoll);
    if (receive_poll_took_bytes()) {
        g_line_idle = false;
        line_watch_arm();
    }
    terminal_poll_follow_up();
}

}  // namespace

void terminal_watch_hold() {
    g_route_depth++;
    if (g_line_watch) g_line_watch->setEnabled(false);
}

void terminal_watch_release() {
    if (g_route_depth > 0) g_route_depth--;
    if (g_route_depth == 0) line_watch_arm();
}

void terminal_watch_timer() {
    g_line_idle = false;
}

TerminalWidget::TerminalWidget(QWidget* parent) : QWidget(parent) {
    // A new window has painted nothing and waits for nothing.
    g_frame_timer = nullptr;
    g_frame_changes = ::screen.changes - 1;
    g_frame_cursor_row = g_frame_cursor_col = -1;
    g_frame_origin_row = g_frame_origin_col = -1;
    g_frame_view_back = -1;
    g_poll_follow_up = false;
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAcceptDrops(true);
    timers.owner = this;
    win_timer_start(timers, kTimerPoll, kPollMs);
    win_timer_start(timers, kTimerTick, kTickMs);
}

bool TerminalWidget::event(QEvent* e) {
    if (e->type() == QEvent::ShortcutOverride) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (accel_for_key(k->key(), k->modifiers())) {
            e->accept();  // keeps the key from the menu's mnemonics; keyPressEvent runs it
            return true;
        }
        // Alt is Meta for a host that takes the keys: the menu's mnemonics do not see it.
        if (emu_host_keys() && (k->modifiers() & Qt::AltModifier)) {
            e->accept();
            return true;
        }
    }
    return QWidget::event(e);
}

void TerminalWidget::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    qt_shell.painted_changes = g_frame_changes;
    const int w = ::screen.font_width, h = ::screen.font_height;
    if (w <= 0 || h <= 0) {
        p.fillRect(rect(), Qt::black);
        return;
    }
    p.setFont(g_font);
    const QRegion& dirty = e->region();
    const QRect box = dirty.boundingRect();
    const int r0 = box.top() / h, r1 = box.bottom() / h;
    const int c0 = box.left() / w, c1 = box.right() / w;
    const bool unicode = emu_mode(settings.emulation).unicode;
    for (int r = r0; r <= r1; r++) {
        if (!dirty.intersects(QRect(0, r * h, width(), h))) continue;
        // A view line: a screen row, or one of the scrollback above it.
        const int row = ::screen.origin_row - ::screen.view_back + r;
        int line_width = 0;
        const Cell* line = screen_view_line(row, &line_width);
        // The columns of this window row that lie on the screen; the rest is black.
        const int first = std::max(c0, -::screen.origin_column);
        const int last = std::min(c1, ::screen.columns - 1 - ::screen.origin_column);
        if (!line || first > last) {
            p.fillRect((c0)*w, r * h, (c1 - c0 + 1) * w, h, Qt::black);
            continue;
        }
        if (first > c0) p.fillRect(c0 * w, r * h, (first - c0) * w, h, Qt::black);
        if (last < c1) p.fillRect((last + 1) * w, r * h, (c1 - last) * w, h, Qt::black);
        (unicode ? draw_row_code_points : draw_row)(
            p, line, line_width, ::screen.origin_column + first, ::screen.origin_column + last,
            first * w, r * h, w, h);
        draw_find_hits(p, row, r * h, w, h);
    }
    const int cr = ::screen.cursor_row - ::screen.origin_row + ::screen.view_back;
    const int cc = ::screen.cursor_col - ::screen.origin_column;
    if (cr >= 0 && cc >= 0 && cr * h < height() && cc * w < width() && !emu_cursor_hidden()) {
        const Cell& under = screen_cell(::screen.cursor_row, ::screen.cursor_col);
        const int thick = std::max(2, h / 8);
        p.fillRect(cc * w, cr * h + h - thick, w, thick, QColor(kCga[under.attr & 0x0F]));
    }
    if (g_mark.drawn.kind != kMarkNone) draw_outline(p, g_mark.drawn, g_mark.visible_cols, w, h);
}

void TerminalWidget::timerEvent(QTimerEvent* e) {
    const bool tick = e->timerId() == timers.system_id[kTimerTick];
    main_window_timer(timers, e->timerId());
    if (tick && ++qt_shell.blink_ticks >= kBlinkTicks) {
        qt_shell.blink_ticks = 0;
        qt_shell.blink_off = !qt_shell.blink_off;
        if (blinking_cells()) update();
    }
}

namespace {

// Shift+PgUp and Shift+PgDn page through the scrollback in every mode; the keys never reach the
// line or the transfers.
bool scrollback_key(QWidget* w, const QKeyEvent* e, bool press) {
    const int key = e->key();
    if ((key != Qt::Key_PageUp && key != Qt::Key_PageDown) ||
        (e->modifiers() & ~Qt::KeypadModifier) != Qt::ShiftModifier)
        return false;
    if (!press) return true;
    const int h = ::screen.font_height;
    const int page = std::max(1, (h > 0 ? w->height() / h : ::screen.rows) - 1);
    screen_scroll_back(key == Qt::Key_PageUp ? page : -page);
    terminal_sync();
    return true;
}

constexpr int kWheelLines = 3;  // per notch of 120 eighths of a degree
int g_wheel_rest = 0;           // eighths of a degree not yet turned into lines

}  // namespace

void TerminalWidget::wheelEvent(QWheelEvent* e) {
    g_wheel_rest += e->angleDelta().y();
    const int notches = g_wheel_rest / 120;
    g_wheel_rest -= notches * 120;
    if (notches) {
        screen_scroll_back(notches * kWheelLines);
        terminal_sync();
    }
    e->accept();
}

const FindTarget kTerminalFind = {terminal_find, terminal_find_closed};

void TerminalWidget::keyPressEvent(QKeyEvent* e) {
    if (scrollback_key(this, e, true)) return;
    // Ctrl+Shift+F is the find bar's in every mode (no accelerator takes it).
    if (e->key() == Qt::Key_F &&
        (e->modifiers() & ~Qt::KeypadModifier) == (Qt::ControlModifier | Qt::ShiftModifier)) {
        find_bar_open(window(), &kTerminalFind);
        return;
    }
    if (const int command = accel_for_key(e->key(), e->modifiers())) {
        shell_route(command);
        return;
    }
    const KeyMessage m =
        key_message(e->key(), e->modifiers(), e->text(), e->nativeScanCode(), false);
    if (route_key(m)) {
        terminal_sync();
        return;
    }
    e->ignore();  // on to the frame, as keys the terminal does not take
}

void TerminalWidget::keyReleaseEvent(QKeyEvent* e) {
    if (scrollback_key(this, e, false)) return;
    const KeyMessage m =
        key_message(e->key(), e->modifiers(), e->text(), e->nativeScanCode(), true);
    if (!route_key(m)) e->ignore();
}

void TerminalWidget::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        // The click that activates the frame is left to that; it marks nothing.
        if (!window()->isActiveWindow()) {
            QWidget::mousePressEvent(e);
            return;
        }
        terminal_mouse(this, kMarkDown1, e->position().toPoint());
    } else if (e->button() == Qt::RightButton) {
        terminal_mouse(this, kMarkDown2, e->position().toPoint());
    }
}

void TerminalWidget::mouseMoveEvent(QMouseEvent* e) {
    terminal_mouse(this, kMarkMove, e->position().toPoint());
}

void TerminalWidget::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) terminal_mouse(this, kMarkUp1, e->position().toPoint());
    if (e->button() == Qt::RightButton) terminal_mouse(this, kMarkUp2, e->position().toPoint());
}

// ---- Dropped files ------------------------------------------------------------------------

namespace {

// The paths of a drop that holds local files only; none for anything else (text, web links).
std::vector<std::string> dropped_files(const QMimeData* data) {
    std::vector<std::string> files;
    if (!data || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) return {};
        files.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
    }
    return files;
}

}  // namespace

void TerminalWidget::dragEnterEvent(QDragEnterEvent* e) {
    if (!dropped_files(e->mimeData()).empty()) e->acceptProposedAction();
}

void TerminalWidget::dropEvent(QDropEvent* e) {
    std::vector<std::string> files = dropped_files(e->mimeData());
    if (files.empty()) return;
    e->acceptProposedAction();
    // The offer asks and may run a whole transfer: that happens after the drop has ended, so
    // that the program the files came from is not held up, and like a routed event.
    QMetaObject::invokeMethod(
        this,
        [files = std::move(files)] {
            terminal_watch_hold();
            transfer_offer_upload(files);
            terminal_watch_release();
            terminal_sync();
        },
        Qt::QueuedConnection);
}
