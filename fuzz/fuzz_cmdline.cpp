// Fuzz target for the command line: the input split at NUL bytes into arguments and read as
// qnt's options; a reading either fails with a reason or gives values inside each option's
// range, reads the same a second time, and a good reading's values put over the settings stay
// values the line can take.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "settings/options.h"
#include "settings/settings.h"
#include "shell/cmdline.h"

namespace {

bool same(const CmdLine& a, const CmdLine& b) {
    return a.action == b.action && a.error == b.error && a.devices == b.devices &&
           a.has_speed == b.has_speed && a.speed == b.speed && a.has_line == b.has_line &&
           a.data_bits == b.data_bits && a.parity == b.parity && a.stop_bits == b.stop_bits &&
           a.has_flow == b.has_flow && a.flow == b.flow && a.emulation == b.emulation &&
           a.no_init == b.no_init && a.log_time == b.log_time && a.log_file == b.log_file &&
           a.script_file == b.script_file && a.options_file == b.options_file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words{"qnt"};
    std::string word;
    for (size_t i = 0; i < size && words.size() < 64; i++) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    words.push_back(word);
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());

    const CmdLine c = cmdline_parse(static_cast<int>(argv.size()), argv.data());
    if (!same(c, cmdline_parse(static_cast<int>(argv.size()), argv.data()))) std::abort();
    if (c.action == CmdAction::kUsageError) {
        if (c.error.empty() || cmdline_error_text(c).find("Try 'qnt --help'") == std::string::npos)
            std::abort();
        return 0;
    }
    if (!c.error.empty()) std::abort();
    if (c.has_speed && c.speed < 1) std::abort();
    if (c.has_line && (c.data_bits < 5 || c.data_bits > 8 || c.parity < 0 || c.parity > 4 ||
                       (c.stop_bits != 1 && c.stop_bits != 2)))
        std::abort();
    if (c.has_flow && (c.flow < kFlowNone || c.flow > kFlowXonXoff)) std::abort();
    if (c.has_emulation && c.emulation <= 0) std::abort();
    if (c.devices.size() > words.size()) std::abort();

    settings_reset();
    settings.baud = 9600;
    settings.data_bits = 8;
    settings.stop_bits = 1;
    cmdline_apply(c);
    if (settings.baud == 0 || settings.data_bits < 5 || settings.data_bits > 8 ||
        settings.parity < 0 || settings.parity > 4 ||
        (settings.stop_bits != 1 && settings.stop_bits != 2) || settings_dirty)
        std::abort();
    options_forget_overrides();
    return 0;
}
