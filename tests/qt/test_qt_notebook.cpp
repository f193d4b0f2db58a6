// The options notebook in the real program on the offscreen platform: opened from the menu and
// from a status-line field, every page turned and measured with the font in use (texts whole,
// controls inside the page and clear of each other), the keyboard, the password gate, a new
// speed reaching the pseudo-terminal and the saved options file, and Cancel.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/device_termios.h"
#include "platform/lockfile.h"
#include "platform/profile.h"
#include "resources/dialog1.h"
#include "resources/dialog2.h"
#include "resources/dialogs.h"
#include "resources/help.h"
#include "settings/options.h"
#include "settings/settings.h"
#include "shell/dispatch.h"
#include "shell/status.h"
#include "tests/qt/program_window.h"
#include "tests/qt/qt_test_app.h"
#include "tests/support/core_reset.h"
#include "tests/support/pty.h"
#include "tests/support/tempdir.h"
#include "window/qt_app.h"
#include "window/qt_shell.h"

namespace {

// The notebook's parts as the user sees them.
struct Book {
    // Borrowed pointers: the program owns the widgets. A Book is a local of the callback that
    // works in the dialog, so it must not be used once that dialog is gone.
    QDialog* dialog = nullptr;
    QListWidget* tabs = nullptr;
    QStackedWidget* stack = nullptr;

    // The search goes through the whole dialog and yields null when no such widget exists. pane()
    // and tab() bear that, but turn_to() and find() need both parts present.
    explicit Book(QDialog* d) : dialog(d) {
        tabs = d->findChild<QListWidget*>();
        stack = d->findChild<QStackedWidget*>();
    }
    // Asked anew at each call, so after turn_to() the same expression searches the new page and
    // never one that lies behind it.
    QWidget* pane() const { return stack ? stack->currentWidget() : nullptr; }
    QString tab() const { return tabs && tabs->currentItem() ? tabs->currentItem()->text() : ""; }
    // A name that no tab bears leaves the page as it was. Asking for the row that is already
    // current changes nothing either, so a test that wants a page entered afresh must turn to
    // another one first. Pending events are run before returning, so that work queued by the turn
    // is done.
    void turn_to(const QString& name) const {
        for (int i = 0; i < tabs->count(); i++)
            if (tabs->item(i)->text() == name) tabs->setCurrentRow(i);
        QApplication::processEvents();
    }
    // Compares without mnemonic marks, so a control whose text is "&Download" is found as
    // "Download". text() returns a copy, so the control keeps its mark. Only the page in front is
    // searched; the first match wins and null means none.
    template <typename W>
    W* find(const QString& text) const {
        for (W* w : pane()->findChildren<W*>())
            if (w->text().remove(QLatin1Char('&')) == text) return w;
        return nullptr;
    }
    // Looks through the whole dialog, not just the page, because OK, Cancel and Help stand outside
    // the pages. The text must match exactly, mnemonic marks included.
    QPushButton* button(const QString& text) const {
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }
};

// Adds the ways into the notebook to the running program. Each way only triggers the opening; the
// work inside the dialog is handed over beforehand as a callback, since the test's own flow may be
// held up while a modal dialog runs.
class OptionsNotebook : public ProgramWindow {
   protected:
    // Opens the notebook with open() and works in it with act(), which must close it.
    void with_notebook(const std::function<void()>& open, const std::function<void(Book&)>& act) {
        // Set as the callback's last step, so a notebook that never appears makes the wait below
        // fail instead of letting the test pass without having looked at anything.
        bool done = false;
        on_next_modal_dialog([&](QDialog* d) {
            Book book(d);
            act(book);
            // A failed assertion leaves act early: the notebook must not stay open.
            if (d->isVisible()) d->reject();
            done = true;
        });
        // Comes after the callback is registered: open() may not return until the dialog is
        // closed, and by then it would be too late to say what to do in it.
        open();
        // done alone is not enough, as it is set while the dialog may still be on its way out.
        // Once no modal widget is left, the caller can check what closing the notebook did to the
        // settings.
        ASSERT_TRUE(wait_until([&] { return done && !QApplication::activeModalWidget(); }));
    }

