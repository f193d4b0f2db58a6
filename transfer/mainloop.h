// The sender and receiver main routines of XModem, YModem and ZModem: argument vector, protocol
// state, the transfer frame, the file loop, and the file header built and processed for each file.
#pragma once

struct TransferRequest;

// The request's protocol gives the mode, its options the flags; its path is the file to send
// or the target (a directory prefix ending in "/" for a batch). Return the exit code.
int send_main(const TransferRequest& request);
int receive_main(const TransferRequest& request);

// 0 (sent or skipped) or -1.
int send_file(const char* name);
// "" ends a batch. 0, 5 (the ZModem receiver skipped the file) or -1.
int send_header(const char* name);
// Takes the header buffer (name, NUL, information text) and opens the target file under the
// prefix held in proto.pathname: 0 (file open) or -1 (skipped, refused or unopenable).
int process_header(const unsigned char* buffer);
