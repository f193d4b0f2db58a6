// The serial wrappers every protocol uses: buffered output, reads with a time-out, purge and
// break, each keeping the window system alive through transfer_pump.
#pragma once

#include <cstdint>

// Thrown by transfer_pump on a user abort; caught by the send and receive main routines.
struct TransferAbort {};

// 0..255, or -2 on time-out. Pumps every 40 ms while it waits, and while bytes flow at most
// every 25 ms (the clock is looked at every 64th call).
int line_read(int tenths);
// What has arrived and can be taken at once, without waiting (see serial_peek): the count, 0
// when a wait would be needed. line_consume takes n of them and counts them as line_read does
// bytes, pumping when due; the bytes must not be looked at after it.
int line_span(const uint8_t** bytes);
void line_consume(int n);
void line_put(int byte);                         // into the output buffer; a full buffer is flushed
void line_put_run(const uint8_t* bytes, int n);  // the same for n bytes at once
void line_flush();  // the buffer out untranslated, then a pump when one is due
// Drops what is written and not yet on the line: our output buffer and the driver's queue
// (where the device can cut it). For data the far side has asked to have again from
// elsewhere: every byte of it would only cost line time.
void line_drop_output();
void line_purge();   // drops what has arrived until the line is quiet
int line_waiting();  // bytes the device queues plus those our read buffer holds
void line_break();
void send_cancel();  // ten CAN and ten BS through line_put

// Dispatches pending window events and takes the status dialog's commands; throws
// TransferAbort when the user asked to abort a protocol transfer (also when the program is
// to end), and when the line is lost, after a row that says so.
void transfer_pump();