    static void from_menu() {
        // front() on an empty list is undefined, so a command without a menu item has to stop here
        // with a failed test.
        ASSERT_FALSE(qt_shell.actions[kCmdSettings].empty());
        qt_shell.actions[kCmdSettings].front()->trigger();
    }

    // The status-line field with that command id, clicked.
    static void from_status_field(int id) {
        // The return leaves the function at the first field with that id, so the failure below is
        // reached only when the loop found none.
        for (const StatusField& f : qt_shell.status->fields)
            if (f.id == id) return f.button->click();
        FAIL() << "no status-line field " << id;
    }
};

// Every page at the font in use: each text fits its control, each control lies inside the page
// and clear of the others (group frames aside), and each label's mnemonic has its field.
TEST_F(OptionsNotebook, EveryPageShowsItsTextsWholeAndItsControlsApart) {
    start();
    // Taken after start(), so that whatever the program sets while starting counts as the state
    // before and not as a change made by the notebook.
    const Settings before = settings;
    // Unset gives null and no pictures are taken. The result of saving is not checked, so a
    // directory that cannot be written does not fail the test.
    const char* shots = std::getenv("QNT_SCREENSHOT_DIR");
    with_notebook(from_menu, [&](Book& book) {
        ASSERT_NE(book.tabs, nullptr);
        ASSERT_EQ(book.tabs->count(), 11);
        EXPECT_EQ(book.dialog->windowTitle(), "Options Setting");
        EXPECT_EQ(book.tab(), "Serial");
        for (int row = 0; row < book.tabs->count(); row++) {
            book.tabs->setCurrentRow(row);
            // Showing a page can leave layout and show events in the queue; sizes and visibility
            // read before they have run could be those of a page not yet laid out.
            QApplication::processEvents();
            const QString tab = book.tab();
            SCOPED_TRACE(tab.toStdString());
            QWidget* pane = book.pane();
            ASSERT_NE(pane, nullptr);
            EXPECT_GE(book.tabs->visualItemRect(book.tabs->item(row)).width(), 94);
            const QFontMetrics fm(pane->font());
            std::vector<QWidget*> placed;
            // geometry() is relative to the parent, so only direct children share the page's
            // coordinates and can be compared with its rectangle and with each other. This also
            // leaves out the inner parts of compound controls.
            for (QWidget* w : pane->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (!w->isVisible()) continue;
                const std::string what = w->metaObject()->className();
                EXPECT_TRUE(pane->rect().contains(w->geometry())) << what << " leaves the page";
                // A group frame surrounds other controls and so overlaps them on purpose; it is
                // measured but kept out of the overlap check. Its title needs two font heights to
                // spare: with a 15 pixel font, a 60 pixel title asks for a frame at least 90 wide.
                if (auto* g = qobject_cast<QGroupBox*>(w)) {
                    EXPECT_LE(fm.horizontalAdvance(g->title()) + 2 * fm.height(), g->width())
                        << g->title().toStdString();
                    continue;
                }
                placed.push_back(w);
                if (auto* l = qobject_cast<QLabel*>(w)) {
                    EXPECT_LE(l->sizeHint().width(), l->width()) << l->text().toStdString();
                    EXPECT_LE(fm.height(), l->height()) << l->text().toStdString();
                    // A label cannot take the focus itself: its mnemonic hands it to the buddy,
                    // and without one Alt and the letter would lead nowhere.
                    if (l->text().contains(QLatin1Char('&'))) {
                        EXPECT_NE(l->buddy(), nullptr) << l->text().toStdString();
                    }
                } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
                    // The size hint counts what the style draws beside the text, such as the check
                    // box or radio mark, so it is a stricter measure than the text's width alone.
                    EXPECT_LE(b->sizeHint().width(), b->width()) << b->text().toStdString();
                    EXPECT_LE(fm.height(), b->height()) << b->text().toStdString();
                } else if (auto* c = qobject_cast<QComboBox*>(w)) {
                    EXPECT_LE(c->sizeHint().width(), c->width());
                    EXPECT_LE(fm.height() + 4, c->height());
                } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
                    // Only the height is measured, since a line edit scrolls a text that is wider
                    // than itself.
                    EXPECT_LE(fm.height() + 4, e->height());
                }
            }
            // Starting k after i takes each pair once and never a control with itself: four
            // controls give six pairs. Rectangles that merely touch share no pixel and do not
            // count as overlapping.
            for (size_t i = 0; i < placed.size(); i++)
                for (size_t k = i + 1; k < placed.size(); k++)
                    EXPECT_FALSE(placed[i]->geometry().intersects(placed[k]->geometry()))
                        << placed[i]->metaObject()->className() << " "
                        << placed[k]->metaObject()->className() << " overlap";
            if (shots)
                book.dialog->grab().save(QString::fromUtf8(shots) + "/notebook-" +
                                         QString::number(row) + ".png");
        }
        for (const char* name : {"OK", "Cancel", "Help"}) {
            QPushButton* b = book.button(QString::fromLatin1(name));
            ASSERT_NE(b, nullptr) << name;
            EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()), b->width()) << name;
        }
        book.dialog->reject();
    });
    // Compares the whole struct, not chosen fields, so that a value altered by merely showing any
    // of the pages is caught too.
    EXPECT_EQ(std::memcmp(&before, &settings, sizeof settings), 0);
}

