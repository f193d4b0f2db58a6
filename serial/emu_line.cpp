// The emulation's callbacks as the running program fills them: what the terminal sends back
// to the host leaves through the serial output routine.
#include "serial/emu_line.h"

#include "platform/prompts.h"
#include "screen/emulation.h"
#include "screen/output.h"
#include "serial/serial.h"

namespace {

// A failed write is the serial layer's to report; the emulation does not wait for it.
void reply_to_line(const void* bytes, int n) {
    io_serputs(bytes, n);
}

}  // namespace

void emu_line_install() {
    const EmuCallbacks line = {reply_to_line, beep_error, term_capture};
    emu_install_callbacks(&line);
}
