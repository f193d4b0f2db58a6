// The transfer-queue protocol shared by the terminal and attached programs (the GIF viewer):
// queue names, request codes, the element header and the greeting record. Nothing else is shared.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "the records are little-endian");

// A queue is a Unix-domain SOCK_SEQPACKET socket "TRANSFER.TAP.<L>" (L = 'A' .. 'J') in the
// directory "qnt" of $XDG_RUNTIME_DIR, or in "/tmp/qnt-<uid>" without one; the directory is
// the user's own with mode 0700. The attached program binds and listens; the terminal
// connects once per transfer file and sends one datagram per element.
constexpr const char* kTapQueuePrefix = "TRANSFER.TAP.";
constexpr const char* kTapRuntimeSubdir = "qnt";
constexpr char kTapFirstLetter = 'A';
constexpr int kTapQueueCount = 10;  // 'A' .. 'J'

// Request codes.
enum TapCode : int32_t {
    kTapOpenRead = 0,   // data: the file name, NUL-terminated (length counts the NUL)
    kTapOpenWrite = 1,  // opened for writing or appending; data: the file name as above
    kTapWrite = 3,      // data: the bytes written (on appending, first the existing content)
    kTapRead = 4,       // data: the bytes read in a block
    kTapGetc = 5,       // data: the one byte read
    kTapSeek = 6,       // no data; the length word holds the new file position
    kTapClose = 7,      // no data, length 0
    kTapGreeting = 8,   // data: one TapGreeting, sent first on every connection
};

// Every element is one datagram holding this header. When length is above 0 (and the code is
// not 6) the datagram carries one descriptor (SCM_RIGHTS) of a memfd holding exactly the data;
// the receiver owns it and closes it.
struct TapElementHeader {
    int32_t code;
    int32_t length;
};
static_assert(sizeof(TapElementHeader) == 8);

// The greeting, 44 bytes. There are no window handles to share between processes, so the
// first word holds the terminal's process id. The bytes after each NUL are not defined.
struct TapGreeting {
    int32_t window;
    char product[33];  // "Quennet " with its trailing blank
    char version[5];   // "0.99"
    char padding[2];
};
static_assert(sizeof(TapGreeting) == 44);
static_assert(offsetof(TapGreeting, product) == 4 && offsetof(TapGreeting, version) == 37);

constexpr const char* kTapProduct = "Quennet ";
constexpr const char* kTapVersion = "0.99";