// Follows one change all the way: clicked on the page, taken over by OK, set on the terminal line,
// and written to the file when the program exits.
TEST_F(OptionsNotebook, NewSpeedReachesTheLineAndTheSavedOptionsFile) {
    // An options file of factory settings, so that the program has one to save to at its end.
    ASSERT_EQ(::mkdir(home_->file("OPTIONS").c_str(), 0700), 0);
    const std::string options = home_->file("OPTIONS/STANDARD");
    const char* args[] = {"qnt", nullptr};
    set_defaults(1, args);
    // The copy has to follow set_defaults() and precede save_options(), and the file must exist
    // before start(), because the program is to find it there.
    settings = default_settings;
    ASSERT_EQ(save_options(options.c_str()), 0);
    start();
    // Makes sure that 19200 below is a real change; had the program started with that speed, the
    // later checks would prove nothing.
    ASSERT_EQ(settings.baud, 9600);

    with_notebook([] { from_status_field(kCmdJumpSerial); },
                  [&](Book& book) {
                      EXPECT_EQ(book.tab(), "Serial");
                      QRadioButton* speed = book.find<QRadioButton>("19200");
                      ASSERT_NE(speed, nullptr);
                      speed->click();
                      // The speed is left unconfirmed on a page that is then turned away. OK is
                      // pressed with another page in front, so it must also take over what was
                      // entered on the pages behind.
                      book.turn_to("Safety");
                      QCheckBox* save = book.find<QCheckBox>("Save options at end of program");
                      ASSERT_NE(save, nullptr);
                      save->click();
                      QTest::keyClick(book.dialog, Qt::Key_Return);  // Enter is OK
                  });
    EXPECT_EQ(settings.baud, 19200);
    EXPECT_EQ(settings.save_on_exit, 1);
    termios tio{};
    // Reads the attributes of the terminal device itself, so this shows that the new speed left
    // the settings struct and was applied to the line.
    ASSERT_EQ(tcgetattr(line_.slave, &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), B19200);

    EXPECT_EQ(do_command(kCmdExit), 1) << "Exit saves the changed options";
    const std::string saved = read_file(options);
    // The file is a plain image of the struct. The exact size is checked first, so that reading at
    // the field's offset below stays inside the data.
    ASSERT_EQ(saved.size(), sizeof(Settings));
    int32_t baud = 0;
    // Copied out byte by byte because a string's buffer need not be aligned for an integer.
    std::memcpy(&baud, saved.data() + offsetof(Settings, baud), sizeof baud);
    EXPECT_EQ(baud, 19200);
}

