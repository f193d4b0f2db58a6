// Start-up and end of the terminal program: the command line's answers and usage errors,
// device and data directory, port and options (with the command line's values), the windows, the
// saved position, the first actions, the loop, and the orderly end, also on SIGTERM, SIGINT, SIGHUP
// and the window system's quit request.
#include "window/qt_app.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "extensions/plugins.h"
#include "platform/device.h"
#include "platform/env.h"
#include "platform/portlist.h"
#include "platform/profile.h"
#include "platform/program.h"
#include "platform/prompts.h"
#include "platform/shutdown.h"
#include "platform/ui.h"
#include "platform/worker.h"
#include "resources/dialog1.h"
#include "resources/help.h"
#include "resources/strings.h"
#include "screen/capture.h"
#include "screen/emulation.h"
#include "screen/screen.h"
#include "script/script.h"
#include "serial/dial.h"
#include "serial/emu_line.h"
#include "serial/modem.h"
#include "serial/port.h"
#include "serial/receive.h"
#include "serial/serial.h"
#include "settings/font.h"
#include "settings/options.h"
#include "settings/profile_settings.h"
#include "settings/settings.h"
#include "shell/calllog.h"
#include "shell/chooser.h"
#include "shell/cmdline.h"
#include "shell/dispatch.h"
#include "shell/phone.h"
#include "shell/status.h"
#include "transfer/session.h"
#include "window/qt_shell.h"

namespace {

constexpr const char* kProfileApp = "Quennet ";
constexpr const char* kProfileKey = "WindowPos";

// ---- Ending requests ----------------------------------------------------------------------

int g_signal_pipe[2] = {-1, -1};
QSocketNotifier* g_signal_notifier = nullptr;
QTimer* g_box_sweeper = nullptr;
QObject* g_quit_filter = nullptr;
struct sigaction g_old_actions[3];
constexpr int kEndSignals[3] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kSweepMs = 50;
constexpr int kMaxNestedBoxes = 16;

bool g_starting = false;     // app_startup runs: the end work waits for its end
bool g_port_opened = false;  // the device was opened and the end sequence has not closed it
bool g_exit_hook = false;

// The flag first, so that loops below the window system see it at once; the pipe wakes the
// event loop.
void on_end_signal(int sig) {
    const int saved = errno;
    shutdown_request(sig);
    const unsigned char b = static_cast<unsigned char>(sig);
    if (g_signal_pipe[1] >= 0) (void)!write(g_signal_pipe[1], &b, 1);
    errno = saved;
}

const char* end_reason_text(int reason) {
    switch (reason) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        case kShutdownByWindowSystem:
            return "the window system's quit request";
        default:
            return "a request";
    }
}

// Every open modal box and dialog closes as if cancelled: nobody is there to answer it.
void dismiss_modal_widgets() {
    QWidget* last = nullptr;
    for (int i = 0; i < kMaxNestedBoxes; i++) {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || w == last) return;
        if (auto* d = qobject_cast<QDialog*>(w))
            d->reject();
        else
            w->close();
        last = w;
    }
}

// Like Exit, without its questions; the end sequence then closes the log and the port.
void end_without_questions() {
    if (qt_shell.quit_requested) return;
    qt_shell.quit_requested = true;
    worker_request(kWorkerStop, 0, 0);
    options_save_at_exit();
}

// Runs wherever events are dispatched, also inside a transfer or a box. The Exit work waits
// for the top level: in the middle of a transfer the settings hold its forced line values.
void on_end_request() {
    unsigned char buf[16];
    while (g_signal_pipe[0] >= 0 && read(g_signal_pipe[0], buf, sizeof buf) > 0) {
    }
    if (!shutdown_requested() || qt_shell.quit_requested) return;
    dismiss_modal_widgets();
    if (!g_box_sweeper) {
        // A box opened while the end unwinds closes as well.
        g_box_sweeper = new QTimer;
        QObject::connect(g_box_sweeper, &QTimer::timeout, g_box_sweeper, dismiss_modal_widgets);
        g_box_sweeper->start(kSweepMs);
    }
    if (qt_shell.in_loop) {
        QCoreApplication::exit(0);  // app_exec does the rest once the loop has ended
        return;
    }
    if (!g_starting && !transfer_active) end_without_questions();
}

// A session that ends asks the application to quit: that ends the program as a signal does.
// Qt's own automatic quits (last window closed, quit locks) are switched off at start-up.
class QuitFilter : public QObject {
   protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched != QCoreApplication::instance() || e->type() != QEvent::Quit) return false;
        shutdown_request(kShutdownByWindowSystem);
        on_end_request();
        return true;
    }
};

// The window system may end the process with exit() (a lost display connection): the device
// is released all the same, so that its lock does not outlive us.
void release_device_at_exit() {
    if (!g_port_opened) return;
    g_port_opened = false;
    serial_close();
    std::fputs("qnt: ended without its end sequence; the device was released\n", stderr);
}

