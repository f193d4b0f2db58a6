// The loopback test device: a backend for names "loop:..." whose line is a real
// pseudo-terminal, whose modem input lines the test sets, and which records every control call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/device.h"

struct LoopRecord {
    int opens = 0;
    int closes = 0;
    int reads = 0;                   // read calls, empty or not
    int largest_read = 0;            // the most bytes one read asked for
    std::vector<std::string> calls;  // control calls in order: "dcb", "rate", "line", ...
    std::vector<DeviceControlBlock> dcbs;
    std::vector<uint32_t> rates;
    std::vector<LineControl> lines;
    int breaks_on = 0;
    int breaks_off = 0;
    std::vector<std::pair<uint8_t, uint8_t>> modem_masks;  // on-mask, off-mask
};

// Registers the backend and clears its record, its failures and its line states.
void loopdev_install();
const LoopRecord& loopdev_record();
// The far end of the line while the device is open (-1 otherwise): the test reads what the
// program sent and writes what the program is to receive.
int loopdev_remote_fd();

// CTS 0x10, DSR 0x20, RI 0x40, DCD 0x80.
void loopdev_set_modem_input(uint8_t bits);
// The answers of the status queries; modem output follows the DTR and RTS requests.
void loopdev_set_status(uint8_t com_status, uint8_t xmit_status, uint16_t com_events);
// Makes the named calls fail with EIO ("open", "read", "write", "rx_count", "dcb", "rate",
// "line", "break_on", "break_off", "modem_control", "com_status", "xmit_status",
// "modem_output", "modem_input", "com_event").
void loopdev_fail(const std::vector<std::string>& calls);
// The rate the device reports it runs at whatever is asked, as a driver that rounds does; 0
// reports the rate asked last.
void loopdev_set_running_rate(uint32_t rate);