// The Serial page shown and left as it was: OK keeps each of the nine speeds, on the line too.
TEST_F(OptionsNotebook, EverySpeedSurvivesAnUnchangedOk) {
    struct Case {
        int32_t baud;
        speed_t line;
        const char* why;
    };
    const Case cases[] = {
        {300, B300, "the first button"},
        {1200, B1200, "second"},
        {2400, B2400, "third"},
        {4800, B4800, "fourth"},
        {9600, B9600, "the factory speed"},
        {19200, B19200, "sixth"},
        {38400, B38400, "seventh"},
        {57600, B57600, "eighth"},
        {115200, B115200, "the last button"},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Written straight into the settings, so the notebook has to pick it up as it opens.
        // Nothing in this loop touches the line, so the speed read back below is there because of
        // OK.
        settings.baud = c.baud;
        QString checked;
        with_notebook([] { from_status_field(kCmdJumpSerial); },
                      [&](Book& book) {
                          EXPECT_EQ(book.tab(), "Serial");
                          // The page has other radio groups with checked buttons of their own, so
                          // being checked is not enough: the text must also be this case's speed.
                          // Were no button to match, checked would stay empty and fail below.
                          for (QRadioButton* r : book.pane()->findChildren<QRadioButton*>())
                              if (r->isChecked() &&
                                  r->text().remove(QLatin1Char('&')) == QString::number(c.baud))
                                  checked = r->text();
                          QTest::keyClick(book.dialog, Qt::Key_Return);
                      });
        EXPECT_FALSE(checked.isEmpty()) << c.baud << " shown checked";
        EXPECT_EQ(settings.baud, c.baud);
        termios tio{};
        ASSERT_EQ(tcgetattr(line_.slave, &tio), 0);
        EXPECT_EQ(cfgetospeed(&tio), c.line) << c.baud;
    }
}

// A rate of none of the nine buttons, typed into the Other field through its mnemonic: it
// reaches the pseudo-terminal (termios2 read from the test's side), shows in the field the next
// time with no button checked, and the status line's field shows it whole, up to the widest.
TEST_F(OptionsNotebook, AnyRateTypedIntoOtherReachesTheLineAndTheStatusLine) {
    start();
    ASSERT_EQ(settings.baud, 9600u);
    with_notebook([] { from_status_field(kCmdJumpSerial); },
                  [&](Book& book) {
                      EXPECT_EQ(book.tab(), "Serial");
                      // Takes the first line edit on the page; the focus check after the mnemonic
                      // confirms that it is the field meant.
                      QLineEdit* other = book.pane()->findChild<QLineEdit*>();
                      ASSERT_NE(other, nullptr);
                      EXPECT_EQ(other->text(), "") << "9600 has its button";
                      QTest::keyClick(book.dialog, Qt::Key_H, Qt::AltModifier);
                      EXPECT_EQ(QApplication::focusWidget(), other) << "Ot~her leads to it";
                      QTest::keyClicks(other, "250000");
                      QTest::keyClick(book.dialog, Qt::Key_Return);
                  });
    EXPECT_EQ(settings.baud, 250000u);
    uint32_t out = 0, in = 0;
    // 250000 has no B constant, so cfgetospeed() could not name it. termios2 holds the rates as
    // plain numbers, output and input apart, and both must have been set.
    ASSERT_EQ(termios2_get_rate(line_.slave, &out, &in), 0);
    EXPECT_EQ(out, 250000u);
    EXPECT_EQ(in, 250000u);

    with_notebook([] { from_status_field(kCmdJumpSerial); },
                  [&](Book& book) {
                      QLineEdit* other = book.pane()->findChild<QLineEdit*>();
                      ASSERT_NE(other, nullptr);
                      EXPECT_EQ(other->text(), "250000");
                      for (QRadioButton* r : book.pane()->findChildren<QRadioButton*>()) {
                          // Picks out the speed buttons: a word such as "Mark" converts to 0, and
                          // numbers below the slowest speed, 300, belong to other groups, whose
                          // checked buttons are rightly left alone.
                          if (r->text().remove(QLatin1Char('&')).toInt() >= 300) {
                              EXPECT_FALSE(r->isChecked()) << r->text().toStdString();
                          }
                      }
                      book.dialog->reject();
                  });

    // The last rate is the largest that 32 bits hold. Its ten digits and "-8N2" make fourteen
    // characters, the longest text the field must show at these settings.
    for (const uint32_t rate : {250000u, 4000000u, 4294967295u}) {
        settings.baud = rate;
        settings.stop_bits = 2;
        update_status();
        QApplication::processEvents();
        const StatusField& f = qt_shell.status->fields.front();
        ASSERT_EQ(f.id, kCmdJumpSerial);
        const QString text = f.button->text();
        EXPECT_EQ(text.toStdString(), std::to_string(rate) + "-8N2");
        // The text and the button's own margins inside the field.
        const int room = f.button->width() - 2 * f.button->style()->pixelMetric(
                                                     QStyle::PM_ButtonMargin, nullptr, f.button);
        // With a button 130 pixels wide and a margin of 6 on each side, the text may take up to
        // 118.
        EXPECT_LE(QFontMetrics(f.button->font()).horizontalAdvance(text), room) << rate;
    }
}

