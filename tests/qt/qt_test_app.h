// The one QApplication of a window test program, on the offscreen platform unless the test is
// run under another, a clean home for each test, the wait that turns its event loop, and the
// hand that acts in the next modal dialog.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <memory>

#include "platform/lockfile.h"
#include "platform/profile.h"
#include "tests/support/core_reset.h"
#include "tests/support/tempdir.h"
#include "window/qt_shell.h"

// What the window system shows of the terminal window: its part of the frame's backing store,
// as the last paints left it (a grab would paint every cell afresh).
inline QImage shown_terminal() {
    QWidget* t = qt_shell.terminal;
    const QPoint at = t->mapTo(qt_shell.frame, QPoint(0, 0));
    return qt_shell.frame->screen()
        ->grabWindow(qt_shell.frame->winId(), at.x(), at.y(), t->width(), t->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The program's QApplication, made on first use.
inline QApplication* application() {
    static int argc = 1;
    static char name[] = "qnt-window-test";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// A test's own home, entered: QNT_HOME, the profile and the lock files point into it, no
// device is named by the environment, and the core starts from its reset state.
inline std::unique_ptr<TempDir> fresh_home() {
    auto home = std::make_unique<TempDir>(true);
    setenv("QNT_HOME", home->path().c_str(), 1);
    unsetenv("QNTDEVICE");
    core_reset();
    profile_set_path(home->file("profile.ini").c_str());
    lockfile_set_dir(home->path().c_str());
    return home;
}

// Turns the event loop until cond holds or ms have passed; generous, since a loaded machine is
// slow. Returns whether cond held.
inline bool wait_until(const std::function<bool()>& cond, int ms = 20000) {
    for (int waited = 0; waited < ms; waited += 10) {
        if (cond()) return true;
        QTest::qWait(10);
    }
    return cond();
}

// Runs action on the next modal dialog that opens, from inside its own event loop, once it is
// the active window: its mnemonics and focus work only then, and on a busy machine the
// activation can come a while after the dialog shows.
inline void on_next_modal_dialog(std::function<void(QDialog*)> action) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action] {
        auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!modal || !modal->isVisible() || QApplication::activeWindow() != modal) return;
        timer->stop();
        timer->deleteLater();
        action(modal);
    });
    timer->start(20);
}
