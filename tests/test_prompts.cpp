// Prompts and messages over the scripted UI service: string ring, info-line durations and the
// inactive-frame rule, the request dialogs, the file dialog's start path, the password check.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "platform/prompts.h"
#include "platform/ui_script.h"
#include "resources/strings.h"
#include "settings/settings.h"
#include "shell/password.h"
#include "tests/support/core_reset.h"
#include "tests/support/tempdir.h"

namespace {

// The tests queue an answer with ui_script_answer, call a prompt, and then look at the events the
// scripted UI recorded. An answer serves one prompt, and a prompt with none queued behaves as if
// it was cancelled. Settings are zeroed before each test, which among other things leaves the
// macro password empty.
class Prompts : public ::testing::Test {
   protected:
    void SetUp() override {
        core_reset();
        std::memset(&settings, 0, sizeof settings);
    }
};

TEST_F(Prompts, StringRingKeepsSixteenTexts) {
    const char* first = load_string(kStrError);
    for (int i = 0; i < 15; i++) load_string(kStrInformation);
    EXPECT_STREQ(first, "Error");
    load_string(kStrYes);  // the seventeenth reuses the first buffer
    EXPECT_STREQ(first, "Yes");
    EXPECT_STREQ(load_string(1), "");  // unknown ids load as empty texts
}

TEST_F(Prompts, InfoLineDurations) {
    struct Case {
        int code, ms;
    } cases[] = {{0x50, 5000}, {0x30, 3000}, {0, 2500}, {0x25, 2500}, {0x13, 1300}};
    for (const auto& c : cases) EXPECT_EQ(info_line_ms(c.code), c.ms) << c.code;

    info_line("shown", 0x30);
    ui_script_set_app_active(false);
    info_line("dropped while another application is active");
    ASSERT_EQ(ui_script_texts("info"), std::vector<std::string>{"shown"});
    EXPECT_EQ(ui_script_events().back().ms, 3000);
}

TEST_F(Prompts, FailureNoticesWaitWhileAnotherApplicationIsActive) {
    info_line_failure("at once while the program is active");
    ui_script_set_app_active(false);
    info_line_failure("A", 0x30);
    info_line("an ordinary info line is dropped");
    info_line_failure("B");
    info_line_failure("A");  // a repeat is kept once, as the newest
    info_line_failure("C", 0xA0);
    info_line_failure("D");
    info_line_failure("E");  // a fifth: the oldest, B, goes
    EXPECT_EQ(ui_script_texts("info"),
              std::vector<std::string>{"at once while the program is active"});

    ui_script_set_app_active(true);
    ui_script_set_app_active(true);  // nothing kept any more: nothing shown twice
    EXPECT_EQ(ui_script_texts("info"),
              (std::vector<std::string>{"at once while the program is active", "A\nC\nD\nE"}));
    EXPECT_EQ(ui_script_events().back().ms, 10000) << "the longest duration of those kept";
}

TEST_F(Prompts, BoxesCarryTheirTitles) {
    error_box("bad");
    info_box("good");
    const auto& ev = ui_script_events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].title, "Error");
    EXPECT_EQ(ev[1].title, "Information");
}

TEST_F(Prompts, AskButtonsMapsCommandsToLabels) {
    // The answer is the id of the pressed button; 20191 is the second, so the second label is
    // returned.
    ui_script_answer(20191);
    EXPECT_STREQ(ask_buttons("pick", "A", "B", nullptr), "B");
    const UiDialog& shown = ui_script_events().back().dialog;
    EXPECT_EQ(shown.template_id, 20036);
    EXPECT_FALSE(shown.find(20192)->visible);  // a missing label hides its button

    ui_script_answer(20190);
    EXPECT_TRUE(ask_yes_no("sure?"));
    EXPECT_FALSE(ask_yes_no("sure?"));  // unanswered: closed with Esc
}

TEST_F(Prompts, AskTextOkCancelAndLimit) {
    char buf[160] = "old";
    // The 200 characters exceed the 160-byte buffer, so 159 are kept and the last byte holds the
    // terminator.
    ui_script_answer(kDidOk, {{20331, std::string(200, 'x')}});
    ASSERT_EQ(ask_text("Number", buf, false), buf);
    EXPECT_EQ(std::strlen(buf), 159u);
    EXPECT_EQ(ui_script_events().back().dialog.template_id, 20040);

    std::strcpy(buf, "keep?");
    ui_script_answer(kDidCancel);
    EXPECT_EQ(ask_text("Number", buf, true), nullptr);
    EXPECT_STREQ(buf, "");  // so the next prompt starts empty
    EXPECT_EQ(ui_script_events().back().dialog.template_id, 20039);
}

TEST_F(Prompts, PasswordCheck) {
    EXPECT_TRUE(ask_password());  // empty password asks nothing
    EXPECT_TRUE(ui_script_events().empty());

    std::strcpy(settings.macro_password, "secret");
    ui_script_answer(kDidOk, {{20331, "secret"}});
    EXPECT_TRUE(ask_password());
    ui_script_answer(kDidOk, {{20331, "secrets"}});
    EXPECT_FALSE(ask_password());
    // Said in a box, where the user looks after the prompt closed.
    EXPECT_EQ(ui_script_texts("box"), std::vector<std::string>{"Wrong password"});
    EXPECT_EQ(ui_script_events().back().title, "Error");
    EXPECT_FALSE(ask_password());  // cancelled
}

TEST_F(Prompts, SelectFileStartsInDirectoryWithPattern) {
    TempDir dir;
    mkdir("OPTIONS", 0755);
    ui_script_answer_file(dir.file("OPTIONS/host"));
    EXPECT_STREQ(select_file("Load Options", "OPTIONS"), dir.file("OPTIONS/host").c_str());
    const UiEvent& ev = ui_script_events().back();
    EXPECT_EQ(ev.title, "Load Options");
    EXPECT_EQ(ev.text, dir.file("OPTIONS") + "/*");

    EXPECT_EQ(select_file("Load Options", "/abs/name"), nullptr);  // cancelled
    EXPECT_EQ(ui_script_events().back().text, "/abs/name");
}

// The directory dialog starts in the directory itself (no pattern), a relative one taken in the
// current directory, and gives back the chosen directory's path.
TEST_F(Prompts, SelectDirectoryStartsInTheDirectory) {
    TempDir dir;
    mkdir("DOWNLOAD", 0755);
    ui_script_answer_file(dir.file("DOWNLOAD/boards"));
    EXPECT_STREQ(select_directory("Select Download Directory", "DOWNLOAD"),
                 dir.file("DOWNLOAD/boards").c_str());
    const UiEvent& ev = ui_script_events().back();
    EXPECT_EQ(ev.kind, "directory");
    EXPECT_EQ(ev.title, "Select Download Directory");
    EXPECT_EQ(ev.text, dir.file("DOWNLOAD"));
    EXPECT_EQ(select_directory("Select Download Directory", "/srv/in"), nullptr);  // cancelled
    EXPECT_EQ(ui_script_events().back().text, "/srv/in");
}

TEST_F(Prompts, BeepPatterns) {
    beep_error();
    beep_busy(0);  // sounds at least once
    // The tones are listed in call order: 550 from beep_error, then a single 1100 from beep_busy,
    // even with a count of 0.
    EXPECT_EQ(ui_script_texts("tone"), (std::vector<std::string>{"550", "1100"}));
}

}  // namespace
