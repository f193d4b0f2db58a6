// The command line of qnt: its options read with getopt_long into a record of what was given,
// the file names checked against the file system, the values put over the loaded options for
// this run only, and the --help text that lists every option.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class CmdAction { kRun, kHelp, kList, kVersion, kUsageError };

constexpr int kFlowNone = 0;
constexpr int kFlowRtsCts = 1;
constexpr int kFlowXonXoff = 2;

// What the command line gave; a value not given keeps what the options file says.
struct CmdLine {
    CmdAction action = CmdAction::kRun;
    std::string error;                 // kUsageError: the reason, without the program's name
    std::vector<std::string> devices;  // the arguments that are no options, in order
    bool has_speed = false;
    uint32_t speed = 0;
    bool has_line = false;
    int data_bits = 8;  // 5..8
    int parity = 0;     // 0..4: none, odd, even, mark, space
    int stop_bits = 1;  // 1 or 2
    bool has_flow = false;
    int flow = kFlowNone;
    bool has_emulation = false;
    int emulation = 0;  // an emulation row's id
    bool no_init = false;
    bool log_time = false;
    std::string log_file;      // "" when not given; else a path (absolute after the check)
    std::string script_file;   // the same
    std::string options_file;  // the same
};

// Reads the options of argv[1..argc-1] (GNU rules: options and arguments in any order, "--"
// ends the options, a unique beginning of a long option stands for it). The first usage error
// ends the reading with action kUsageError and its reason; --help, --list and --version win
// over everything else that is well formed. Touches no file and no global record but getopt's.
CmdLine cmdline_parse(int argc, const char* const* argv);

// Makes the file names absolute against dir (the directory qnt was started in) and checks
// that each can serve: the options file is one the program accepts, the script a readable
// file, the log's directory writable. A failure turns the record into a usage error.
void cmdline_check_files(CmdLine* cmd, const std::string& dir);

// The device arguments as set_defaults takes them: argv[0] followed by the device arguments.
std::vector<const char*> cmdline_device_argv(const CmdLine& cmd, const char* argv0);

// After the options and the profile's settings are loaded: the line, flow and emulation values
// over the settings, for this run only (a save at program end keeps the file's values; see
// options_override); --log-time switches the log's time stamps on without writing the profile.
void cmdline_apply(const CmdLine& cmd);

// The --help text.
std::string cmdline_usage_text();
// What a usage error prints on standard error: "qnt: " and the reason, then the hint.
std::string cmdline_error_text(const CmdLine& cmd);

// The long option names, for tests that look for each in the help text and the manual.
std::vector<std::string> cmdline_option_names();

// The emulation named (any case) by one of the emulation rows; 0 for none.
int cmdline_emulation_by_name(const char* name);
// "ansi|vt100|tty": the names of the emulation rows as --emulation takes them.
std::string cmdline_emulation_names();