// Changes controls on two pages before cancelling, so a page that stored its values as soon as it
// was turned away would be found out.
TEST_F(OptionsNotebook, CancelFromAStatusFieldLeavesTheSettingsByteForByte) {
    start();
    const Settings before = settings;
    with_notebook([] { from_status_field(kCmdJumpTransfer); },
                  [&](Book& book) {
                      EXPECT_EQ(book.tab(), "Transfer");
                      book.find<QRadioButton>("XModem")->click();
                      book.turn_to("Modem");
                      QLineEdit* init = book.pane()->findChild<QLineEdit*>();
                      ASSERT_NE(init, nullptr);
                      init->setText("AT&F");
                      QTest::keyClick(book.dialog, Qt::Key_Escape);  // Esc is Cancel
                  });
    EXPECT_EQ(std::memcmp(&before, &settings, sizeof settings), 0);
}

TEST_F(OptionsNotebook, KeysTurnPagesReachFieldsAndShowThePagesHelp) {
    start();
    with_notebook(
        [] { qt_shell.actions[kCmdJumpModem].front()->trigger(); },
        [&](Book& book) {
            EXPECT_EQ(book.tab(), "Modem");
            // Alt+I goes to the field named "Init"; Tab runs through the page to the buttons.
            QTest::keyClick(book.dialog, Qt::Key_I, Qt::AltModifier);
            auto* init = qobject_cast<QLineEdit*>(QApplication::focusWidget());
            ASSERT_NE(init, nullptr);
            EXPECT_EQ(init->text(), "ATZ");
            std::vector<QWidget*> seen;
            // The walk starts at the Init field and ends when the focus reaches the tab list. The
            // limit of 40 keeps a chain that never gets there from looping for ever; the assertion
            // after it then fails.
            for (int i = 0; i < 40 && QApplication::focusWidget() != book.tabs; i++) {
                seen.push_back(QApplication::focusWidget());
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            }
            ASSERT_EQ(QApplication::focusWidget(), book.tabs) << "the chain comes round";
            // The three buttons and at least one page field. It also keeps the unsigned
            // subtractions below from wrapping round on a short list.
            ASSERT_GE(seen.size(), 4u);
            EXPECT_EQ(seen[seen.size() - 3], book.button("Help"));
            EXPECT_EQ(seen[seen.size() - 2], book.button("OK"));
            EXPECT_EQ(seen[seen.size() - 1], book.button("Cancel"));
            // Written as i + 3 < size so that nothing is subtracted from an unsigned value. With
            // four entries only the first is checked, the other three being the buttons.
            for (size_t i = 0; i + 3 < seen.size(); i++)
                EXPECT_EQ(seen[i]->parentWidget(), book.pane()) << "page fields come first";

            QTest::keyClick(book.dialog, Qt::Key_F1);
            ASSERT_TRUE(wait_until([] { return qt_shell.help && qt_shell.help->isVisible(); }));
            EXPECT_TRUE(qt_shell.help->source().toString().endsWith("20003.html"));
            // The help window may have become the active one; the notebook has to be active again
            // for the keys and focus changes that follow.
            book.dialog->activateWindow();

            QTest::keyClick(book.dialog, Qt::Key_PageDown, Qt::ControlModifier);
            EXPECT_EQ(book.tab(), "Pathnames");
            QTest::keyClick(book.dialog, Qt::Key_PageUp, Qt::ControlModifier);
            // Two steps up from Pathnames pass Modem and end on Transfer, which shows the keys
            // moving one page at a time in the order of the tabs.
            QTest::keyClick(book.dialog, Qt::Key_PageUp, Qt::ControlModifier);
            EXPECT_EQ(book.tab(), "Transfer");
            book.turn_to("Modem");
            // The pointer was found before the pages were turned, so this relies on a page keeping
            // its widgets while others are in front. Selecting all makes the typing replace "ATZ"
            // instead of adding to it.
            init->setFocus();
            init->selectAll();
            QTest::keyClicks(init, "AT&F1");
            QTest::keyClick(init, Qt::Key_Return);
        });
    EXPECT_STREQ(settings.modem_init, "AT&F1");
}

