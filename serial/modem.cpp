// Modem strings: caret notation and "~" pauses, sent byte by byte through the serial driver.
// Dialing, hang-up and the receive poll build on this.
#include "serial/modem.h"

#include "platform/prompts.h"
#include "serial/serial.h"

namespace {

constexpr int kTildeTicks = 17;  // 340 ms

}  // namespace

int caret_decode(const char** p) {
    const char* s = *p;
    const unsigned char c = static_cast<unsigned char>(*s++);
    if (c != '^' || *s == '\0') {
        // A lone caret at the end has nothing to combine with; it is sent as typed.
        *p = s;
        return c;
    }
    const unsigned char x = static_cast<unsigned char>(*s++);
    *p = s;
    return x == '^' ? '^' : (x & 0x1F);
}

void modem_send(const char* text) {
    if (!text) return;
    const char* p = text;
    while (*p) {
        if (*p == '~') {
            p++;
            sleep_ticks(kTildeTicks);
            continue;
        }
        serial_putc(caret_decode(&p));
    }
}
