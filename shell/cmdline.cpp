// The command line of qnt: the option table behind getopt_long and --help, the value checks of
// each option, the file checks, and the values put over the loaded options for this run.
#include "shell/cmdline.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/device.h"
#include "screen/emulation.h"
#include "serial/port.h"
#include "settings/options.h"
#include "settings/profile_settings.h"
#include "settings/settings.h"

namespace {

// Each id is both the value getopt_long returns for its long option and the key row_of looks up. A
// new option therefore needs an id here, one row in kOptions and a case in take_value.
enum Opt {
    kOptHelp = 256,  // above every character, so that no option is taken for a short one
    kOptList,
    kOptVersion,
    kOptSpeed,
    kOptLine,
    kOptFlow,
    kOptEmulation,
    kOptNoInit,
    kOptLog,
    kOptScript,
    kOptOptions,
    kOptLogTime,
};

// One row feeds the getopt_long table, the help text and the messages of refusal, so these cannot
// drift apart. Whether value is set decides if getopt_long demands an argument.
struct OptionRow {
    // Kept without the leading dashes, as getopt_long wants it; dashed() adds them for messages
    // and help.
    const char* name;
    Opt id;
    const char* value;  // the value's name in the help text; nullptr: the option takes none
    const char* help;   // "%E" stands for the emulation names
};

// In the order of the help text.
const OptionRow kOptions[] = {
    {"speed", kOptSpeed, "N", "the bit rate in bit/s: any the device takes"},
    {"line", kOptLine, "8N1",
     "data bits 5-8, parity N O E M S (none, odd, even,\nmark, space), stop bits 1 or 2"},
    {"flow", kOptFlow, "none|rtscts|xonxoff", "flow control"},
    {"emulation", kOptEmulation, "%E", "the terminal emulation"},
    {"no-init", kOptNoInit, nullptr, "send no modem initialisation string at start-up"},
    {"options", kOptOptions, "FILE", "load this options file instead of OPTIONS/STANDARD"},
    {"script", kOptScript, "FILE", "run this script at start-up instead of SCRIPT/Startup"},
    {"log", kOptLog, "FILE", "write the log file to FILE"},
    {"log-time", kOptLogTime, nullptr,
     "begin every line of the log with the local time\n(2027-01-04 10:39:26.123)"},
    {"list", kOptList, nullptr,
     "list the serial devices found (who may open them,\nwho holds them) and exit"},
    {"help", kOptHelp, nullptr, "show this text and exit"},
    {"version", kOptVersion, nullptr, "show the version and exit"},
};

// Compared with the path after it was made absolute, so the start directory counts too. The
// message in cmdline_check_files spells the number out and has to change with it.
constexpr size_t kLogPathMax = 259;  // what the log's name holds

// Returns nullptr for a number that is no option's id, such as 0 or a short option's character;
// refusal() tells its cases apart by that.
const OptionRow* row_of(int id) {
    for (const OptionRow& r : kOptions)
        if (r.id == id) return &r;
    return nullptr;
}

std::string dashed(const OptionRow& r) {
    return std::string("--") + r.name;
}

// ASCII letters only, whatever the locale; other bytes pass unchanged.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_text_any_case(const char* a, const char* b) {
    for (; *a && *b; a++, b++)
        if (lower(*a) != lower(*b)) return false;
    // The loop stops at the end of the shorter text, so this is true only when both ended
    // together: "rts" does not match "rtscts".
    return *a == *b;
}

// "--speed 0": the option as the user wrote it, with its value.
std::string quoted(const OptionRow& r, const char* value) {
    return dashed(r) + " '" + value + "'";
}

