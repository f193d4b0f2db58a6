// The frame window with its menu, accelerators and icon, the client container, the window
// timers, the scroll bars, layout_frame and center_window, and the shell's window sink.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTimerEvent>

#include "platform/timers.h"
#include "resources/accel.h"
#include "resources/bitmaps.h"
#include "resources/dialog1.h"
#include "resources/menu.h"
#include "screen/emulation.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "shell/layout.h"
#include "shell/phone.h"
#include "shell/status.h"
#include "window/qt_shell.h"

QtShell qt_shell;

namespace {

// ---- Timers -------------------------------------------------------------------------------

void wait_timer_hook(int ms) {
    if (!qt_shell.client) return;
    if (ms > 0)
        win_timer_start(qt_shell.client->timers, kTimerWait, ms);
    else
        win_timer_stop(qt_shell.client->timers, kTimerWait);
}

// ---- Menu ---------------------------------------------------------------------------------

QString menu_text(const char* text) {
    QString s = QString::fromUtf8(text);
    s.replace(QLatin1Char('&'), QLatin1String("&&"));
    s.replace(QLatin1Char('~'), QLatin1Char('&'));
    return s;
}

// The item texts name the keys of the emulation in use: an emulation whose host takes the
// function keys and Alt shows the Ctrl+Shift keys the commands moved to.
void show_item_keys(QMenu* menu) {
    const bool host_keys = emu_host_keys();
    for (QAction* a : menu->actions()) {
        const QVariant text = a->property("itemText");
        if (text.isValid())
            a->setText(
                menu_text(accel_menu_text(text.toByteArray().constData(), host_keys).c_str()));
    }
}

void add_items(QMenu* menu, std::span<const MenuItem> items) {
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] { show_item_keys(menu); });
    for (const MenuItem& item : items) {
        if (item.flags & kMenuSeparatorItem) {
            menu->addSeparator();
            continue;
        }
        if (!item.sub.empty()) {
            add_items(menu->addMenu(menu_text(item.text)), item.sub);
            continue;
        }
        QAction* a = menu->addAction(menu_text(item.text));
        a->setProperty("itemText", QByteArray(item.text));
        const int id = item.id;
        a->setData(id);
        if (item.flags & kMenuInitChecked) {
            a->setCheckable(true);
            a->setChecked(true);
        }
        if (item.flags & kMenuInitDisabled) a->setEnabled(false);
        QObject::connect(a, &QAction::triggered, a, [id] { shell_route(id); });
        qt_shell.actions[id].push_back(a);
    }
}

QMenu* g_modem_menu = nullptr;

void build_menu(QMainWindow* frame) {
    QMenuBar* bar = frame->menuBar();
    for (const MenuItem& top : menu_bar()) {
        QMenu* m = bar->addMenu(menu_text(top.text));
        if (top.id == kMenuModem) g_modem_menu = m;
        add_items(m, top.sub);
    }
}

// The phone book's items at the end of the Modem menu: the old separator 8200 and items
// 8201, ... go, then a separator and one item per entry with quick access.
void quick_menu_update(const QuickItem* items, int count) {
    QMenu* menu = g_modem_menu;
    if (!menu) return;
    for (QAction* a : menu->actions()) {
        const int id = a->data().toInt();
        if (id < kCmdQuickSeparator || id > kCmdQuickSeparator + kQuickItems) continue;
        qt_shell.actions.erase(id);
        menu->removeAction(a);
        delete a;
    }
    if (count <= 0) return;
    menu->addSeparator()->setData(kCmdQuickSeparator);
    for (int k = 0; k < count; k++) {
        QAction* a = menu->addAction(menu_text(items[k].text));
        const int id = items[k].id;
        a->setData(id);
        QObject::connect(a, &QAction::triggered, a, [id] { shell_route(id); });
        qt_shell.actions[id].push_back(a);
    }
}

// ---- Scroll bars --------------------------------------------------------------------------

int scroll_command(int action) {
    switch (action) {
        case QAbstractSlider::SliderSingleStepSub:
            return kLineUp;
        case QAbstractSlider::SliderSingleStepAdd:
            return kLineDown;
        case QAbstractSlider::SliderPageStepSub:
            return kPageUp;
        case QAbstractSlider::SliderPageStepAdd:
            return kPageDown;
        case QAbstractSlider::SliderMove:
            return kSliderTrack;
        default:
            return 0;
    }
}

