// The terminal-device backend's pure pieces: device control values turned into termios settings
// and modem-line bits, kept apart from the descriptor so that they are checked without a device.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>

#include "platform/device.h"

// Raw bytes, receiver on, modem lines ignored by the kernel (the program watches carrier
// itself), no hang-up on close, reads return at once.
void termios_make_raw(termios* t);
// Data bits, parity and stop bits; EINVAL for values the line cannot carry (t untouched).
int termios_from_line(const LineControl& line, termios* t);
// Hardware and XON/XOFF flow control. Everything that termios can carry is set; ENOTSUP when
// the block also asks for what it cannot (DSR handshake or sensitivity, DTR input handshake).
int termios_from_dcb(const DeviceControlBlock& dcb, termios* t);
// The Bxxx constant of a standard rate, or 0 when the rate needs termios2.
speed_t termios_standard_speed(uint32_t rate);

// TIOCM_* bits to the modem input and output bytes.
uint8_t termios_modem_input(int tiocm);
uint8_t termios_modem_output(int tiocm);

// Line counters as TIOCGICOUNT gives them, and the event word for the change between two.
struct LineCounts {
    int cts, dsr, rng, dcd, rx, tx, frame, overrun, parity, brk, buf_overrun;
};
uint16_t termios_events(const LineCounts& before, const LineCounts& after);

// A rate for both directions through termios2: code is its Bxxx constant, or 0 for any other
// rate (BOTHER). The rates termios2 reports are what the driver really set (a driver rounds a
// rate to what its clock divides into). 0 or an errno value.
int termios2_set_rate(int fd, uint32_t rate, unsigned code);
int termios2_get_rate(int fd, uint32_t* ospeed, uint32_t* ispeed);

// What a terminal device is, so that a lost line is opened again under its name only when the
// name leads to the same kind of device: the major number of the node, the driver sysfs names
// for it ("" when none, as for a pseudo-terminal), whether it is a pseudo-terminal's slave, and
// whether the name itself is a symbolic link (udev's by-id names, socat's link=).
struct TermiosKind {
    bool valid = false;  // the name leads to a character device
    unsigned major = 0;
    std::string driver;
    bool pty = false;
    bool linked = false;
};
TermiosKind termios_kind_of(const char* path);
