// Program starts in a terminal window (the editor and the shell): which terminal program is
// chosen, the options each is given, and the report when none can be found. The terminals are
// small scripts the test writes into a PATH of its own; each records the arguments it got.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/program.h"
#include "platform/ui_script.h"
#include "settings/settings.h"
#include "shell/dispatch.h"
#include "tests/support/core_reset.h"
#include "tests/support/tempdir.h"

namespace {

// The environment a start looks at, put back after every test.
constexpr const char* kVariables[] = {"PATH", "DISPLAY", "WAYLAND_DISPLAY", "QNT_TERMINAL",
                                      "TERMINAL"};

// Gives each test a clean environment in which only the fake terminals can be found. SetUp saves
// and clears the variables a start looks at, then points PATH at a private bin directory, so
// terminals installed on the machine cannot be picked. A test installs scripts, starts a program
// and compares the arguments the chosen script wrote to the argv file.
class ProgramStart : public ::testing::Test {
   protected:
    void SetUp() override {
        core_reset();
        for (const char* name : kVariables) {
            const char* value = std::getenv(name);
            // The value is copied before unsetenv, which may invalidate the pointer from getenv.
            // An unset variable is kept as nullopt, distinct from an empty one. Entries are pushed
            // in the order of kVariables, so TearDown can match them by index.
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
        mkdir(dir_.file("bin").c_str(), 0755);
        setenv("PATH", dir_.file("bin").c_str(), 1);
        setenv("DISPLAY", ":99", 1);  // never opened: the fake terminals draw nothing
    }
    void TearDown() override {
        for (size_t i = 0; i < saved_.size(); i++) {
            if (saved_[i])
                setenv(kVariables[i], saved_[i]->c_str(), 1);
            else
                unsetenv(kVariables[i]);
        }
    }

    // A terminal program that writes its own path and its arguments, one per line.
    void fake_terminal(const std::string& name) {
        const std::string path = dir_.file("bin/" + name);
        // The interpreter has an absolute path because PATH holds nothing but the fake bin
        // directory. Each argument gets its own line, so "my file" stays one entry and a wrongly
        // split argument would show up as two. The output path stands in single quotes, so it must
        // not contain one.
        write_file(path, "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                             dir_.file("argv") + "'\n");
        // Without the execute bit the script could not be started as a program.
        chmod(path.c_str(), 0755);
    }
    // The first element is the path the script was started by, the rest its arguments in order. An
    // argument containing a newline would be split in two.
    std::vector<std::string> recorded() {
        std::vector<std::string> words;
        std::istringstream in(read_file(dir_.file("argv")));
        for (std::string w; std::getline(in, w);) words.push_back(w);
        return words;
    }
    std::string bin(const std::string& name) { return dir_.file("bin/" + name); }

    TempDir dir_;
    std::vector<std::optional<std::string>> saved_;
};

TEST_F(ProgramStart, TheFirstTerminalFoundRunsTheCommandInItsOwnForm) {
    struct Case {
        const char* why;
        const char* qnt_terminal;  // nullptr: unset
        const char* terminal;
        // The terminal expected to win has to be listed first, since the check below takes the
        // front element as the wanted path.
        std::vector<std::string> installed;
        std::vector<std::string> argv;  // after the terminal's own path
    };
    const Case cases[] = {
        {"QNT_TERMINAL comes first, with its own words; an unknown program takes -T and -e",
         "myterm --big",
         "xterm",
         {"myterm", "xterm", "x-terminal-emulator"},
         {"--big", "-T", "Editor", "-e", "vi", "-R", "my file"}},
        {"a QNT_TERMINAL that is not installed gives way to TERMINAL",
         "gone",
         "kitty",
         {"kitty", "xterm"},
         {"-T", "Editor", "vi", "-R", "my file"}},
        {"without either, x-terminal-emulator before the others",
         nullptr,
         nullptr,
         {"x-terminal-emulator", "xterm", "gnome-terminal"},
         {"-T", "Editor", "-e", "vi", "-R", "my file"}},
        {"gnome-terminal is waited for and takes the command after --",
         nullptr,
         nullptr,
         {"gnome-terminal", "xterm"},
         {"--wait", "--title", "Editor", "--", "vi", "-R", "my file"}},
        {"xfce4-terminal keeps its own process and runs the rest of the line with -x",
         nullptr,
         "",
         {"xfce4-terminal"},
         {"--disable-server", "-T", "Editor", "-x", "vi", "-R", "my file"}},
        {"konsole is given no title", nullptr, nullptr, {"konsole"}, {"-e", "vi", "-R", "my file"}},
        {"xterm, the last resort",
         nullptr,
         nullptr,
         {"xterm"},
         {"-T", "Editor", "-e", "vi", "-R", "my file"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Every name used by any case is removed, so a terminal left from an earlier case cannot
        // win. The old argv file goes too, or a start that ran nothing could pass on a stale
        // record.
        for (const char* name : {"myterm", "xterm", "x-terminal-emulator", "kitty",
                                 "gnome-terminal", "xfce4-terminal", "konsole"})
            unlink(bin(name).c_str());
        unlink(dir_.file("argv").c_str());
        for (const std::string& name : c.installed) fake_terminal(name);
        if (c.qnt_terminal)
            setenv("QNT_TERMINAL", c.qnt_terminal, 1);
        else
            unsetenv("QNT_TERMINAL");
        // The xfce4-terminal case sets TERMINAL to an empty string instead of unsetting it; the
        // search must go on as if it were absent.
        if (c.terminal)
            setenv("TERMINAL", c.terminal, 1);
        else
            unsetenv("TERMINAL");
        ui_script_reset();

        // The command text is split into the words vi and -R, while the file name is passed whole
        // despite its blank. The record is read straight after this call, so the terminal must
        // have finished by the time it returns.
        ASSERT_EQ(start_program_in_terminal("vi -R", "my file", "Editor", true), 1);
        const std::vector<std::string> got = recorded();
        // Stops here when nothing was recorded, so a script that never ran is told apart from one
        // given the wrong arguments.
        ASSERT_FALSE(got.empty());
        std::vector<std::string> want = {bin(c.installed.front())};
        want.insert(want.end(), c.argv.begin(), c.argv.end());
        EXPECT_EQ(got, want);
        EXPECT_TRUE(ui_script_events().empty()) << "nothing to report";
    }
}

TEST_F(ProgramStart, NothingToStartIsReportedWithTheProgramsName) {
    // The commands take their program from these settings: 8050 uses the editor and 8093 the
    // shell. The message quotes the whole setting, so the shell's report reads "bash -l" and not
    // just "bash".
    SETTINGS_SET_TEXT(settings.editor, "vi");
    SETTINGS_SET_TEXT(settings.shell, "bash -l");
    struct Case {
        const char* why;
        const char* path;
        const char* display;  // nullptr: no display
        int command;
        const char* box;
    };
    const Case cases[] = {
        {"Edit File with an empty PATH: no terminal at all", "", ":99", 8050,
         "can't start vi: no terminal program found (set QNT_TERMINAL)"},
        {"the shell item, likewise", "", ":99", 8093,
         "can't start bash -l: no terminal program found (set QNT_TERMINAL)"},
        {"no display: the program itself is started, and it is not there", "", nullptr, 8050,
         "can't start vi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        setenv("PATH", c.path, 1);
        // SetUp has already cleared WAYLAND_DISPLAY, so unsetting DISPLAY leaves no display of
        // either kind. The start then skips the terminal search, and the report lacks the hint
        // about QNT_TERMINAL.
        if (c.display)
            setenv("DISPLAY", c.display, 1);
        else
            unsetenv("DISPLAY");
        // Drops the box of the previous case; the comparison below expects exactly one.
        ui_script_reset();
        do_command(c.command);
        EXPECT_EQ(ui_script_texts("box"), std::vector<std::string>{c.box});
    }
}

}  // namespace