// The first dialog here is the prompt, not the notebook, so with_notebook() does not fit. The
// callbacks are nested in the order the dialogs come, each registered before the step that brings
// its dialog up.
TEST_F(OptionsNotebook, PasswordGateBeforeTheKeyMacrosPage) {
    start();
    // Set after start(), so that settings made during the start cannot replace the password and
    // the macro.
    SETTINGS_SET_TEXT(settings.macro_password, "secret");
    SETTINGS_SET_TEXT(settings.macros[0], "hello");
    bool asked_first = false, page_empty = false, asked_again = false;
    bool done = false;
    // The prompt comes before the notebook; cancelled, the page stays empty.
    on_next_modal_dialog([&](QDialog* prompt) {
        auto* entry = prompt->findChild<QLineEdit*>();
        asked_first = entry && entry->echoMode() == QLineEdit::Password;
        // Must be in place before the prompt is rejected at the end of this callback, because the
        // notebook follows the prompt.
        on_next_modal_dialog([&](QDialog* d) {
            Book book(d);
            page_empty =
                book.tab() == "Key Macros" && book.pane()->findChildren<QLineEdit*>().isEmpty();
            // The row of Key Macros is already current, and choosing it again would change nothing
            // and ask nothing; the way round by another page is what brings the second prompt.
            book.turn_to("Serial");
            // Turned to again, it asks again; the right word shows the macros.
            on_next_modal_dialog([&](QDialog* again) {
                asked_again = true;
                QTest::keyClicks(again->findChild<QLineEdit*>(), "secret");
                again->accept();
            });
            book.turn_to("Key Macros");
            // The second prompt may come only after turn_to() has returned, so the callback's flag
            // is awaited before the page's fields are read.
            EXPECT_TRUE(wait_until([&] { return asked_again; }));
            QApplication::processEvents();
            QLineEdit* first = book.pane()->findChild<QLineEdit*>();
            EXPECT_TRUE(first && first->text() == "hello");
            book.dialog->reject();
            done = true;
        });
        prompt->reject();
    });
    qt_shell.actions[kCmdJumpMacroKeys].front()->trigger();
    ASSERT_TRUE(wait_until([&] { return done && !QApplication::activeModalWidget(); }));
    EXPECT_TRUE(asked_first);
    EXPECT_TRUE(page_empty);
    EXPECT_TRUE(asked_again);
}

// Pointing at a field, or at the label naming it, shows the template's tip, on every page.
TEST_F(OptionsNotebook, FieldsAndTheirLabelsShowTheirTips) {
    // The tab and name lead to the control as shown, the page and id to its entry in the template;
    // the test compares the two.
    const struct {
        const char* tab;
        const char* name;  // the text the user sees on the control or its label
        int page, id;
    } fields[] = {
        {"Transfer", "Chop receive", kPageTransfer, kChkChopReceive},
        {"Serial", "Valid CD signal", kPageSerial, kChkValidCd},
        {"Serial", "Mark", kPageSerial, radio_id(kGroupParity, 3)},
        {"Transfer", "Always discard", kPageTransfer, kChkAlwaysDiscard},
        {"Transfer", "Start taps", kPageTransfer, kChkStartTaps},
        {"Transfer", "Set priority 'time critical'", kPageTransfer, kChkTimeCritical},
        {"Capture", "Defaultname", kPageCapture, kEntLogName},
        {"Pathnames", "Capture", kPagePath, kEntLogDir},
        {"Phone Units", "Fraction", kPagePhoneUnits, radio_id(kGroupTimerMode, 2)},
    };
    start();
    with_notebook(from_menu, [&](Book& book) {
        for (const auto& f : fields) {
            SCOPED_TRACE(f.name);
            book.turn_to(QString::fromUtf8(f.tab));
            // The expected tip is read from the template and not repeated here, so rewording a tip
            // does not break the test.
            const char* tip = dialog_control(*dialog_find(f.page), f.id)->tip;
            ASSERT_NE(tip, nullptr);
            const QString want = QString::fromUtf8(tip);
            const QString name = QString::fromUtf8(f.name);
            // A label is tried first: it and the field it names must both carry the tip. Where no
            // label bears the name, it is a button with its own text, which is then the only place
            // to look.
            if (auto* l = book.find<QLabel>(name)) {
                EXPECT_EQ(l->toolTip(), want);
                ASSERT_NE(l->buddy(), nullptr);
                EXPECT_EQ(l->buddy()->toolTip(), want);
            } else {
                auto* b = book.find<QAbstractButton>(name);
                ASSERT_NE(b, nullptr) << "no control named so";
                EXPECT_EQ(b->toolTip(), want);
            }
        }
        book.dialog->reject();
    });
}

