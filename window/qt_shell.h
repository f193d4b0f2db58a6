// The main window over Qt Widgets: the frame, the client container and its children, their
// timers, the layout and the window system's sinks. The classes only paint and forward.
#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QMainWindow>
#include <QWidget>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/ui.h"
#include "shell/dispatch.h"

class QAction;
class QPainter;
class QScrollBar;
class QTextBrowser;

// ---- Timers -------------------------------------------------------------------------------

constexpr int kTimerPoll = 1;
constexpr int kTimerTick = 2;
constexpr int kTimerWait = 3;
constexpr int kTimerInfo = 4;
constexpr int kPollMs = 50;
constexpr int kTickMs = 100;

// A window's timers by their ids 1..4, over the window system's own timer numbers.
struct WindowTimers {
    QObject* owner = nullptr;
    int system_id[5] = {0, 0, 0, 0, 0};
};
// Starting a running timer again replaces its period.
void win_timer_start(WindowTimers& t, int id, int ms);
void win_timer_stop(WindowTimers& t, int id);
// The procedure the client and the terminal window share for their timers.
void main_window_timer(WindowTimers& t, int system_id);

// ---- Windows ------------------------------------------------------------------------------

class FrameWindow : public QMainWindow {
   protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
};

class ClientWidget : public QWidget {
   public:
    explicit ClientWidget(QWidget* parent);
    WindowTimers timers;

   protected:
    void resizeEvent(QResizeEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
};

class TerminalWidget : public QWidget {
   public:
    explicit TerminalWidget(QWidget* parent);
    WindowTimers timers;

   protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    bool focusNextPrevChild(bool) override { return false; }  // Tab is a key for the line
    // Marking: button 1 a stream, button 2 a block; the release copies to the clipboard.
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    // The wheel moves the view through the scrollback.
    void wheelEvent(QWheelEvent* e) override;
    // Local files dropped on the window are offered for an upload.
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
};

class ToolButton : public QAbstractButton {
   public:
    ToolButton(int id, QWidget* parent);
    int id;

   protected:
    void paintEvent(QPaintEvent* e) override;
};

class ToolbarWidget : public QWidget {
   public:
    explicit ToolbarWidget(QWidget* parent);
    std::vector<ToolButton*> buttons;

   protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
};

// The log field: its state follows log_open only, never a click of its own.
class StatusCheckBox : public QCheckBox {
   public:
    using QCheckBox::QCheckBox;

   protected:
    void nextCheckState() override {}
};

struct StatusField {
    int id;
    QAbstractButton* button;
    int x, width;  // pixels from the status line's left edge
};

class StatusLineWidget : public QWidget {
   public:
    explicit StatusLineWidget(QWidget* parent);
    std::vector<StatusField> fields;
    int template_height = 0;

   protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
};

class InfoLineWidget : public QLabel {
   public:
    explicit InfoLineWidget(QWidget* parent);
    WindowTimers timers;
    // Takes text ("\n" ends a line) and sizes itself to show it whole: at least the template's
    // size, as wide as the text needs up to the parent's width, lines broken at blanks where
    // they can and inside a word too long for a line (a path) where they must; then centres
    // itself over the parent.
    void show_text(const QString& text);
    // The lines as they are drawn.
    const QStringList& lines() const { return lines_; }

