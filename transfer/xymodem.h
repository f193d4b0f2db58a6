// The XModem and YModem block engine, both directions: checksum and CRC-16 blocks of 128 and
// 1024 bytes, YModem block 0 and the streaming "G" variant, with every retry rule and status text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "resources/control_chars.h"

// CRC-16/XMODEM (polynomial 0x1021, start 0, not reflected) and the 8-bit sum of a block.
uint16_t block_crc16(const uint8_t* data, size_t n);
uint8_t block_checksum(const uint8_t* data, size_t n);

// Sending. await_start: 0 go on, 1 give up, -1 failure.
int await_start();
int send_block(const uint8_t* buffer, int number, int length);
int wctx(long length);  // body and end of file of the open input file; closes it
int fill_block(uint8_t* buffer, int length);  // 0 at the end, -1 on a read error

// Receiving. receive_block: the block number, -10 for EOT, or -1.
int receive_pathname(uint8_t* header);  // header: 1024 bytes
int receive_file_blocks();
int receive_block(uint8_t* buffer, int first_timeout);
// Writes to the open output file; a short write or a file error reports "File write ERROR"
// and returns -1, so a full disk fails the transfer instead of passing as received.
int write_block(const uint8_t* buffer, int length);
int close_received();  // closes the output file; 0 or -1

// Clears the engine's own buffers and reply memory.
void xymodem_reset();
