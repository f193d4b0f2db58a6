// The modem commands: dialing with its echo drain, redial, the XDial hand-off to a script,
// hanging up by DTR or by command, and their command-table rows.
#include "serial/dial.h"

#include <cstring>
#include <string>

#include "platform/prompts.h"
#include "platform/shutdown.h"
#include "platform/upcalls.h"
#include "serial/modem.h"
#include "serial/receive.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "shell/dispatch.h"

char number_buffer[kNumberSize];
char last_number[kNumberSize];

namespace {

constexpr int kQuietTicks = 20;         // 400 ms without a byte ends a drain
constexpr int kDtrLowTicks = 25;        // 500 ms
constexpr int kAttentionTicks = 100;    // 2000 ms between attention and hang-up command
constexpr int kDialingInfoCode = 0x30;  // 3.0 s
constexpr int kPromptCapacity = 160;    // what the entry dialog may hand back

// Cuts what does not fit: a number is at most 79 characters.
void copy_number(char* to, const char* from) {
    const size_t n = from ? strnlen(from, kNumberSize - 1) : 0;
    if (n) std::memmove(to, from, n);
    to[n] = '\0';
}

// Reads and discards until the line has been quiet for 400 ms, so the modem's echo and
// answers never reach the screen.
void drain() {
    for (;;) {
        // A line that never goes quiet must not hold up the program's end.
        while (serial_getc() != 256 && !shutdown_requested()) {
        }
        if (shutdown_requested()) return;
        sleep_ticks(kQuietTicks);
        if (serial_getc() == 256) return;
    }
}

void ask_number() {
    // The dialog may return more than the number buffer holds; the rest is cut off here.
    char entry[kPromptCapacity];
    copy_number(entry, number_buffer);
    ask_text(load_string(9185), entry, false);  // "Enter number to dial"
    copy_number(number_buffer, entry);
}

void dial_number(const char* number) {
    info_line((std::string(load_string(9280)) + number).c_str(), kDialingInfoCode);
    std::string command = settings.dial_prefix;
    command += ' ';
    command += number[0] == '_' ? number + 1 : number;
    command += settings.dial_suffix;
    command += '\r';
    modem_send(command.c_str());
    drain();
}

int dial_command(int, int, const char* data) {
    if (data && *data)
        modem_dial(kDialNumber, data);
    else
        modem_dial(kDialPrompt);
    return 0;
}

int xdial_command(int, int, const char* data) {
    modem_xdial(data);
    return 0;
}

int redial_command(int, int, const char*) {
    modem_dial(kDialRedial);
    return 0;
}

int hangup_command(int, int, const char*) {
    modem_hangup();
    return 0;
}

}  // namespace

const char* modem_dial(DialRequest request, const char* number) {
    switch (request) {
        case kDialPrompt:
        case kDialPromptOnly:
            ask_number();
            break;
        case kDialRedial:
            break;
        case kDialNumber:
            copy_number(number_buffer, number);
            break;
    }
    if (number_buffer[0] && request != kDialPromptOnly) dial_number(number_buffer);
    if (number_buffer[0] != '_') shell_timer_mark_start();
    shell_timer_set_running();
    copy_number(last_number, number_buffer);
    return number_buffer;
}

void modem_xdial(const char* number) {
    if (!number) {
        number = modem_dial(kDialPromptOnly);
        receive_set_line("");
    }
    if (!number[0] || !confirm_stop_script()) return;
    receive_append_line("|TEL=");
    receive_append_line(number);
    const std::string script = std::string(settings.script_dir) + "/XDIAL";
    shell_do_command(8044, 0, script.c_str());
}

void modem_hangup() {
    info_line(load_string(9295));  // "Hangup phone"
    if (settings.dtr_hangup) {
        serial_dtr(0);
        sleep_ticks(kDtrLowTicks);
        serial_dtr(1);
    } else {
        modem_send(settings.modem_attention);
        sleep_ticks(kAttentionTicks);
        modem_send(settings.hangup_cmd);
        modem_send("\r");
        drain();
    }
    shell_timer_stop();
    if (settings.call_log_file[0]) io_serputs("\r", 1);
}

void dial_install() {
    dispatch_register(8141, dial_command);
    dispatch_register(8142, xdial_command);
    dispatch_register(8148, redial_command);
    dispatch_register(8149, hangup_command);
}

void dial_reset() {
    number_buffer[0] = '\0';
    last_number[0] = '\0';
}