void signals_install() {
    shutdown_survive_file_size_limit();  // a capped log or download fails like a full disk
    if (!g_exit_hook) g_exit_hook = std::atexit(release_device_at_exit) == 0;
    g_quit_filter = new QuitFilter;
    QCoreApplication::instance()->installEventFilter(g_quit_filter);
    if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_signal_pipe[0] = g_signal_pipe[1] = -1;
    } else {
        g_signal_notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read);
        QObject::connect(g_signal_notifier, &QSocketNotifier::activated, g_signal_notifier,
                         [] { on_end_request(); });
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_end_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; i++) sigaction(kEndSignals[i], &sa, &g_old_actions[i]);
}

void signals_remove() {
    if (!g_quit_filter) return;
    for (int i = 0; i < 3; i++) sigaction(kEndSignals[i], &g_old_actions[i], nullptr);
    delete g_quit_filter;
    g_quit_filter = nullptr;
    delete g_box_sweeper;
    g_box_sweeper = nullptr;
    delete g_signal_notifier;
    g_signal_notifier = nullptr;
    if (g_signal_pipe[0] >= 0) {
        close(g_signal_pipe[0]);
        close(g_signal_pipe[1]);
    }
    g_signal_pipe[0] = g_signal_pipe[1] = -1;
}

// ---- Start-up pieces ----------------------------------------------------------------------

// All relative names resolve in the data directory; the device name was resolved before.
void enter_data_directory() {
    const std::string dir = env_data_dir();
    if (!env_prepare_data_dir(dir) || chdir(dir.c_str()) != 0)
        std::fprintf(stderr, "qnt: cannot use the data directory %s: %s\n", dir.c_str(),
                     std::strerror(errno));
}

// While the window thread waits for a worker to end, calls queued to the windows still run.
void worker_wait_pump() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

// While a started program runs to its end, the windows stay alive.
void program_wait_pump() {
    QCoreApplication::processEvents();
}

// The subsystems' commands and hooks with the dispatcher.
void install_subsystems() {
    dispatch_install();
    emu_line_install();
    worker_set_wait_pump(worker_wait_pump);
    program_set_wait_pump(program_wait_pump);
    browse_window_install();
    calllog_install();
}

void help_start() {
    const bool available = help_available();
    if (!available) error_box(load_string(kStrNoHelp));  // "No help aviable"
    main_window_install_help(available);
}

void place_frame() {
    FrameWindow* frame = qt_shell.frame;
    qt_shell.placed = true;
    WindowPos pos;
    if (window_pos_read(&pos)) {
        frame->move(pos.x, pos.y);
        frame->resize(pos.cx, pos.cy);
        frame->raise();
        layout_frame(pos.cx, pos.cy - frame_extra_height(pos.cx));
        return;
    }
    // A grid that follows the window starts at the classic size; a snapped one at its largest.
    if (emu_mode(settings.emulation).grid_follows_window)
        layout_frame(
            kScreenColumns * screen.font_width,
            kScreenRows * screen.font_height + qt_shell.toolbar_height + qt_shell.status_height);
    else
        layout_frame(9999, 9999);
    center_window(nullptr, frame);
}

void startup_actions(const CmdLine& cmd) {
    timer_mark_start();
    apply_display_settings();
    update_status();
    update_menus();
    // A line that already carries a connection is not disturbed.
    if (!cmd.no_init && settings.modem_init[0] && (!settings.valid_cd || !carrier_present)) {
        modem_send(settings.modem_init);
        modem_send("\r");
    }
    if (!cmd.script_file.empty())
        start_script(cmd.script_file.c_str());
    else
        script_startup();
    if (settings.initial_help && qt_shell.help_available)
        QTimer::singleShot(0, qt_shell.client, [] { help_show_panel(kHelpGeneral); });
}

// Start-up from the device to the first actions: -1 when the loop is to run, else the exit
// code.
int startup_sequence(const CmdLine& cmd, char* argv0) {
    const std::vector<const char*> device_args = cmdline_device_argv(cmd, argv0);
    set_defaults(static_cast<int>(device_args.size()), device_args.data());
    enter_data_directory();
    // A telnet host asks during the open which terminal it talks to: the answer is the
    // emulation of the run (the command line's, else the options file's), although the
    // options are loaded after the open.
    settings.emulation =
        cmd.has_emulation ? cmd.emulation : options_startup_emulation(cmd.options_file.c_str());
    int failed = 0;
    if (chooser_open_port(&failed) != 0) return failed;
    g_port_opened = true;
    chooser_set_modem_init(!cmd.no_init);

    local_clock_refresh();
    if (cmd.options_file.empty() || load_options(cmd.options_file.c_str()) != 0)
        options_startup_load();
    profile_settings_load();
    cmdline_apply(cmd);
    if (cmd.log_file.empty())
        log_startup();
    else
        set_log_path(cmd.log_file.c_str());
    port_apply();

    install_subsystems();
    main_window_create();
    screen_open();
    pip_set_environment(
        {&transfer_active, QCoreApplication::instance(), qt_shell.frame, "/proc/self/exe"});
    pip_load_all();
    dispatch_set_plugin_count(pip_count);
    phone_startup();
    settings_take_font(screen.font_width, screen.font_height);
    help_start();
    qt_shell.client->setFocus();
    place_frame();

    qt_shell.frame->show();
    qt_shell.terminal->repaint();
    qt_shell.toolbar->repaint();
    qt_shell.status->repaint();

    // Nothing new starts once the end was asked for: no modem initialisation, no script.
    if (!shutdown_requested()) startup_actions(cmd);
    return -1;
}

}  // namespace

