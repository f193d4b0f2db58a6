// The command line read into its record: every option's good and bad values as tables, the
// GNU rules of order, abbreviations and "--", the file checks on real files, the values put
// over the loaded options, and --help and the manual page naming every option.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "settings/options.h"
#include "settings/settings.h"
#include "shell/cmdline.h"
#include "tests/support/core_reset.h"
#include "tests/support/tempdir.h"

namespace {

// Runs the parser on words as the shell would hand them over. The program name goes in first
// because a command line's own words start at index 1, so an empty list still gives a count of 1.
// The array only points into words, which therefore has to outlive the call.
CmdLine parse(const std::vector<std::string>& words) {
    std::vector<const char*> argv{"qnt"};
    for (const std::string& w : words) argv.push_back(w.c_str());
    return cmdline_parse(static_cast<int>(argv.size()), argv.data());
}

TEST(CmdLine, GoodCommandLinesGiveTheirValues) {
    struct Row {
        std::vector<std::string> words;
        const char* want;  // the record in short, see show()
        const char* why;
    };
    // Writes the record in a fixed order, whatever order the words came in: "/dev/ttyUSB0
    // --speed=300" gives "speed=300 dev=/dev/ttyUSB0 ". Each part ends in a blank, so the wanted
    // strings must too. A field appears only when it was given, which lets one comparison also
    // catch a value that was set without being asked for.
    auto show = [](const CmdLine& c) {
        std::string s;
        if (c.has_speed) s += "speed=" + std::to_string(c.speed) + " ";
        if (c.has_line)
            s += "line=" + std::to_string(c.data_bits) + "NOEMS"[c.parity] +
                 std::to_string(c.stop_bits) + " ";
        // The flag has to decide here, not the number: "--flow none" is a given value of 0 and
        // must show as "flow=0 ", while no --flow at all shows nothing.
        if (c.has_flow) s += "flow=" + std::to_string(c.flow) + " ";
        if (c.has_emulation) s += "emu=" + std::to_string(c.emulation) + " ";
        if (c.no_init) s += "no-init ";
        if (!c.log_file.empty()) s += "log=" + c.log_file + " ";
        if (!c.script_file.empty()) s += "script=" + c.script_file + " ";
        if (!c.options_file.empty()) s += "options=" + c.options_file + " ";
        for (const std::string& d : c.devices) s += "dev=" + d + " ";
        return s;
    };
    // The rate 4294967295 is 2^32 - 1, so the record's speed needs all 32 bits without a sign. The
    // first value refused, one higher, is in the table of bad command lines.
    const Row rows[] = {
        {{}, "", "nothing given: everything from the options file and QNTDEVICE"},
        {{"/dev/ttyUSB0"}, "dev=/dev/ttyUSB0 ", "the device alone, as before"},
        {{"--speed", "115200", "/dev/ttyUSB0"}, "speed=115200 dev=/dev/ttyUSB0 ", "a speed"},
        {{"/dev/ttyUSB0", "--speed=300"},
         "speed=300 dev=/dev/ttyUSB0 ",
         "options after the device, a value after ="},
        {{"--speed", "4000000"}, "speed=4000000 ", "the highest standard rate"},
        {{"--speed", "12000000"}, "speed=12000000 ", "a custom rate above the standard ones"},
        {{"--speed", "4294967295"}, "speed=4294967295 ", "the largest 32-bit rate"},
        {{"--speed", "1"}, "speed=1 ", "the lowest rate"},
        {{"--line", "8N1"}, "line=8N1 ", "the usual framing"},
        {{"--line", "7e2"}, "line=7E2 ", "parity in either case"},
        {{"--line", "5M1"}, "line=5M1 ", "five data bits, mark parity"},
        {{"--line", "6S2"}, "line=6S2 ", "space parity"},
        {{"--line", "8o1"}, "line=8O1 ", "odd parity"},
        {{"--flow", "none"}, "flow=0 ", "no flow control"},
        {{"--flow", "rtscts"}, "flow=1 ", "hardware flow control"},
        {{"--flow", "XonXoff"}, "flow=2 ", "software flow control, any case"},
        {{"--emulation", "ansi"}, "emu=1 ", "ANSI"},
        {{"--emulation", "VT100"}, "emu=2 ", "VT100 in capitals"},
        {{"--emulation", "tty"}, "emu=3 ", "TTY"},
        {{"--emulation", "xterm"}, "emu=4 ", "XTERM, a row like the others"},
        {{"--no-init"}, "no-init ", "no modem initialisation"},
        {{"--log", "x.log", "--script", "s", "--options", "o"},
         "log=x.log script=s options=o ",
         "the three files, as given until checked"},
        {{"--spe", "2400"}, "speed=2400 ", "a unique beginning stands for the option"},
        {{"--speed", "9600", "--speed", "19200"}, "speed=19200 ", "the last of two wins"},
        {{"--", "--speed"}, "dev=--speed ", "after -- everything is a device"},
        {{"a", "b"}, "dev=a dev=b ", "two devices: set_defaults then takes QNTDEVICE"},
    };
    for (const Row& r : rows) {
        const CmdLine c = parse(r.words);
        // The parser's error text goes into the message, so a good line that is refused tells its
        // reason. The checks do not stop the loop, and the remaining rows still run.
        EXPECT_EQ(c.action, CmdAction::kRun) << r.why << ": " << c.error;
        EXPECT_EQ(show(c), r.want) << r.why;
    }
}

TEST(CmdLine, BadCommandLinesSayWhy) {
    struct Row {
        std::vector<std::string> words;
        // A piece of the error that may stand anywhere in it, so a row can leave out the rest of a
        // long message.
        const char* reason;
        const char* why;
    };
    // "-9600" is read as the value of --speed and not as an option, because an option that needs a
    // value takes the next word whatever it starts with. "--l" fails where "--spe" is accepted,
    // since two options begin with it.
    const Row rows[] = {
        {{"--speed", "0"}, "--speed: 0 is no bit rate", "rate 0"},
        {{"--speed", "99999999999"},
         "--speed: 99999999999 is more than the largest bit rate",
         "beyond 32 bits"},
        {{"--speed", "4294967296"}, "--speed: 4294967296 is more than", "just beyond 32 bits"},
        {{"--speed", "-9600"}, "--speed: \"-9600\" is no bit rate", "a sign"},
        {{"--speed", "96OO"}, "--speed: \"96OO\" is no bit rate", "letters in the number"},
        {{"--speed", ""}, "--speed: no bit rate given", "an empty rate"},
        {{"--speed"}, "the option --speed needs a value", "no value at the end"},
        {{"--line", "9X3"}, "--line '9X3': the framing is data bits 5-8", "nothing right"},
        {{"--line", "4N1"}, "--line '4N1'", "four data bits"},
        {{"--line", "8N3"}, "--line '8N3'", "three stop bits"},
        {{"--line", "8 1"}, "--line '8 1'", "a blank for the parity"},
        {{"--line", "8N"}, "--line '8N'", "no stop bits"},
        {{"--line", "8N1x"}, "--line '8N1x'", "something behind"},
        {{"--flow", "hardware"}, "the flow control is none, rtscts or xonxoff", "another word"},
        {{"--emulation", "vt52"}, "the emulation is one of ansi|vt100|tty|xterm", "no such row"},
        {{"--log", ""}, "--log: the file name is empty", "an empty log name"},
        {{"--script="}, "--script: the file name is empty", "an empty script name"},
        {{"--bogus"}, "unknown option '--bogus'", "an unknown long option"},
        {{"--bogus=1"}, "unknown option '--bogus'", "... with a value"},
        {{"-x"}, "unknown option '-x'", "there are no short options"},
        {{"--l"}, "the option '--l' is ambiguous: --line, --log", "ambiguous"},
        {{"--help=yes"}, "the option --help takes no value", "a value where none goes"},
        {{"--no-init=1"}, "the option --no-init takes no value", "the same"},
        {{"--help", "--speed", "0"}, "--speed: 0 is no bit rate", "a bad value also beside --help"},
    };
    for (const Row& r : rows) {
        const CmdLine c = parse(r.words);
        EXPECT_EQ(c.action, CmdAction::kUsageError) << r.why;
        EXPECT_NE(c.error.find(r.reason), std::string::npos) << r.why << ": " << c.error;
        const std::string text = cmdline_error_text(c);
        // Searching backwards from position 0 can match only at the very start, so this asks
        // whether the text begins with "qnt: ".
        EXPECT_EQ(text.rfind("qnt: ", 0), 0u) << text;
        EXPECT_NE(text.find("Try 'qnt --help'"), std::string::npos) << text;
    }
    // getopt's state is its own between two readings.
    EXPECT_EQ(parse({"--speed", "2400"}).speed, 2400u);
}

// Help beats the list even when it comes second. The ranking holds among valid words only: a bad
// value beside --help is still a usage error, as the table of bad command lines has it.
TEST(CmdLine, HelpListAndVersionWinOverTheRest) {
    struct Row {
        std::vector<std::string> words;
        CmdAction want;
    } rows[] = {
        {{"--help"}, CmdAction::kHelp},
        {{"/dev/ttyS0", "--list"}, CmdAction::kList},
        {{"--version", "--speed", "9600"}, CmdAction::kVersion},
        {{"--list", "--help"}, CmdAction::kHelp},
    };
    for (const Row& r : rows) EXPECT_EQ(parse(r.words).action, r.want) << r.words[0];
}

// The files are taken from the directory qnt starts in and must serve before the device opens.
TEST(CmdLine, FileChecks) {
    TempDir dir(false);
    // The header must be in place before the bytes are written out below. An options file is the
    // settings record as it lies in memory, so good.opt is exactly sizeof settings long.
    settings_stamp_header(&settings);
    write_file(dir.file("good.opt"),
               std::string(reinterpret_cast<const char*>(&settings), sizeof settings));
    write_file(dir.file("short.opt"), "QNT 0.99");
    // Eight characters and a full record of zeros make this file long enough to pass the length
    // check, so that only its version can be the reason for refusing it.
    write_file(dir.file("old.opt"), "QNT 0.95" + std::string(sizeof settings, '\0'));
    // Ten bytes that serve several rows: a good script, an options file that is too short, a log
    // that exists already, and a plain file standing where a directory is needed.
    write_file(dir.file("Startup"), "send hi^M\n");
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    struct Row {
        std::vector<std::string> words;
        std::string reason;  // "" when the check passes
        const char* why;
    } rows[] = {
        {{"--options", "good.opt"}, "", "a relative name in the start directory"},
        {{"--options", dir.file("good.opt")}, "", "an absolute name"},
        {{"--options", "short.opt"}, "shorter than an options file", "cut short"},
        {{"--options", "old.opt"}, "a version before 0.96", "too old"},
        {{"--options", "Startup"}, "shorter than an options file", "some other file"},
        {{"--options", "none.opt"}, "No such file or directory", "missing"},
        {{"--options", "sub"}, "it is a directory", "a directory"},
        {{"--script", "Startup"}, "", "a script"},
        {{"--script", "none"}, "--script " + dir.file("none") + ": No such file", "missing"},
        {{"--script", "sub"}, "it is a directory", "a directory"},
        {{"--log", "new.log"}, "", "a new log in a directory that exists"},
        {{"--log", "sub/new.log"}, "", "in a directory below"},
        {{"--log", "Startup"}, "", "an existing file is appended to or replaced"},
        {{"--log", "none/new.log"}, "the directory " + dir.file("none"), "no such directory"},
        {{"--log", "Startup/x.log"}, "is not a directory", "a file for a directory"},
        {{"--log", "sub"}, "it is a directory", "a directory for a file"},
        {{"--log", std::string(300, 'l')}, "longer than 259 characters", "too long"},
    };
    for (const Row& r : rows) {
        CmdLine c = parse(r.words);
        // Reading the command line does not look at the disk, so even the names of missing files
        // must get through here. The refusal has to come from the check that follows.
        ASSERT_EQ(c.action, CmdAction::kRun) << r.why;
        // Works on the record in place: a failed check turns the action into a usage error and
        // fills in the reason, a passed one leaves the action and makes the name absolute.
        cmdline_check_files(&c, dir.path());
        if (r.reason.empty()) {
            EXPECT_EQ(c.action, CmdAction::kRun) << r.why << ": " << c.error;
            // Each row gives one of the three files and the other two names are empty, so the
            // joined string is just that name. "good.opt" must come back as the start directory, a
            // slash and "good.opt".
            const std::string given = c.options_file + c.script_file + c.log_file;
            EXPECT_EQ(given.rfind(dir.path() + "/", 0), 0u) << r.why << ": " << given;
        } else {
            EXPECT_EQ(c.action, CmdAction::kUsageError) << r.why;
            EXPECT_NE(c.error.find(r.reason), std::string::npos) << r.why << ": " << c.error;
        }
    }
    // The settings are global, and the header stamped above would otherwise stay in them for the
    // tests that follow.
    std::memset(&settings, 0, sizeof settings);
}

TEST(CmdLine, GivenValuesGoOverTheLoadedOptionsWithoutMarkingAChange) {
    core_reset();
    // The loaded values differ from the ones given below, so a field that was not written over
    // shows up. Hardware flow control starts switched on because choosing xonxoff must also switch
    // it off.
    settings.baud = 9600;
    settings.data_bits = 8;
    settings.rts_cts = 1;
    settings.emulation = 1;
    settings.log_open = 0;
    settings_dirty = 0;
    cmdline_apply(parse({"--speed", "250000", "--line", "7E2", "--flow", "xonxoff", "--emulation",
                         "vt100", "--log", "x.log"}));
    EXPECT_EQ(settings.baud, 250000);
    EXPECT_EQ(settings.data_bits, 7);
    EXPECT_EQ(settings.parity, 2);
    EXPECT_EQ(settings.stop_bits, 2);
    // The record holds the flow control as one number, but the settings keep two switches. The
    // value 2 has to clear this one and set the other.
    EXPECT_EQ(settings.rts_cts, 0);
    EXPECT_EQ(settings.xon_xoff, 1);
    EXPECT_EQ(settings.emulation, 2);
    EXPECT_EQ(settings.log_open, 2) << "a log given is a log open";
    // Values from the command line count for this run and must not look like edits by the user.
    EXPECT_EQ(settings_dirty, 0);

    // Nothing given leaves everything as loaded.
    const Settings before = settings;
    // Neither a device nor --no-init has a place in the settings, so the whole record must stay
    // byte for byte as the first call left it.
    cmdline_apply(parse({"/dev/ttyS0", "--no-init"}));
    EXPECT_EQ(std::memcmp(&before, &settings, sizeof settings), 0);
    core_reset();
}

// The help text and the manual page name every option; the help also the exit codes.
TEST(CmdLine, HelpAndManualPageNameEveryOption) {
    const std::string help = cmdline_usage_text();
    // The page is read from the source tree when the test runs, so the tree must still be at the
    // path compiled in.
    const std::string man = read_file(std::string(QNT_SOURCE_DIR) + "/packaging/qnt.1");
    ASSERT_FALSE(man.empty());
    // The names come from the program's own list, so a new option fails here until both texts
    // describe it.
    for (const std::string& name : cmdline_option_names()) {
        // The two blanks tie the match to an entry of the option list, not to a mention within a
        // sentence.
        EXPECT_NE(help.find("  " + name), std::string::npos) << name;
        // The manual writes the dashes as \- and the option in bold, as a paragraph's tag.
        std::string roff;
        // "--no-init" becomes "\-\-no\-init".
        for (char ch : name) roff += ch == '-' ? std::string("\\-") : std::string(1, ch);
        // An option without a value stands alone on a .B line; one with a value uses .BI, with the
        // value's name in quotes after it.
        const bool tagged = man.find(".TP\n.B " + roff + "\n") != std::string::npos ||
                            man.find(".TP\n.BI " + roff + " \"") != std::string::npos;
        EXPECT_TRUE(tagged) << name << " in qnt.1";
    }
    EXPECT_NE(help.find("ansi|vt100|tty|xterm"), std::string::npos) << help;
    // The searched text runs across a line break and its indent, so wrapping the help differently
    // fails here even with the same words.
    EXPECT_NE(help.find("also a\n     command line with an unknown option or a bad value"),
              std::string::npos)
        << help;
}

}  // namespace
