// The serial port driver: the only code that touches the device. Reads never block, writes go
// through the send translation table, and every operation is a no-op while the port is closed.
#pragma once

#include <cstdint>

extern int carrier_present;  // result of the last carrier test
// Set by the last carrier test when the device could not report its modem lines (a
// pseudo-terminal, some adapters): carrier_present is then 0, but the line may well carry one.
extern int carrier_unknown;
extern int raw_mode;  // while set, io_serputs sends bytes untranslated

int serial_open();  // 0 on success
void serial_close();
int serial_apply();  // programs the device from settings; returns carrier_present
int serial_getc();   // 0..255, or 256 when nothing is waiting
void serial_unget(const uint8_t* bytes, int n);
int serial_rx_count();
bool serial_data_ready();
// Bytes already read from the device but not yet taken by serial_getc (read buffer only).
int serial_buffered();
// Waits up to ms for received data (pushed-back and buffered bytes count): 1 when serial_getc
// would return a byte, 0 after the time-out or while the port is closed.
int serial_wait_readable(int ms);
void serial_putc(int byte);
int io_serputs(const void* bytes, int length);  // length -1: NUL-terminated
void serial_break();
int serial_dtr(int on);
uint8_t serial_modem_input();
// 1 when valid_cd is off; else whether DCD is on. 0 while the port is closed, and 0 with
// carrier_unknown set when the modem lines cannot be read.
bool serial_carrier();
void serial_report();
void serial_parse_params(const char* text);

// Resets the driver's state (closes the port) between tests.
void serial_reset();