// ---- Window position ----------------------------------------------------------------------

bool window_pos_read(WindowPos* pos) {
    int32_t v[5];
    if (profile_read(kProfileApp, kProfileKey, v, sizeof v) != static_cast<int>(sizeof v))
        return false;
    *pos = WindowPos{v[0], v[1], v[2], v[3], v[4]};
    return pos->cx > 0 && pos->cy > 0;
}

bool window_pos_save() {
    FrameWindow* frame = qt_shell.frame;
    if (!frame || frame->isMinimized()) return false;
    const int32_t v[5] = {frame->isMaximized() ? kWindowPosMaximized : 0, frame->height(),
                          frame->width(), frame->y(), frame->x()};
    return profile_write(kProfileApp, kProfileKey, v, sizeof v) == 0;
}

// ---- Program ------------------------------------------------------------------------------

namespace {

// The command line read and its files checked against the directory qnt starts in.
CmdLine read_command_line(int argc, char** argv) {
    CmdLine cmd = cmdline_parse(argc, argv);
    char cwd[4096];
    cmdline_check_files(&cmd, getcwd(cwd, sizeof cwd) ? cwd : ".");
    return cmd;
}

}  // namespace

int app_answer_options(int argc, char** argv) {
    const CmdLine cmd = read_command_line(argc, argv);
    switch (cmd.action) {
        case CmdAction::kHelp:
            std::fputs(cmdline_usage_text().c_str(), stdout);
            return 0;
        case CmdAction::kList:
            std::fputs(portlist_text(portlist_scan()).c_str(), stdout);
            return 0;
        case CmdAction::kVersion:
            std::puts("Quennet 0.99");
            return 0;
        case CmdAction::kUsageError:
            std::fputs(cmdline_error_text(cmd).c_str(), stderr);
            return kExitBadName;
        case CmdAction::kRun:
            break;
    }
    return -1;
}

int app_startup(int argc, char** argv) {
    const CmdLine cmd = read_command_line(argc, argv);
    if (cmd.action == CmdAction::kUsageError) {
        std::fputs(cmdline_error_text(cmd).c_str(), stderr);
        return kExitBadName;
    }
    qt_shell.quit_requested = false;
    shutdown_reset();
    // Only Exit and the ending requests end the program; closing the help window or a box
    // never does, not even while the frame is hidden or minimised.
    QApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setQuitLockEnabled(false);
    ui_install(&qt_ui_service);
    signals_install();
    g_starting = true;
    const int code = startup_sequence(cmd, argc > 0 ? argv[0] : nullptr);
    g_starting = false;
    return code;
}

void app_exec() {
    if (shutdown_requested()) end_without_questions();
    if (qt_shell.quit_requested) return;
    qt_shell.in_loop = true;
    QApplication::exec();
    qt_shell.in_loop = false;
    // An ending request left the loop from wherever it came; its Exit work is done here.
    if (shutdown_requested()) end_without_questions();
}

void app_shutdown() {
    window_pos_save();
    pip_free_all();
    help_destroy();
    calllog_at_exit();  // a call still up when the program ends is logged now
    log_file(false);
    if (script_is_running()) script_stop();
    capture_shutdown();
    serial_close();
    g_port_opened = false;
    worker_set_wait_pump(nullptr);
    program_set_wait_pump(nullptr);
    if (qt_shell.frame) main_window_destroy();
    signals_remove();
    ui_install(nullptr);
    // Why the program ended by itself, for whoever looks at its output afterwards.
    if (shutdown_requested())
        std::fprintf(stderr, "qnt: ended by %s\n", end_reason_text(shutdown_reason()));
    shutdown_reset();
}

int app_main(int argc, char** argv) {
    // The trial run of a plug-in library, before any window system exists.
    if (argc == 3 && std::strcmp(argv[1], kPipProbeOption) == 0) pip_probe_main(argv[2]);
    const int answered = app_answer_options(argc, argv);
    if (answered >= 0) return answered;
    // Every option is qnt's own: the window system is chosen by its environment variables.
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    int code = app_startup(argc, argv);
    if (code < 0) {
        app_exec();
        code = 0;
    }
    app_shutdown();
    return code;
}