// The value of one option into the record; "" when it is good, else the reason.
std::string take_value(CmdLine* c, const OptionRow& r, const char* v) {
    switch (r.id) {
        case kOptSpeed: {
            std::string reason;
            // The has_ flag is set only after the value was taken, because cmdline_apply trusts
            // the flag alone.
            if (!settings_parse_speed(v, &c->speed, &reason)) return dashed(r) + ": " + reason;
            c->has_speed = true;
            return "";
        }
        case kOptLine: {
            static const char kParity[] = "NOEMS";
            // Clearing bit 0x20 makes a small letter a capital: 'n' (0x6E) becomes 'N' (0x4E). The
            // length is tested first, so v[1] is read only in a text of three characters. A '\0'
            // must not reach strchr, which would find the string's own terminator and take it for
            // a sixth parity.
            const char letter = std::strlen(v) == 3 ? static_cast<char>(v[1] & ~0x20) : '\0';
            const char* p = letter ? std::strchr(kParity, letter) : nullptr;
            // The order of the tests matters: a non-null p proves that v has three characters, so
            // v[0] and v[2] may be read after it.
            if (!p || v[0] < '5' || v[0] > '8' || (v[2] != '1' && v[2] != '2'))
                return quoted(r, v) +
                       ": the framing is data bits 5-8, parity N, O, E, M or S and stop bits 1 "
                       "or 2, as in 8N1";
            c->data_bits = v[0] - '0';
            // The parity is stored as the letter's place in kParity, so the order of that string
            // is the numbering of the setting. "7e2" gives 7 data bits, parity 2 and 2 stop bits.
            c->parity = static_cast<int>(p - kParity);
            c->stop_bits = v[2] - '0';
            c->has_line = true;
            return "";
        }
        case kOptFlow: {
            static const char* const kFlows[] = {"none", "rtscts", "xonxoff"};
            for (int i = 0; i < 3; i++)
                if (same_text_any_case(v, kFlows[i])) {
                    // The place in kFlows is the stored value, and cmdline_apply compares it with
                    // kFlowRtsCts and kFlowXonXoff; the order of the names must agree with those
                    // constants.
                    c->flow = i;
                    c->has_flow = true;
                    return "";
                }
            return quoted(r, v) + ": the flow control is none, rtscts or xonxoff";
        }
        case kOptEmulation:
            // Ids start at 1, so 0 is free to mean that no name matched.
            c->emulation = cmdline_emulation_by_name(v);
            if (!c->emulation)
                return quoted(r, v) + ": the emulation is one of " + cmdline_emulation_names();
            c->has_emulation = true;
            return "";
        case kOptLog:
        case kOptScript:
        case kOptOptions: {
            // "--log=" arrives here as an empty text. It has to be refused, because an empty name
            // in the record means that the option was not given.
            if (!*v) return dashed(r) + ": the file name is empty";
            std::string& file = r.id == kOptLog      ? c->log_file
                                : r.id == kOptScript ? c->script_file
                                                     : c->options_file;
            // An option given twice simply overwrites its name, so the last one counts.
            file = v;
            return "";
        }
        case kOptNoInit:
            c->no_init = true;
            return "";
        case kOptLogTime:
            c->log_time = true;
            return "";
        // Nothing to store: cmdline_parse notes these three itself and decides between them after
        // the last option.
        case kOptHelp:
        case kOptList:
        case kOptVersion:
            return "";
    }
    return "";
}

// The long options that begin with text (an abbreviation getopt_long found ambiguous).
std::string options_beginning(const std::string& text) {
    std::string names;
    // rfind with position 0 tests only the beginning of the name. "--lo" gives "--log,
    // --log-time".
    for (const OptionRow& r : kOptions)
        if (dashed(r).rfind(text, 0) == 0) names += (names.empty() ? "" : ", ") + dashed(r);
    return names;
}

// Why getopt_long refused the argument at index at ('?' or ':').
std::string refusal(int got, int opt, const char* arg) {
    const OptionRow* r = row_of(opt);
    // The id of a known option means it was recognised but misused: ':' reports a missing value,
    // and otherwise it was given one it does not take, as in "--help=x".
    if (got == ':' && r) return "the option " + dashed(*r) + " needs a value";
    if (r) return "the option " + dashed(*r) + " takes no value";
    // Below 256 it is a character after a single dash. The program has no short options, so each
    // of them is unknown.
    if (opt > 0 && opt < 256) return std::string("unknown option '-") + char(opt) + "'";
    std::string text = arg ? arg : "";
    const size_t eq = text.find('=');
    // Drops "=value", so that "--lo=x" is compared and reported as "--lo".
    if (eq != std::string::npos) text.resize(eq);
    const std::string names = options_beginning(text);
    // A comma in the list means at least two options matched. The length test keeps a bare "--",
    // left over from "--=x", from being called ambiguous with the whole table.
    if (text.size() > 2 && names.find(',') != std::string::npos)
        return "the option '" + text + "' is ambiguous: " + names;
    return "unknown option '" + text + "'";
}

std::string absolute(const std::string& path, const std::string& dir) {
    // An empty path stays empty, since it stands for an option not given; joining it to dir would
    // turn it into a name to be checked.
    if (path.empty() || path[0] == '/') return path;
    return dir + "/" + path;
}

std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // For a file directly under the root, such as "/x.log", substr would give an empty name, so
    // "/" is returned.
    return slash == 0 ? "/" : path.substr(0, slash);
}

