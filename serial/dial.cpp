// The modem's dialing with its echo drain, redial, and hanging up by DTR or by command.
#include "serial/dial.h"

#include <cstring>
#include <string>

#include "platform/prompts.h"
#include "platform/shutdown.h"
#include "platform/upcalls.h"
#include "resources/strings.h"
#include "serial/modem.h"
#include "serial/port.h"
#include "serial/receive.h"
#include "serial/serial.h"
#include "settings/settings.h"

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
    ask_text(load_string(kStrEnterNumber), entry, false);
    copy_number(number_buffer, entry);
}

void dial_number(const char* number) {
    info_line((std::string(load_string(kStrDialing)) + number).c_str(), kDialingInfoCode);
    std::string command = settings.dial_prefix;
    command += ' ';
    command += number[0] == '_' ? number + 1 : number;
    command += settings.dial_suffix;
    command += '\r';
    modem_send(command.c_str());
    drain();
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
    if (number_buffer[0] && request != kDialPromptOnly) {
        // A lost line (a host that closed) is opened again for the call.
        if (serial_line_lost()) port_reopen();
        dial_number(number_buffer);
    }
    if (number_buffer[0] != '_') shell_timer_mark_start();
    shell_timer_set_running();
    copy_number(last_number, number_buffer);
    return number_buffer;
}

void modem_hangup() {
    info_line(load_string(kStrHangupPhone));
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

void dial_reset() {
    number_buffer[0] = '\0';
    last_number[0] = '\0';
}