QScrollBar* make_bar(Qt::Orientation orientation) {
    QScrollBar* bar = new QScrollBar(orientation, qt_shell.client);
    bar->setFocusPolicy(Qt::NoFocus);
    bar->setSingleStep(1);
    const int direction = orientation == Qt::Vertical ? kViewVertical : kViewHorizontal;
    QObject::connect(bar, &QAbstractSlider::actionTriggered, bar, [bar, direction](int action) {
        const int command = scroll_command(action);
        if (!command) return;
        const int origin = scroll_view(direction, command, bar->sliderPosition());
        bar->setSliderPosition(origin);
        terminal_sync();
    });
    return bar;
}

QScrollBar* bar_of(int direction) {
    return direction == kViewVertical ? qt_shell.vbar : qt_shell.hbar;
}

int view_visible(int direction) {
    if (!qt_shell.terminal) return direction == kViewVertical ? screen.rows : screen.columns;
    if (direction == kViewVertical)
        return screen.font_height > 0 ? qt_shell.terminal->height() / screen.font_height : 0;
    return screen.font_width > 0 ? qt_shell.terminal->width() / screen.font_width : 0;
}

void view_changed(int direction, int origin, int range) {
    if (QScrollBar* bar = bar_of(direction)) {
        bar->setRange(0, range);
        bar->setValue(origin);
    }
    terminal_sync();
}

// ---- Sinks --------------------------------------------------------------------------------

void sink_enable_command(int id, bool on) {
    auto it = qt_shell.actions.find(id);
    if (it != qt_shell.actions.end())
        for (QAction* a : it->second) a->setEnabled(on);
    toolbar_enable(id, on);
}

bool sink_clipboard_has_text() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data && data->hasText();
}

void sink_quit() {
    qt_shell.quit_requested = true;
    // Outside the loop (start-up, tests) the flag alone keeps the loop from starting; an exit
    // there would make every later modal dialog return at once.
    if (qt_shell.in_loop) QCoreApplication::exit(0);
}

void sink_relayout() {
    // One pixel more makes the snapped frame lay itself out again; a grid that follows the
    // window keeps the client's own size.
    const int more = emu_mode(settings.emulation).grid_follows_window ? 0 : 1;
    if (qt_shell.client) layout_frame(qt_shell.client->width() + more, qt_shell.client->height());
}

void layout_hook() {
    if (qt_shell.client && qt_shell.client->width() && qt_shell.client->height())
        layout_frame(qt_shell.client->width(), qt_shell.client->height());
}

ShellSink g_sink = {
    sink_enable_command, sink_clipboard_has_text, sink_quit,
    set_toolbar_visible, set_statusline_visible,  nullptr,
    sink_relayout,
};

// The frame's own title (what the status core composes) and one a transfer lends it while it
// runs minimised; the own one comes back when the loan ends.
struct QtTitle {
    QString own = QString::fromLatin1(kFrameTitle);
    QString lent;
    bool lending = false;
};
QtTitle g_title;

}  // namespace

void frame_title_show() {
    if (qt_shell.frame)
        qt_shell.frame->setWindowTitle(g_title.lending ? g_title.lent : g_title.own);
}

bool frame_title_take(const char* text) {
    g_title.own = QString::fromUtf8(text);
    frame_title_show();
    return true;
}

void frame_title_lend(const char* text) {
    g_title.lending = text != nullptr;
    g_title.lent = text ? QString::fromUtf8(text) : QString();
    frame_title_show();
}

// ---- Timers -------------------------------------------------------------------------------

void win_timer_start(WindowTimers& t, int id, int ms) {
    win_timer_stop(t, id);
    t.system_id[id] = t.owner->startTimer(ms);
}

void win_timer_stop(WindowTimers& t, int id) {
    if (t.system_id[id]) t.owner->killTimer(t.system_id[id]);
    t.system_id[id] = 0;
}

void main_window_timer(WindowTimers& t, int system_id) {
    int id = 0;
    for (int i = 1; i <= 4; i++)
        if (t.system_id[i] == system_id) id = i;
    switch (id) {
        case kTimerPoll:
            terminal_watch_timer();
            shell_route(kEventPoll);
            terminal_poll_follow_up();
            break;
        case kTimerTick:
            shell_route(kEventTick);
            break;
        case kTimerWait:
            win_timer_stop(t, kTimerWait);  // it fires once
            shell_route(kEventWaitTimeout);
            break;
        default:
            break;
    }
}

