// Protocol state shared by the XModem/YModem block engine, the ZModem sender and receiver and
// the transfer main routines: one record, reset at the start of every upload or download.
#pragma once

#include <cstdint>

struct TapFile;

// Modes, from the request's protocol (transfer/request.h).
enum ProtoMode {
    PROTO_SINGLE = 0,  // one file, XModem
    PROTO_YMODEM = 1,  // batch, YModem only
    PROTO_ZMODEM = 2,  // batch, ZModem first, YModem when the other side is silent
};

// The size that stands for "not known" and the limit that texts compare against.
constexpr long SIZE_UNKNOWN = 2000000000L;
constexpr long SIZE_KNOWN_LIMIT = 1000000000L;

struct ProtoState {
    int mode;  // ProtoMode

    // Option flags from the option word.
    int binary;          // "b": no conversion (ZModem conversion byte 1 on send)
    int chop;            // "C": the receiver removes the fill of the last block
    int always_discard;  // "0": the ZModem receiver fails after the first complete file

    // Block engine (both directions).
    int block_len;  // 128 or 1024; on send also the ZModem subpacket length (32..1024)
    int char_mask;  // 0xFF: all eight bits
    int use_crc;    // 0 checksum, 1 CRC-16
    int first_block;
    int g_mode;         // the receiver asked with "G": blocks go out without waiting for ACK
    int sectors_sent;   // 128-byte units acknowledged in the current file
    int reply_timeout;  // tenths
    int rx_timeout;     // tenths; ZModem reads use it (100 receiving, 150 sending)

    // ZModem options kept here so every start resets them in one place.
    int garbage_base;     // characters allowed before a header start, plus the line speed
    int want_crc32;       // sender: use CRC-32 when the receiver offers it
    int reply_type;       // receiver: next announcement type, ZRINIT (1) or ZSKIP (5) once
    int zmodem_seen;      // set by every correctly received ZModem header in this transfer
    int zmodem_receiver;  // sender: a ZModem receiver answered (its ZRINIT was taken)
    int file_conversion;  // receiver: ZF0 of the last ZFILE (1 = binary), 0 when none
    int file_management;  // receiver: ZF1 of the last ZFILE (3 append, 7 protect), 0 when none
    // ZModem byte counter: the sender's position after the last subpacket (-1 before the
    // first file); the receiver's bytes of the current file written so far, set to the
    // present length of the file by the header processing when the user chose RESUME.
    long byte_count;
    // ZModem sender read-ahead, reset for every file sent.
    long last_read_pos;
    int last_read_len;  // -1 when no buffer was read
    int reuse_buffer;

    // File header of YModem block 0 and the ZModem ZFILE data: name, NUL, information text.
    uint8_t header[1024];
    char pathname[260];  // target path, at most 259 characters

    // Send file list and the current file.
    int files_left;
    long bytes_left_total;
    long file_size;  // size of the file being sent (-1 when it cannot be opened)

    // Receive side of the current file.
    long file_length;  // size announced in the header, 0 when none
    long bytes_left;   // still expected; SIZE_UNKNOWN when the size is not known

    TapFile* in_file;   // file being sent, nullptr when none
    TapFile* out_file;  // file being received, nullptr when none

    int files_sent;   // files opened for sending
    int send_errors;  // files that could not be read or opened
    int exit_code;    // 0, 128 failure or cancel, 146 user abort of a send (bit 0: skipped files)
};

extern ProtoState proto;

// Everything zero, then the start values of an upload or of a download.
void proto_reset_sender();
void proto_reset_receiver();

// Everything zero, as at program start (tests).
void proto_reset();