   protected:
    void timerEvent(QTimerEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

   private:
    QSize template_size_;
    QStringList lines_;
};

// ---- The record of the main window --------------------------------------------------------

struct QtShell {
    FrameWindow* frame = nullptr;
    ClientWidget* client = nullptr;
    TerminalWidget* terminal = nullptr;
    ToolbarWidget* toolbar = nullptr;
    StatusLineWidget* status = nullptr;
    QScrollBar* hbar = nullptr;
    QScrollBar* vbar = nullptr;
    InfoLineWidget* info = nullptr;
    QTextBrowser* help = nullptr;
    bool help_available = false;
    std::map<int, std::vector<QAction*>> actions;  // menu items by command id
    int toolbar_height = 0;
    int status_height = 0;
    bool layout_guard = false;
    // The frame has its place and size: before that, the client's sizes are the window
    // system's first guesses, and a grid that follows the window keeps its size.
    bool placed = false;
    uint32_t painted_changes = 0;  // screen.changes at the last paint
    int blink_ticks = 0;
    bool blink_off = false;  // blinking cells show no glyph in this phase
    bool quit_requested = false;
    bool in_loop = false;  // the message loop runs
};

extern QtShell qt_shell;

// Creates the frame (hidden) with menu, accelerators, icon and title, the client, the terminal
// window, the toolbar and the status line; installs the sinks and hooks that need them.
void main_window_create();
// Marks help available (the help commands then reach the help window) or unavailable.
void main_window_install_help(bool available);
// Uninstalls the sinks and hooks and destroys every window; the record starts over.
void main_window_destroy();

// Lays the client out for a client size in pixels and snaps the frame to whole cells.
void layout_frame(int cx, int cy);
// Places window centred over reference (nullptr: the desktop) and shows it.
void center_window(QWidget* reference, QWidget* window);
// The same without showing it: a dialog that exec() shows must not be visible before, or it
// would not become modal.
void center_move(QWidget* reference, QWidget* window);

// Routes an event or command from a window and repaints the terminal if the screen changed.
int shell_route(int code, int value = 0, int flags = 0);
// Posts a command to the client window, as a button of the bars does.
void shell_post(int id);
// Repaints the rows of the terminal window that changed since its last paint, at most once
// per display frame.
void terminal_sync();
// After a poll event that left bytes waiting: the next poll event runs as soon as the events
// queued meanwhile (keys, paints) had their turn. Defined with the terminal window.
void terminal_poll_follow_up();
// The line's descriptor (serial_fd) is watched, so that a poll event runs as soon as bytes
// arrive rather than at the next poll timer. Not while an event or command is being routed
// (hold and release around it: a transfer reads the line itself, a port closed meanwhile has
// lost its descriptor), nor during a transfer; release watches the descriptor the port has
// then, anew after a reopen. A descriptor that turned readable without a byte (a hung-up line)
// is left alone until the poll timer looks again (terminal_watch_timer).
void terminal_watch_hold();
void terminal_watch_release();
void terminal_watch_timer();

// The height a frame of this width adds above its client (the menu bar).
int frame_extra_height(int width);

// ---- Keys ---------------------------------------------------------------------------------

// A key event in the dispatcher's terms: character as a code page 437 byte, virtual key,
// scan code in the keypad table's numbering.
KeyMessage key_message(int qt_key, Qt::KeyboardModifiers modifiers, const QString& text,
                       quint32 native_scan_code, bool release);
// The accelerator table's command for the key, or 0.
int accel_for_key(int qt_key, Qt::KeyboardModifiers modifiers);

// ---- Fonts --------------------------------------------------------------------------------

// The screen's font service: picks the monospace size whose cell is nearest to the wanted one
// and leaves the cell size it really has.
void qt_font_resolve(int32_t* width, int32_t* height);

// The family the terminal window draws with: DejaVu Sans Mono when installed, else the system's
// monospace font. The font list and the resolver both use it.
std::string qt_font_face();

struct FontCell {
    int width, height;
    std::string face;
};
// The cell sizes the monospace font can render, smallest first, each once: what the options
// show as "%2d X %2d (%s)".
std::vector<FontCell> qt_font_list();

// ---- Toolbar and status line --------------------------------------------------------------

ToolbarWidget* toolbar_create(QWidget* parent);
StatusLineWidget* statusline_create(QWidget* parent);
void toolbar_enable(int id, bool on);
void set_toolbar_visible(bool on);
void set_statusline_visible(bool on);

// ---- Find bar ---------------------------------------------------------------------------

// What a find bar searches: find runs one search (direction 0 a new text, 1 the next match,
// -1 the previous one) and says whether it found one, or that the answer comes later through
// find_bar_result (kFindLater); closed ends the highlight.
constexpr int kFindLater = 2;
struct FindTarget {
    int (*find)(const std::string& utf8, int direction);
    void (*closed)();
};
// Opens (or brings forward) the find bar over a window for a target: a small tool window with
// the text, Previous and Next (Enter next, Shift+Enter previous, Esc closes). Ctrl+Shift+F in
// the terminal and the browse window opens it.
void find_bar_open(QWidget* over, const FindTarget* target);
// The bar of this moment, or nullptr; its text, and the outcome of a later answer.
QWidget* find_bar();
std::string find_bar_text();
void find_bar_result(bool found);
// The terminal's own target: view lines of scrollback and screen, matches highlighted.
extern const FindTarget kTerminalFind;

// ---- Browse window and clipboard ----------------------------------------------------------

// Installs the browse window's drawing calls (slot 0) and the clipboard of the Cliptext
// commands.
void browse_window_install();
// The terminal's font as the browse thread draws with it; called whenever the font changes.
void browse_font_set(const QFont& font, int ascent, int cell_width, int cell_height);
// A mark's outline in white exclusive-or: the polygon of n points (xy pairs, cell units)
// scaled to pixels, drawn twice it is gone.
void qt_draw_outline(QPainter& p, const int* xy, int n, int scale_x, int scale_y);
// The browse window's frame while it exists (window thread), else nullptr.
QWidget* browse_window();

// ---- User-interface service, info line and help -------------------------------------------

extern const UiService qt_ui_service;
// Destroys the modeless dialogs still open (the end sequence).
void ui_qt_close_dialogs();
// The window system's news that the program became active or inactive: the service's
// app_active follows it, and kept failure notices are shown on activation.
void ui_qt_application_state(Qt::ApplicationState state);
// For tests on a platform where no other application can take the focus (offscreen): the
// state the service takes as the window system's until ui_qt_application_state_reset.
void ui_qt_application_state_for_test(Qt::ApplicationState state);
void ui_qt_application_state_reset();
// The frame's title before the status core has composed one.
constexpr const char* kFrameTitle = "qnt";
// The title the status core composed (the status line's sink), shown unless one is lent.
bool frame_title_take(const char* text);
// A title shown instead for a while (a transfer's percentage); nullptr gives the own one back.
void frame_title_lend(const char* text);
// Puts the title due into the frame's title bar (after the window system reset it).
void frame_title_show();
// Help window: 8120 contents, 8121 general help, 8122 using help, 8123 (and any other) the
// panel given.
void help_request(int request, int panel);
void help_show_panel(int panel);
void help_destroy();