// "" when the file can be read as a regular file, else why not.
std::string readable_file(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "it is a directory";
    if (access(path.c_str(), R_OK) != 0) return std::strerror(errno);
    return "";
}

// "" when the log can be written there: an existing file that may be written, or a new one in
// a directory that may be written.
std::string writable_log(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return "it is a directory";
        return access(path.c_str(), W_OK) == 0 ? "" : std::strerror(errno);
    }
    // The file could not be looked up, so its directory decides. st is used again for the
    // directory from here on.
    const std::string dir = directory_of(path);
    if (stat(dir.c_str(), &st) != 0) return "the directory " + dir + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return dir + " is not a directory";
    // Making a new file needs both write and search permission on the directory.
    return access(dir.c_str(), W_OK | X_OK) == 0
               ? ""
               : "the directory " + dir + ": " + std::strerror(errno);
}

// Sets the action together with the reason, so cmdline_check_files will not go on with a refused
// record. Values taken earlier stay in it.
void fail(CmdLine* c, const std::string& why) {
    c->action = CmdAction::kUsageError;
    c->error = why;
}

}  // namespace

int cmdline_emulation_by_name(const char* name) {
    // The rows' ids run from 1 without gaps; the first number without a row of its own ends them.
    for (int id = 1; emu_mode(id).id == id; id++)
        if (same_text_any_case(name, emu_mode(id).name)) return id;
    return 0;
}

std::string cmdline_emulation_names() {
    std::string names;
    // Walks the same rows as cmdline_emulation_by_name, so the names shown are the ones accepted;
    // the small letters do no harm because matching ignores case.
    for (int id = 1; emu_mode(id).id == id; id++) {
        if (!names.empty()) names += '|';
        for (const char* p = emu_mode(id).name; *p; p++) names += lower(*p);
    }
    return names;
}

CmdLine cmdline_parse(int argc, const char* const* argv) {
    CmdLine c;
    // getopt_long reorders its vector: it gets copies.
    std::vector<std::string> copies;
    for (int i = 0; i < argc; i++) copies.emplace_back(argv[i] ? argv[i] : "");
    std::vector<char*> args;
    // The pointers are taken only when copies is complete: a growing vector moves its strings, and
    // a short string's characters move with it.
    for (std::string& s : copies) args.push_back(s.data());
    // getopt_long expects the null pointer that ends an argv.
    args.push_back(nullptr);

    std::vector<option> longs;
    for (const OptionRow& r : kOptions)
        longs.push_back({r.name, r.value ? required_argument : no_argument, nullptr, r.id});
    longs.push_back({nullptr, 0, nullptr, 0});

    bool help = false, list = false, version = false;
    optind = 0;  // a fresh start, also for a second reading in the same process
    // Silences getopt_long's own messages; refusal() words them instead.
    opterr = 0;
    while (true) {
        // The leading colon makes a missing value come back as ':' rather than '?'. No letters
        // follow it, so there are no short options.
        const int got = getopt_long(argc, args.data(), ":", longs.data(), nullptr);
        if (got == -1) break;
        if (got == '?' || got == ':') {
            // The argument getopt_long has just passed is the one it refused.
            const int at = optind - 1;
            fail(&c, refusal(got, optopt, at > 0 && at < argc ? args[at] : nullptr));
            return c;
        }
        const OptionRow* r = row_of(got);
        if (!r) continue;
        // Only noted here, so that the rest of the line is still checked: "--help --speed x" ends
        // as a usage error if the speed is refused, not as help.
        help |= r->id == kOptHelp;
        list |= r->id == kOptList;
        version |= r->id == kOptVersion;
        const std::string why = take_value(&c, *r, optarg ? optarg : "");
        if (!why.empty()) {
            fail(&c, why);
            return c;
        }
    }
    // By default getopt_long moves the other arguments behind the options, so a device is found
    // before or after them. Their number is not judged here.
    for (int i = optind; i < argc; i++) c.devices.emplace_back(args[i]);
    c.action = help      ? CmdAction::kHelp
               : list    ? CmdAction::kList
               : version ? CmdAction::kVersion
                         : CmdAction::kRun;
    return c;
}

