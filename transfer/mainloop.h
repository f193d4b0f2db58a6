// The sender and receiver main routines of XModem, YModem and ZModem: argument vector, protocol
// state, the transfer frame, the file loop, and the file header built and processed for each file.
#pragma once

// argv: {program name, option word, file name or target prefix}; returns the exit code.
int send_main(int argc, const char* const* argv);
int receive_main(int argc, const char* const* argv);

// 0 (sent or skipped) or -1.
int send_file(const char* name);
// "" ends a batch. 0, 5 (the ZModem receiver skipped the file) or -1.
int send_header(const char* name);
// Takes the header buffer (name, NUL, information text) and opens the target file under the
// prefix held in proto.pathname: 0 (file open) or -1 (skipped, refused or unopenable).
int process_header(const unsigned char* buffer);
