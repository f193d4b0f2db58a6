// The phone book in the real program on the offscreen platform: the Qt dialog's sorted list of
// several selections, its rows' slots, a book switch and a double click that dials; then whole
// calls over the modem simulator behind its RFC 2217 server, whose carrier rises and falls with
// the call: a quick-access item dialed, logged with headings and one calling-log line, and a
// queue of three that the QUEDIAL script reads from DIALQUE and dials in turn.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/lockfile.h"
#include "platform/profile.h"
#include "resources/dialog1.h"
#include "settings/phonebook.h"
#include "settings/settings.h"
#include "tests/qt/qt_test_app.h"
#include "tests/support/core_reset.h"
#include "tests/support/modemsim_proc.h"
#include "tests/support/phonebook_file.h"
#include "tests/support/pty.h"
#include "tests/support/tempdir.h"
#include "window/qt_app.h"
#include "window/qt_shell.h"

namespace {

PhoneEntry entry(const char* name, int book, const char* number, int quick = 0) {
    PhoneEntry e{};
    e.book = book;
    std::strcpy(e.name, name);
    std::strcpy(e.value, number);
    e.type = kPhoneDial;
    e.quick_access = quick;
    return e;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// "name@slot" per row in the order shown, "*" after a selected one.
std::vector<std::string> rows_of(QListWidget* list) {
    std::vector<std::string> rows;
    for (int i = 0; i < list->count(); i++) {
        QListWidgetItem* item = list->item(i);
        rows.push_back(item->text().toStdString() + "@" +
                       std::to_string(item->data(Qt::UserRole).toInt()) +
                       (item->isSelected() ? "*" : ""));
    }
    return rows;
}

QPushButton* button(QDialog* d, const QString& text) {
    for (QPushButton* b : d->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

void click_row(QListWidget* list, int row, Qt::KeyboardModifiers keys = Qt::NoModifier) {
    const QPoint at = list->visualItemRect(list->item(row)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, keys, at);
}

// The simulator beside the tests, found before a test enters its own directory.
std::string g_modemsim;

std::string start_modemsim(ChildProcess* sim, const std::vector<std::string>& args) {
    std::vector<std::string> argv{g_modemsim};
    argv.insert(argv.end(), args.begin(), args.end());
    return sim->start(argv) ? sim->first_line() : "";
}

class PhonebookWindow : public ::testing::Test {
   protected:
    static void SetUpTestSuite() {
        application();
        char path[PATH_MAX];
        g_modemsim = realpath(modemsim_path().c_str(), path) ? path : modemsim_path();
    }

    void SetUp() override { home_ = fresh_home(); }

    void TearDown() override {
        app_shutdown();
        core_reset();
        unsetenv("QNT_HOME");
        home_.reset();
    }

    void start(const std::string& device) {
        std::string prog = "qnt", dev = device;
        char* argv[] = {prog.data(), dev.data(), nullptr};
        ASSERT_EQ(app_startup(2, argv), -1);
        ASSERT_TRUE(qt_shell.frame);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(qt_shell.frame));
        QTest::qWait(50);
    }

    // Opens the phone-book dialog from the menu and works in it with act, which ends it.
    void with_phonebook(const std::function<void(QDialog*, QListWidget*)>& act) {
        bool done = false;
        on_next_modal_dialog([&](QDialog* d) {
            auto* list = d->findChild<QListWidget*>();
            if (list) act(d, list);
            close_if_open(d);
            done = true;
        });
        ASSERT_FALSE(qt_shell.actions[kCmdPhonebook].empty());
        QAction* item = qt_shell.actions[kCmdPhonebook].front();
        ASSERT_TRUE(item->isEnabled()) << "no state disables the phone book";
        item->trigger();
        ASSERT_TRUE(wait_until([&] { return done && !QApplication::activeModalWidget(); }));
    }

    // A failed assertion leaves act early: the dialog must not stay open.
    static void close_if_open(QDialog* d) {
        if (!d->isVisible()) return;
        ADD_FAILURE() << "the phone-book dialog is still open";
        d->reject();
    }

    std::string file(const std::string& name) const { return home_->file(name); }

    std::unique_ptr<TempDir> home_;
};

TEST_F(PhonebookWindow, ListsOneBookSortedSelectsSeveralSwitchesBooksAndDialsOnDoubleClick) {
    Pty line;
    ASSERT_TRUE(line.open());
    ASSERT_TRUE(write_phonebook({entry("Zulu", 0, "222"), entry("Mike", 1, "333"),
                                 entry("Alpha", 0, "111"), entry("Kilo", 1, "444")}));
    start(line.slave_path);
    pty_drain(line.master, 200);  // the modem initialisation
    with_phonebook([&](QDialog* d, QListWidget* list) {
        EXPECT_EQ(d->windowTitle(), "Phonebook (default)");
        EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
        // Slots follow the sorted file: Alpha 0, Kilo 1, Mike 2, Zulu 3.
        EXPECT_EQ(rows_of(list), (std::vector<std::string>{"Alpha@0", "Zulu@3"}));
        click_row(list, 0);
        click_row(list, 1, Qt::ControlModifier);
        EXPECT_EQ(rows_of(list), (std::vector<std::string>{"Alpha@0*", "Zulu@3*"}));

        QPushButton* book1 = button(d, "Book#&1");
        ASSERT_NE(book1, nullptr);
        book1->click();
        EXPECT_EQ(d->windowTitle(), "Phonebook (1st alternate)");
        EXPECT_EQ(rows_of(list), (std::vector<std::string>{"Kilo@1", "Mike@2"}));
        button(d, "Default")->click();
        EXPECT_EQ(rows_of(list), (std::vector<std::string>{"Alpha@0", "Zulu@3"}));

        const QPoint at = list->visualItemRect(list->item(1)).center();
        // A double click is a click and then the second press.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        EXPECT_FALSE(d->isVisible()) << "a double click dials and ends the dialog";
    });
    const std::string sent = pty_drain(line.master, 500);
    EXPECT_NE(sent.find("222"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("111"), std::string::npos) << sent;
}

TEST_F(PhonebookWindow, EditOpensTheEditorInFrontAndTheRowFollowsTheNewName) {
    Pty line;
    ASSERT_TRUE(line.open());
    ASSERT_TRUE(write_phonebook({entry("Alpha", 0, "111"), entry("Bravo", 0, "222")}));
    start(line.slave_path);
    with_phonebook([&](QDialog* d, QListWidget* list) {
        // Every button shows its text whole at the font in use.
        for (QPushButton* b : d->findChildren<QPushButton*>()) {
            const QFontMetrics fm(b->font());
            const QString text = b->text().remove(QLatin1Char('&'));
            EXPECT_LE(fm.horizontalAdvance(text) + 2 * fm.averageCharWidth(), b->width())
                << text.toStdString();
        }
        click_row(list, 0);
        QWidget* parent = nullptr;
        on_next_modal_dialog([&](QDialog* editor) {
            parent = editor->parentWidget();
            auto* name = editor->findChild<QLineEdit*>();
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(name->text(), "Alpha");
            name->setText("Zulu");
            button(editor, "OK")->click();
        });
        button(d, "&Edit")->click();
        EXPECT_EQ(parent, d) << "the editor belongs to the phone-book dialog";
        EXPECT_EQ(rows_of(list), (std::vector<std::string>{"Bravo@1", "Zulu@0*"}));
        button(d, "OK")->click();
    });
    ASSERT_EQ(2, load_phonebook());
    EXPECT_STREQ(phone_entries[1].name, "Zulu");
}

TEST_F(PhonebookWindow, EscThrowsTheChangesAwayTheCloseButtonKeepsThem) {
    Pty line;
    ASSERT_TRUE(line.open());
    ASSERT_TRUE(write_phonebook({entry("Alpha", 0, "111"), entry("Bravo", 0, "222")}));
    const std::string before = read_file(file("PHONEBK"));
    start(line.slave_path);
    for (const bool keep : {false, true}) {
        with_phonebook([&](QDialog* d, QListWidget* list) {
            click_row(list, 0);
            button(d, "De&lete")->click();
            EXPECT_EQ(rows_of(list), std::vector<std::string>{"Bravo@1"});
            if (keep)
                d->close();
            else
                QTest::keyClick(d, Qt::Key_Escape);
        });
        if (!keep) {
            EXPECT_EQ(read_file(file("PHONEBK")), before) << "Esc is Cancel";
        }
    }
    ASSERT_EQ(1, load_phonebook()) << "the close button is OK";
    EXPECT_STREQ(phone_entries[0].name, "Bravo");
}

// The far side answers, greets and hangs up after a while; its end drops the carrier. It greets
// once the program has stopped draining the modem's answers after dialing.
std::string answering(const std::string& number) {
    return number + "=exec:sleep 2; printf 'Hello from " + number + "\\r\\n'; sleep 1";
}

// A modem that takes its time to connect, as real ones do.
const std::vector<std::string> kModem = {"--rfc2217", "0", "--dial-delay", "1500", "--suffix", ""};

// Every call's line; the program end may log a call still up, so it is read after it.
const std::regex kCallLine(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d  (\d+) {15}( +\S+){2})");

TEST_F(PhonebookWindow, AQuickAccessCallIsLoggedWithHeadingsAndOneCallingLogLine) {
    ChildProcess sim;
    std::vector<std::string> args = kModem;
    args.insert(args.end(), {"--dir", answering("555")});
    const std::string device = start_modemsim(&sim, args);
    ASSERT_EQ(device.rfind("rfc2217://127.0.0.1:", 0), 0u) << "modemsim said: " << device;
    ASSERT_EQ(mkdir(file("LOG").c_str(), 0755), 0);
    PhoneEntry box = entry("Box", 0, "555", 1);
    std::strcpy(box.logfile_name, "BOX.LOG");
    ASSERT_TRUE(write_phonebook({box, entry("Other", 0, "777")}));
    start(device);
    ASSERT_EQ(qt_shell.actions[kCmdQuickFirst].size(), 1u);
    EXPECT_EQ(qt_shell.actions[kCmdQuickFirst].front()->text(), "Call Box");
    EXPECT_TRUE(qt_shell.actions[kCmdQuickFirst + 1].empty()) << "Other has no quick access";

    qt_shell.actions[kCmdQuickFirst].front()->trigger();
    ASSERT_TRUE(wait_until([&] { return !read_file(file("CALLING.LOG")).empty(); }, 60000))
        << "no call was logged";
    app_shutdown();

    const std::vector<std::string> calls = lines_of(read_file(file("CALLING.LOG")));
    ASSERT_EQ(calls.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(calls[0], m, kCallLine)) << calls[0];
    EXPECT_EQ(m[1], "555");
    const std::string log = read_file(file("LOG/BOX.LOG"));
    const size_t connect = log.find("*** CONNECT TO 555\r\n");
    const size_t hello = log.find("Hello from 555");
    const size_t disconnect = log.find("*** DISCONNECT\r\n");
    ASSERT_NE(connect, std::string::npos) << log;
    ASSERT_NE(hello, std::string::npos) << log;
    ASSERT_NE(disconnect, std::string::npos) << log;
    EXPECT_LT(connect, hello);
    EXPECT_LT(hello, disconnect);
}

// Reads DIALQUE line by line and dials each number, waiting for each call to end.
constexpr char kQueueScript[] =
    "timeout 60\n"
    "openfile DIALQUE r\n"
    ":next\n"
    "getfile\n"
    "seta line \"%lastline%\"\n"
    "compa \"%line%\" with \"##EOF##\"\n"
    "ifequ goto done\n"
    "seta tel \"%line%\" \"|TEL=\"\n"
    "dial %tel%\n"
    "wait \"NO CARRIER\"\n"
    "ifbrk goto done\n"
    "goto next\n"
    ":done\n"
    "closefile\n";

TEST_F(PhonebookWindow, AQueueOfThreeIsDialedInTurnByTheQueueScript) {
    ChildProcess sim;
    std::vector<std::string> args = kModem;
    for (const char* number : {"601", "602", "603"})
        args.insert(args.end(), {"--dir", answering(number)});
    const std::string device = start_modemsim(&sim, args);
    ASSERT_EQ(device.rfind("rfc2217://127.0.0.1:", 0), 0u) << "modemsim said: " << device;
    ASSERT_EQ(mkdir(file("SCRIPT").c_str(), 0755), 0);
    write_file(file("SCRIPT/QUEDIAL"), kQueueScript);
    ASSERT_TRUE(write_phonebook(
        {entry("One", 0, "601"), entry("Two", 0, "603"), entry("Three", 0, "602")}));
    start(device);
    with_phonebook([&](QDialog*, QListWidget* list) {
        list->setFocus();
        list->selectAll();
        QTest::keyClick(list, Qt::Key_Return);  // Enter on the list is Dial
    });
    // In list order, that is by name.
    EXPECT_EQ(lines_of(read_file(file("DIALQUE"))),
              (std::vector<std::string>{"BOX=One|LOG=|ZONE=a|TEL=601|PARM=|OPTS=|\r",
                                        "BOX=Three|LOG=|ZONE=a|TEL=602|PARM=|OPTS=|\r",
                                        "BOX=Two|LOG=|ZONE=a|TEL=603|PARM=|OPTS=|\r"}));
    ASSERT_TRUE(
        wait_until([&] { return lines_of(read_file(file("CALLING.LOG"))).size() >= 3; }, 120000))
        << "calls logged:\n"
        << read_file(file("CALLING.LOG"));
    app_shutdown();
    std::vector<std::string> numbers;
    for (const std::string& call : lines_of(read_file(file("CALLING.LOG")))) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(call, m, kCallLine)) << call;
        numbers.push_back(m.size() > 1 ? m[1].str() : call);
    }
    EXPECT_EQ(numbers, (std::vector<std::string>{"601", "602", "603"}));
}

}  // namespace
