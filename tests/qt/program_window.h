// A window test's fixture: the real program started on a pseudo-terminal in a fresh home, its
// frame shown and active, and everything ended and reset after the test.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <memory>
#include <string>

#include "tests/qt/qt_test_app.h"
#include "tests/support/core_reset.h"
#include "tests/support/pty.h"
#include "tests/support/tempdir.h"
#include "window/qt_app.h"
#include "window/qt_shell.h"

class ProgramWindow : public ::testing::Test {
   protected:
    static void SetUpTestSuite() { application(); }

    void SetUp() override {
        home_ = fresh_home();
        ASSERT_TRUE(line_.open());
    }

    void TearDown() override {
        app_shutdown();
        core_reset();
        unsetenv("QNT_HOME");
        home_.reset();
    }

    // Starts the program on the pseudo-terminal's far end and waits until its frame is the
    // active window, as it is for a user who has just started it.
    // The device is the pseudo-terminal unless one is given.
    void start(const std::string& device = "") {
        std::string prog = "qnt", dev = device.empty() ? line_.slave_path : device;
        char* argv[] = {prog.data(), dev.data(), nullptr};
        ASSERT_EQ(app_startup(2, argv), -1);
        ASSERT_TRUE(qt_shell.frame);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(qt_shell.frame));
        // A window manager would; an X server without one (Xvfb) leaves it to the program.
        qt_shell.frame->activateWindow();
        ASSERT_TRUE(wait_until([] { return QApplication::activeWindow() == qt_shell.frame; }));
    }

    std::string file(const std::string& name) const { return home_->file(name); }

    Pty line_;
    std::unique_ptr<TempDir> home_;
};