// ---- Frame --------------------------------------------------------------------------------

bool FrameWindow::event(QEvent* e) {
    // The accelerators come before the menu's own mnemonics (Alt+H is Hangup, not Help).
    if (e->type() == QEvent::ShortcutOverride) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (accel_for_key(k->key(), k->modifiers())) {
            e->accept();
            return true;
        }
    }
    return QMainWindow::event(e);
}

void FrameWindow::closeEvent(QCloseEvent* e) {
    // The Exit command decides; the window itself is destroyed only by the end sequence.
    e->ignore();
    shell_route(kCmdExit);
}

void FrameWindow::keyPressEvent(QKeyEvent* e) {
    if (const int command = accel_for_key(e->key(), e->modifiers())) {
        shell_route(command);
        return;
    }
    QMainWindow::keyPressEvent(e);
}

// ---- Client -------------------------------------------------------------------------------

ClientWidget::ClientWidget(QWidget* parent) : QWidget(parent) {
    timers.owner = this;
    win_timer_start(timers, kTimerPoll, kPollMs);
    win_timer_start(timers, kTimerTick, kTickMs);
}

void ClientWidget::resizeEvent(QResizeEvent*) {
    if (width() == 0 || height() == 0) return;
    layout_frame(width(), height());
    frame_title_show();
}

void ClientWidget::timerEvent(QTimerEvent* e) {
    main_window_timer(timers, e->timerId());
}

// ---- Routing ------------------------------------------------------------------------------

int shell_route(int code, int value, int flags) {
    terminal_watch_hold();
    const int r = route_event(code, value, flags);
    terminal_watch_release();
    terminal_sync();
    return r;
}

void shell_post(int id) {
    if (!qt_shell.client) return;
    QMetaObject::invokeMethod(
        qt_shell.client, [id] { shell_route(id); }, Qt::QueuedConnection);
}

// ---- Layout -------------------------------------------------------------------------------

int frame_extra_height(int width) {
    if (!qt_shell.frame) return 0;
    QMenuBar* bar = qt_shell.frame->menuBar();
    if (!bar || bar->isNativeMenuBar() || bar->isHidden()) return 0;
    const int h = bar->heightForWidth(width);
    return h >= 0 ? h : bar->sizeHint().height();
}

static LayoutInput layout_input(int cx, int cy) {
    LayoutInput in;
    in.cx = cx;
    in.cy = cy;
    in.cell_width = screen.font_width;
    in.cell_height = screen.font_height;
    in.toolbar_height = qt_shell.toolbar_height;
    in.status_height = qt_shell.status_height;
    const int extent = qt_shell.client->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    in.hbar_height = extent;
    in.vbar_width = extent;
    in.rows = screen.rows;
    in.columns = screen.columns;
    in.origin_row = screen.origin_row;
    in.origin_column = screen.origin_column;
    return in;
}

static void place_bar(QScrollBar*& bar, bool wanted, Qt::Orientation orientation,
                      const LayoutRect& rect, int shown, int total, int origin) {
    if (!wanted) {
        delete bar;
        bar = nullptr;
        return;
    }
    if (!bar) bar = make_bar(orientation);
    bar->setRange(0, total - shown);
    bar->setPageStep(shown);  // the thumb: shown cells of all
    bar->setValue(origin);
    bar->setGeometry(rect.x, rect.y, rect.width, rect.height);
    bar->show();
}

// The grid of the screen becomes rows x columns: the interpreter and the line's far side learn
// it when it changed.
static void apply_grid(int rows, int columns) {
    // The host's alternate screen counts only in the mode that has one.
    const bool alternate =
        emu_mode(settings.emulation).grid_follows_window && emu_alternate_screen();
    if (!screen_set_grid(rows, columns, !alternate)) return;
    emu_grid_changed();
    serial_set_window_size(screen.rows, screen.columns);
}

