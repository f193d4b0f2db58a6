// The modem layer over the serial port: modem strings with caret notation and pauses, and the
// caret decoding that key macros share with them.
#pragma once

// Decodes one character of caret notation at *p and advances *p past it: "^" followed by x is
// x & 0x1F, "^^" is one "^", a "^" at the very end stands for itself, anything else is
// itself. *p must point at a character that is not the terminating NUL.
int caret_decode(const char** p);

// Sends a modem string: caret notation as above, and every "~" pauses 340 ms. Each byte goes
// out through serial_putc, so the send translation applies.
void modem_send(const char* text);
