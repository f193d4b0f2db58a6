// The terminal's replies to the host go to the line: the emulation's callbacks filled with the
// serial output routine.
#pragma once

// Installs the emulation's callbacks once at start-up: replies and the host echo through
// io_serputs, the bell as the error beep, the capture share to term_capture.
void emu_line_install();