void layout_frame(int cx, int cy) {
    QtShell& g = qt_shell;
    if (g.layout_guard || !g.client || screen.font_width <= 0 || screen.font_height <= 0) return;
    // The classic modes keep 24 x 80 with the frame snapped to it; otherwise the grid is what
    // the client holds.
    const bool follow = emu_mode(settings.emulation).grid_follows_window;
    if (!follow) apply_grid(kScreenRows, kScreenColumns);
    LayoutInput in = layout_input(cx, cy);
    in.follow = follow;
    const LayoutResult r = layout_compute(in);
    if (follow && g.placed) apply_grid(r.rows, r.cols);

    place_bar(g.hbar, r.hbar, Qt::Horizontal, r.hbar_rect, r.cols, screen.columns, r.origin_column);
    place_bar(g.vbar, r.vbar, Qt::Vertical, r.vbar_rect, r.rows, screen.rows, r.origin_row);

    g.layout_guard = true;
    g.terminal->setGeometry(r.terminal.x, r.terminal.y, r.terminal.width, r.terminal.height);
    if (screen.origin_row != r.origin_row || screen.origin_column != r.origin_column) {
        screen.origin_row = r.origin_row;
        screen.origin_column = r.origin_column;
        screen.changes++;
    }
    if (g.status) g.status->setGeometry(r.status.x, r.status.y, r.status.width, r.status.height);
    if (g.toolbar)
        g.toolbar->setGeometry(r.toolbar.x, r.toolbar.y, r.toolbar.width, r.toolbar.height);

    // Tracking limits, then the frame snapped to the laid-out client.
    const LayoutLimits l = layout_limits(in);
    g.frame->setMinimumSize(l.min_width, l.min_height + frame_extra_height(l.max_width));
    g.frame->setMaximumSize(l.max_width, l.max_height + frame_extra_height(l.min_width));
    // A maximised or full-screen frame keeps the size the window system gave it.
    if (!follow || !(g.frame->isMaximized() || g.frame->isFullScreen()))
        g.frame->resize(r.client_width, r.client_height + frame_extra_height(r.client_width));
    g.layout_guard = false;
    terminal_sync();
}

void center_move(QWidget* reference, QWidget* window) {
    QRect ref;
    bool descendant = false;
    if (reference) {
        ref = reference->isWindow() ? reference->frameGeometry() : reference->geometry();
        descendant = reference->isAncestorOf(window);
        if (descendant) ref = reference->rect();
    } else {
        QScreen* s = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
        ref = s ? s->availableGeometry() : QRect(0, 0, 0, 0);
    }
    // A top-level window is placed by its outer edge, decorations included.
    QSize size = window->size();
    if (window->isWindow()) {
        (void)window->winId();  // the window system knows the decorations from here on
        size = window->frameGeometry().size();
    }
    int x = 0, y = 0;
    center_position(ref.x(), ref.y(), ref.width(), ref.height(), size.width(), size.height(),
                    descendant, &x, &y);
    window->move(x, y);
}

void center_window(QWidget* reference, QWidget* window) {
    center_move(reference, window);
    window->show();
}

// ---- Creation -----------------------------------------------------------------------------

void main_window_create() {
    QtShell& g = qt_shell;
    const bool quit = g.quit_requested;  // a signal may have come during start-up
    g = QtShell{};
    g.quit_requested = quit;
    g.frame = new FrameWindow;
    g_title = QtTitle{};
    frame_title_show();
    if (const char* const* xpm = bitmap_xpm(kResMain)) g.frame->setWindowIcon(QIcon(QPixmap(xpm)));
    build_menu(g.frame);

    g.client = new ClientWidget(g.frame);
    g.frame->setCentralWidget(g.client);
    g.terminal = new TerminalWidget(g.client);
    g.terminal->setGeometry(0, 0, 10, 10);
    g.client->setFocusProxy(g.terminal);
    g.toolbar = toolbar_create(g.client);
    g.toolbar_height = kToolbarHeight;
    g.status = statusline_create(g.client);
    g.status_height = g.status->template_height;

    const ScreenWindow window = {qt_font_resolve, layout_hook, view_visible, view_changed};
    screen_install_window(&window);
    timers_set_wait_hook(wait_timer_hook);
    g_sink.help = nullptr;
    shell_install_sink(&g_sink);
    phone_set_menu_hook(quick_menu_update);
    // Kept failure notices wait for the program to be active again.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, g.frame,
                     [](Qt::ApplicationState s) { ui_qt_application_state(s); });
}

void main_window_install_help(bool available) {
    g_sink.help = available ? help_request : nullptr;
    qt_shell.help_available = available;
}

void main_window_destroy() {
    QtShell& g = qt_shell;
    phone_set_menu_hook(nullptr);
    g_modem_menu = nullptr;
    shell_install_sink(nullptr);
    status_install_sink(nullptr);
    timers_set_wait_hook(nullptr);
    screen_install_window(nullptr);
    help_destroy();
    ui_qt_close_dialogs();
    delete g.frame;
    g = QtShell{};
}