// Makes the paths absolute in the record itself, then checks options, script and log in that
// order; the first refusal ends the check. Help, list and version touch no file.
void cmdline_check_files(CmdLine* c, const std::string& dir) {
    if (c->action != CmdAction::kRun) return;
    c->log_file = absolute(c->log_file, dir);
    c->script_file = absolute(c->script_file, dir);
    c->options_file = absolute(c->options_file, dir);
    if (!c->options_file.empty()) {
        std::string why = readable_file(c->options_file);
        // The contents are judged only once the file is known to be readable, so a missing file is
        // reported as such.
        if (why.empty()) why = options_file_refusal(c->options_file.c_str());
        if (!why.empty()) return fail(c, "--options " + c->options_file + ": " + why);
    }
    if (!c->script_file.empty()) {
        const std::string why = readable_file(c->script_file);
        if (!why.empty()) return fail(c, "--script " + c->script_file + ": " + why);
    }
    if (!c->log_file.empty()) {
        const std::string why = c->log_file.size() > kLogPathMax ? "longer than 259 characters"
                                                                 : writable_log(c->log_file);
        if (!why.empty()) return fail(c, "--log " + c->log_file + ": " + why);
    }
}

// The pointers lead into c.devices, so c must outlive the result and stay unchanged. The vector
// ends without a null pointer; its size is the count.
std::vector<const char*> cmdline_device_argv(const CmdLine& c, const char* argv0) {
    std::vector<const char*> v{argv0};
    for (const std::string& d : c.devices) v.push_back(d.c_str());
    return v;
}

void cmdline_apply(const CmdLine& c) {
    if (c.has_speed) OPTIONS_OVERRIDE(settings.baud, c.speed);
    if (c.has_line) {
        OPTIONS_OVERRIDE(settings.data_bits, c.data_bits);
        OPTIONS_OVERRIDE(settings.parity, c.parity);
        OPTIONS_OVERRIDE(settings.stop_bits, c.stop_bits);
    }
    if (c.has_flow) {
        // Both settings are written, so the choice also turns off the other one from the loaded
        // options; "none" puts 0 into both.
        OPTIONS_OVERRIDE(settings.rts_cts, c.flow == kFlowRtsCts ? 1 : 0);
        OPTIONS_OVERRIDE(settings.xon_xoff, c.flow == kFlowXonXoff ? 1 : 0);
    }
    if (c.has_emulation) OPTIONS_OVERRIDE(settings.emulation, c.emulation);
    if (!c.log_file.empty()) OPTIONS_OVERRIDE(settings.log_open, 2);
    if (c.log_time) profile_settings.log_times = 1;  // not written into the profile
}

std::string cmdline_usage_text() {
    std::string text =
        "Usage: qnt [OPTION]... [DEVICE]\n"
        "Serial-line terminal with file transfers, scripts and phone books.\n"
        "\n"
        "DEVICE is the serial device, one of:\n";
    text += device_forms_text("  ", false);
    text +=
        "Without exactly one DEVICE the device comes from the environment variable QNTDEVICE.\n"
        "\n"
        "The program works in its data directory: $QNT_HOME, else $XDG_DATA_HOME/qnt\n"
        "(~/.local/share/qnt). Relative FILE names are taken from the directory qnt starts in.\n"
        "The values given for the line, the flow control and the emulation hold for this run:\n"
        "they are saved only by Save Options.\n"
        "\n";
    for (const OptionRow& r : kOptions) {
        std::string left = "  " + dashed(r);
        if (r.value) {
            std::string value = r.value;
            // Replaced only when it is the whole value, not inside a longer one.
            if (value == "%E") value = cmdline_emulation_names();
            left += " " + value;
        }
        std::string help = r.help;
        // Each further line of a help text is indented to the help column; the search resumes
        // after the break just handled.
        for (size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1))
            help.insert(at + 1, std::string(27, ' '));
        // Up to 26 characters leave at least one blank before the help column. "  --flow
        // none|rtscts|xonxoff" has 28, so its help starts on the next line.
        if (left.size() < 27)
            left.resize(27, ' ');
        else
            left += "\n" + std::string(27, ' ');
        text += left + help + "\n";
    }
    // snprintf cuts what does not fit without a word, so a longer text here needs a look at this
    // size.
    char codes[512];
    std::snprintf(codes, sizeof codes,
                  "\n"
                  "Exit status: 0 after a normal end; when the device could not be opened:\n"
                  "  %d  it is missing or not a terminal, access is denied, the host not reached\n"
                  "  %d  no device was named, or the name has none of the forms above; also a\n"
                  "     command line with an unknown option or a bad value\n"
                  "  %d  another program holds it\n",
                  kExitCantOpen, kExitBadName, kExitBusy);
    return text + codes;
}

std::string cmdline_error_text(const CmdLine& c) {
    return "qnt: " + c.error + "\nTry 'qnt --help' for the options.\n";
}

std::vector<std::string> cmdline_option_names() {
    std::vector<std::string> names;
    for (const OptionRow& r : kOptions) names.push_back(dashed(r));
    return names;
}