// The Browse button beside a path field opens the directory dialog where the field points; the
// directory chosen there lands in the field, relative to the data directory, and OK keeps it.
TEST_F(OptionsNotebook, BrowseFillsThePathFieldFromTheDirectoryDialog) {
    start();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string chosen = std::string(cwd) + "/incoming";
    // The directory has to exist, as a file dialog in directory mode accepts only an existing one.
    // Lying directly under the current directory, its relative name is just "incoming".
    ASSERT_EQ(::mkdir(chosen.c_str(), 0700), 0);
    QString asked_title, asked_start;
    with_notebook([] { qt_shell.actions[kCmdJumpPath].front()->trigger(); },
                  [&](Book& book) {
                      EXPECT_EQ(book.tab(), "Pathnames");
                      QLabel* label = book.find<QLabel>("Download");
                      ASSERT_NE(label, nullptr);
                      // The page has several path fields; going through the label's buddy picks
                      // the one named Download without relying on the order of the fields.
                      auto* field = qobject_cast<QLineEdit*>(label->buddy());
                      ASSERT_NE(field, nullptr);
                      // The button on the field's row, right of it.
                      QPushButton* browse = nullptr;
                      for (QPushButton* b : book.pane()->findChildren<QPushButton*>())
                          if (b->geometry().top() == field->geometry().top() &&
                              b->geometry().left() > field->geometry().right())
                              browse = b;
                      ASSERT_NE(browse, nullptr);
                      EXPECT_FALSE(browse->toolTip().isEmpty());
                      on_next_modal_dialog([&](QDialog* d) {
                          auto* files = qobject_cast<QFileDialog*>(d);
                          ASSERT_NE(files, nullptr);
                          asked_title = files->windowTitle();
                          asked_start = files->directory().absolutePath();
                          EXPECT_EQ(files->fileMode(), QFileDialog::Directory);
                          // Typed into the dialog's name field, as a user picks it.
                          auto* name = files->findChild<QLineEdit*>("fileNameEdit");
                          // The object name belongs to Qt's own dialog. A native dialog of the
                          // platform would have no such child, and the test would fail here.
                          ASSERT_NE(name, nullptr);
                          name->setText(QString::fromStdString(chosen));
                          QTest::keyClick(name, Qt::Key_Return);
                      });
                      browse->click();
                      // Read directly after click(), so the directory dialog must have run to its
                      // end inside that call. The notebook must then be the modal dialog again:
                      // the Enter that chose the directory must not have closed it as well.
                      EXPECT_EQ(field->text(), "incoming");
                      EXPECT_EQ(QApplication::activeModalWidget(), book.dialog);
                      QTest::keyClick(book.dialog, Qt::Key_Return);
                  });
    EXPECT_EQ(asked_title, "Select Download Directory");
    // Where the field points, or the data directory while that directory is not made yet.
    const QString field_dir = QString::fromUtf8(cwd) + "/DOWNLOAD";
    EXPECT_EQ(asked_start, QFileInfo(field_dir).isDir() ? field_dir : QString::fromUtf8(cwd));
    EXPECT_STREQ(settings.download_dir, "incoming");
}

