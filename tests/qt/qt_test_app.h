// The one QApplication of a window test program, on the offscreen platform unless the test is
// run under another, and the wait that turns its event loop.
#pragma once

#include <QApplication>
#include <QTest>
#include <cstdlib>
#include <functional>

// The program's QApplication, made on first use.
inline QApplication* application() {
    static int argc = 1;
    static char name[] = "qnt-window-test";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* app = new QApplication(argc, argv);
    return app;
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
