// Plug-ins in the real program on the offscreen platform: the "Plug In DLLs" dialog's buttons
// over real test libraries, and PIPTEXT's progress window with its Cancel button.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "extensions/plugins.h"
#include "platform/qt/qt_app.h"
#include "platform/qt/qt_shell.h"
#include "resources/dialog1.h"
#include "tests/qt/qt_test_app.h"
#include "tests/support/pty.h"
#include "tests/support/tempdir.h"

namespace {

// The build tree: this program lives in its platform/qt folder.
std::string build_dir() {
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = 0;
    std::string dir(exe);
    for (int up = 0; up < 3; up++) dir = dir.substr(0, dir.rfind('/'));
    return dir;
}

// A built library (a test plug-in, or PIPTEXT from beside qnt) copied into dir as name.so.
void install(const std::string& dir, const std::string& built, const std::string& name) {
    const std::string from = built == "PIPTEXT" ? build_dir() + "/PIPTEXT.so"
                                                : build_dir() + "/tests/plugins/" + built + ".so";
    const std::string bytes = read_file(from);
    ASSERT_FALSE(bytes.empty()) << from;
    const std::string to = dir + "/" + name + ".so";
    write_file(to, bytes);
    ASSERT_EQ(chmod(to.c_str(), 0755), 0);
}

// The texts of a dialog's buttons, mnemonic markers kept, with "(off)" after a disabled one.
std::vector<std::string> buttons_of(QDialog* d) {
    std::vector<std::string> out;
    for (QPushButton* b : d->findChildren<QPushButton*>())
        out.push_back(b->text().toStdString() + (b->isEnabled() ? "" : "(off)"));
    return out;
}

class PluginWindow : public ::testing::Test {
   protected:
    static void SetUpTestSuite() { application(); }
    void SetUp() override { home_ = fresh_home(); }
    void TearDown() override {
        app_shutdown();
        core_reset();
        unsetenv("QNT_HOME");
        home_.reset();
    }
    void start() {
        ASSERT_TRUE(line_.open());
        std::string prog = "qnt", dev = line_.slave_path;
        char* argv[] = {prog.data(), dev.data(), nullptr};
        ASSERT_EQ(app_startup(2, argv), -1);
        ASSERT_TRUE(qt_shell.frame);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(qt_shell.frame));
    }

    std::unique_ptr<TempDir> home_;
    Pty line_;
};

TEST_F(PluginWindow, PlugsDialogShowsItsButtonLabels) {
    install(home_->path(), "PIPX1", "PIPX1");  // "B", every button
    install(home_->path(), "PIPX2", "PIPX2");  // "A", Setup only
    start();
    ASSERT_EQ(pip_count(), 2);
    std::vector<std::string> rows, buttons;
    on_next_modal_dialog([&](QDialog* d) {
        if (auto* list = d->findChild<QListWidget*>())
            for (int i = 0; i < list->count(); i++)
                rows.push_back(list->item(i)->text().toStdString());
        buttons = buttons_of(d);
        d->reject();
    });
    ASSERT_FALSE(qt_shell.actions[kCmdPlugs].empty());
    qt_shell.actions[kCmdPlugs].front()->trigger();
    ASSERT_TRUE(wait_until([&] { return !buttons.empty() && !QApplication::activeModalWidget(); }));
    EXPECT_EQ(rows, (std::vector<std::string>{"A", "B"}));
    // A is selected first: it offers Setup alone.
    EXPECT_EQ(buttons,
              (std::vector<std::string>{"&Setup", "&Upload(off)", "&Download(off)", "Cancel"}));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