// Each Options > Jump to item, chosen in the real menu, opens the notebook on the page whose tab
// bears the item's name.
TEST_F(OptionsNotebook, JumpToItemsOpenThePageOfTheirName) {
    start();
    // Goes through the program's own page table, so a page added there is tested without a change
    // here. The item's text, the tab shown and the table's name must all agree.
    for (const NotebookPage& p : notebook_pages()) {
        ASSERT_FALSE(qt_shell.actions[p.command].empty()) << p.tab;
        QAction* item = qt_shell.actions[p.command].front();
        QString name = item->text();
        name.remove(QLatin1Char('&'));
        QString shown;
        with_notebook([item] { item->trigger(); },
                      [&](Book& book) {
                          shown = book.tab();
                          book.dialog->reject();
                      });
        EXPECT_EQ(name, shown) << p.tab;
        EXPECT_EQ(shown, p.tab);
    }
}

// A wrong password is said in a box over the notebook's prompt; the page then holds no field,
// only the word why it is closed, which goes once the right password opens it.
TEST_F(OptionsNotebook, WrongPasswordIsSaidInABox) {
    // Four dialogs come in turn: the prompt, the error box, the notebook and a second prompt. Each
    // callback registers the next one before it closes its own dialog or turns the page.
    start();
    SETTINGS_SET_TEXT(settings.macro_password, "secret");
    QString said, refused;
    bool no_fields = false, opened = false, done = false;
    on_next_modal_dialog([&](QDialog* prompt) {
        QTest::keyClicks(prompt->findChild<QLineEdit*>(), "guess");
        on_next_modal_dialog([&](QDialog* box) {
            // Joins title and text so that one comparison covers both. The object name is the one
            // QMessageBox gives to its text label.
            said = box->windowTitle() + ": " + box->findChild<QLabel*>("qt_msgbox_label")->text();
            on_next_modal_dialog([&](QDialog* d) {
                Book book(d);
                EXPECT_EQ(book.tab(), "Safety");
                // Looks for buttons as well as line edits, as check boxes are among the controls
                // of this page. OK, Cancel and Help lie outside the pane and do not count.
                no_fields = book.pane()->findChildren<QLineEdit*>().isEmpty() &&
                            book.pane()->findChildren<QAbstractButton*>().isEmpty();
                if (auto* l = book.pane()->findChild<QLabel*>()) {
                    refused = l->text();
                    EXPECT_TRUE(l->isVisible());
                    // The text wraps, so the height it needs depends on the label's width; a label
                    // too low for its lines would cut off the last of them.
                    EXPECT_LE(l->heightForWidth(l->width()), l->height()) << "shown whole";
                    EXPECT_TRUE(book.pane()->rect().contains(l->geometry()));
                }
                book.turn_to("Serial");
                on_next_modal_dialog([&](QDialog* again) {
                    QTest::keyClicks(again->findChild<QLineEdit*>(), "secret");
                    again->accept();
                });
                book.turn_to("Safety");
                // The page may be filled only after the prompt has closed, so the first check box
                // is awaited as the sign that it has opened.
                EXPECT_TRUE(wait_until([&] { return book.pane()->findChild<QCheckBox*>(); }));
                // findChild() also finds hidden widgets, so the notice must really be gone from
                // the page; hiding it would not pass.
                opened = book.pane()->findChild<QLabel*>("refused") == nullptr;
                d->reject();
                done = true;
            });
            box->accept();
        });
        prompt->accept();
    });
    qt_shell.actions[kCmdJumpSafety].front()->trigger();
    ASSERT_TRUE(wait_until([&] { return done && !QApplication::activeModalWidget(); }));
    // The results are gathered in variables and checked here, after all the dialogs have closed,
    // so a wrong value cannot cut a callback short and leave a dialog standing.
    EXPECT_EQ(said, "Error: Wrong password");
    EXPECT_TRUE(no_fields);
    EXPECT_EQ(refused,
              "This page needs the macro password. Turn to another page and back to "
              "enter it.");
    EXPECT_TRUE(opened);
}

}  // namespace
