// The info line in the real program on the offscreen platform: shown while any window of the
// program is active (right after a prompt of its own, over the phone book), failure notices
// kept while another application is active and shown when the program is active again, and
// long notices shown whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <cstring>
#include <functional>
#include <string>

#include "resources/dialog1.h"
#include "screen/capture.h"
#include "settings/phonebook.h"
#include "settings/settings.h"
#include "tests/qt/program_window.h"
#include "tests/qt/qt_test_app.h"
#include "tests/support/phonebook_file.h"
#include "tests/support/pty.h"
#include "tests/support/tempdir.h"
#include "window/qt_shell.h"

namespace {

PhoneEntry entry(const char* name, const char* number) {
    PhoneEntry e{};
    std::strcpy(e.name, name);
    std::strcpy(e.value, number);
    e.type = kPhoneDial;
    return e;
}

// The text the info line shows now, or "" when none is shown.
std::string info_text() {
    InfoLineWidget* info = qt_shell.info;
    if (!info || !info->isVisible()) return "";
    return info->text().toStdString();
}

class InfoLineWindow : public ProgramWindow {
   protected:
    void TearDown() override {
        ui_qt_application_state_reset();
        ProgramWindow::TearDown();
    }

    // Chooses the command from its menu item; act works in the dialog it opens, which it ends.
    static void choose_with_dialog(int command, const std::function<void(QDialog*)>& act) {
        ASSERT_FALSE(qt_shell.actions[command].empty());
        QAction* item = qt_shell.actions[command].front();
        // The menus follow the state at the next tick (Unlock Macros only while locked).
        ASSERT_TRUE(wait_until([&] { return item->isEnabled(); }));
        bool done = false;
        on_next_modal_dialog([&](QDialog* d) {
            act(d);
            done = true;
        });
        item->trigger();
        ASSERT_TRUE(wait_until([&] { return done && !QApplication::activeModalWidget(); }));
    }
};

// Types the password into the prompt and presses Enter, as the user does.
std::function<void(QDialog*)> type_password(const char* text) {
    return [text](QDialog* d) {
        auto* edit = d->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        edit->setText(QString::fromUtf8(text));
        QTest::keyClick(edit, Qt::Key_Return);
    };
}

TEST_F(InfoLineWindow, ShownRightAfterThePasswordPromptOfThisProgram) {
    struct Case {
        const char* typed;
        const char* info;
        const char* box;  // the message box that comes over the prompt, "" for none
        int locked;
        const char* why;
    } cases[] = {
        {"guess", "", "Wrong password", 1, "a wrong password is said in a box, not the info line"},
        {"sesame", "F-Keys now unlocked", "", 0, "the right one unlocks and says so"},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::strcpy(settings.macro_password, "sesame");
        settings.macros_locked = 1;
        std::string box;
        choose_with_dialog(kCmdUnlockMacros, [&](QDialog* prompt) {
            if (*c.box)
                on_next_modal_dialog([&](QDialog* d) {
                    if (auto* l = d->findChild<QLabel*>("qt_msgbox_label"))
                        box = l->text().toStdString();
                    d->accept();
                });
            type_password(c.typed)(prompt);
        });
        ASSERT_TRUE(wait_until([&] { return !QApplication::activeModalWidget(); }));
        EXPECT_EQ(box, c.box);
        EXPECT_EQ(info_text(), c.info);
        EXPECT_EQ(settings.macros_locked, c.locked);
    }
}

TEST_F(InfoLineWindow, ShownOverThePhoneBookWhenTheQueueHasNoScript) {
    ASSERT_TRUE(write_phonebook({entry("One", "601"), entry("Two", "602")}));
    start();
    choose_with_dialog(kCmdPhonebook, [](QDialog* d) {
        auto* list = d->findChild<QListWidget*>();
        ASSERT_NE(list, nullptr);
        list->setFocus();
        list->selectAll();
        QTest::keyClick(list, Qt::Key_Return);  // Dial: the queue goes to DIALQUE and QUEDIAL
        if (d->isVisible()) d->reject();
    });
    EXPECT_EQ(info_text(), "Can't open scriptfile");
}

// Plug-ins are looked at before the frame is shown, so a refusal comes while no window of the
// program is active yet: it waits for the frame's first activation.
TEST_F(InfoLineWindow, APlugInRefusedAtStartUpIsToldOnceTheFrameIsActive) {
    const std::string library = file("PIPOPEN.so");
    write_file(library, "not even a library");
    ASSERT_EQ(chmod(library.c_str(), 0666), 0);
    start();
    ASSERT_TRUE(wait_until([] { return !info_text().empty(); })) << "nothing was told";
    EXPECT_EQ(info_text().rfind("Plug-in PIPOPEN.so not loaded: ", 0), 0u) << info_text();
}

// Another application takes the focus; the log, on a device that takes nothing, fails while
// the user is away. The notice waits, and when the program is active again it is shown whole:
// every line within the info line, the info line within the window.
TEST_F(InfoLineWindow, AFailureNoticeWaitsForTheProgramAndIsShownWhole) {
    struct Case {
        std::string dir;  // of the log file, which always fails to take bytes
        const char* why;
    } cases[] = {
        {"/dev", "wider than the info line's template"},
        {file("Logs-" + std::string(150, 'x')), "wider than the window: the path is broken"},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::string name = "full";
        if (c.dir != "/dev") {
            ASSERT_EQ(mkdir(c.dir.c_str(), 0755), 0);
            name = "CAPTURE.LOG";
            ASSERT_EQ(symlink("/dev/full", (c.dir + "/" + name).c_str()), 0);
        }
        SETTINGS_SET_TEXT(settings.log_dir, c.dir.c_str());
        settings.log_open = 2;
        set_log_name(name.c_str());
        ASSERT_TRUE(log_is_open());
        QTest::qWait(10);  // what the opening showed is replaced below
        const std::string notice =
            "Capture now closed: can't write " + c.dir + "/" + name + " (No space left on device)";

        ui_qt_application_state_for_test(Qt::ApplicationInactive);
        ASSERT_TRUE(pty_write_all(line_.master, std::string("hello from the host\r\n")));
        ASSERT_TRUE(wait_until([] { return !log_is_open(); })) << "the write never failed";
        EXPECT_NE(info_text(), notice) << "not shown while another application is active";

        ui_qt_application_state_for_test(Qt::ApplicationActive);
        ASSERT_EQ(info_text(), notice) << "shown once the program is active again";
        InfoLineWidget* info = qt_shell.info;
        const QFontMetrics fm(info->font());
        const QRect inside = info->contentsRect();
        QString joined;
        for (const QString& line : info->lines()) {
            EXPECT_LE(fm.horizontalAdvance(line), inside.width()) << line.toStdString();
            joined += line;
        }
        EXPECT_EQ(joined.remove(QLatin1Char(' ')).toStdString(),
                  QString::fromStdString(notice).remove(QLatin1Char(' ')).toStdString())
            << "every character on some line";
        EXPECT_LE(static_cast<int>(info->lines().size()) * fm.lineSpacing(), inside.height());
        EXPECT_TRUE(qt_shell.client->rect().contains(info->geometry()))
            << "info line at " << info->x() << "," << info->width() << " in a client "
            << qt_shell.client->width() << " wide";
    }
}

}  // namespace
