// What one transfer is to do, and the protocols that can do it: the request record a caller
// builds from the settings (and a script its flags over them), and the one table of protocols
// that the commands, the ZModem autostart, scripts and the status line read.
#pragma once

#include <string>
#include <vector>

#include "serial/serial.h"

struct TransferRequest;

// One row per protocol. Adding a protocol is its send and receive routines and one row.
struct TransferProtocol {
    int id;                   // the value of settings.protocol and of its notebook button
    char key;                 // the flag letter of the script commands upload and download
    const char* name;         // "XModem": the status line; its first letter titles a transfer
    const char* select_name;  // "XMODEM ": put into the file dialog's title
    int mode;                 // ProtoMode of the main routines (transfer/proto.h)
    bool batch;               // an upload carries several files: its file dialog takes several
    int (*send)(const TransferRequest& request);     // returns the exit code
    int (*receive)(const TransferRequest& request);  // returns the exit code
};

constexpr int kProtocolXmodem = 1;
constexpr int kProtocolYmodem = 2;
constexpr int kProtocolZmodem = 3;

// The row of a settings value, or of a key letter in either case; nullptr when none has it.
const TransferProtocol* transfer_protocol(int id);
const TransferProtocol* transfer_protocol_by_key(char key);
// The protocol's name for the status line; "#ERROR" for a value no row has.
const char* transfer_protocol_name(int id);

enum TransferDirection { kTransferReceive = 0, kTransferSend = 1 };

struct TransferRequest {
    int direction;                     // TransferDirection
    const TransferProtocol* protocol;  // nullptr: none (an options file may hold any value)
    int crc;                           // receiving: ask for CRC-16 blocks ("C")
    int block_1k;                      // sending: 1024-byte blocks
    int chop;                          // receiving: the fill of the last block is cut off
    int always_discard;                // receiving ZModem: fail after the first complete file
    bool ask;                          // no path was given: the file dialog asks for one
    std::string path;                  // file name, or for a single-file download the target
    // Sending several files as one batch, in order (path is then not used); empty: path alone.
    std::vector<std::string> files;
    std::string download_dir;  // where batch downloads land
    std::string upload_dir;    // where the file dialog of an upload starts
    bool set_line;             // line is programmed for the transfer's duration
    LineFraming line;
};

// Nothing asked: no protocol, every option off, no path.
void transfer_request_reset(TransferRequest* request);
// A request as the settings make it: their protocol and options, the directories, and for a
// download the line without XON/XOFF and with 8 data bits (parity none when the bits change).
// path nullptr: the file dialog asks (where the protocol needs a name).
void transfer_request_fill(TransferRequest* request, int direction, const char* path);
