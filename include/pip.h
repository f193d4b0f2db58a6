// The plug-in protocol interface, both sides: the host block of services the terminal hands a
// plug-in, the plug-in's module record, and the six entry points a plug-in library exports by
// name. A third party builds a plug-in against this header alone (C++, no other header).
#pragma once

#include <cstdint>

// The host's interface version. A plug-in accepts a host whose version has 0x10 in bits 4-7
// (16-31) and refuses every call from any other with a non-zero result.
constexpr int32_t kPipHostVersion = 16;
// The record version a plug-in writes into struct_version in pipIntro.
constexpr int32_t kPipStructVersion = 16;

inline bool pip_version_accepted(int32_t version) {
    return (version & 0xF0) == 0x10;
}

// Bits of PipModule::caps that disable the host's buttons for the plug-in; the other bits
// are the plug-in's own.
constexpr int32_t kPipNoSetup = 0x100;
constexpr int32_t kPipNoUpload = 0x200;
constexpr int32_t kPipNoDownload = 0x400;

// Capacities include the terminating NUL.
constexpr int kPipNameSize = 17;
constexpr int kPipDescriptionSize = 65;
constexpr int kPipUploadTriggerSize = 33;
constexpr int kPipDownloadTriggerSize = 49;
constexpr int kPipDirSize = 260;

extern "C" {

// Rebuilt by the host before every call into a plug-in, so what a plug-in wrote into it does
// not survive to the next call. Every service may be called only during a call from the host,
// on the thread that made it.
struct PipHost {
    int32_t version;  // kPipHostVersion
    void* anchor;     // the window system; nullptr when the program has no user interface
    int32_t reserved;
    int32_t baud;  // current line speed in bit/s
    char upload_dir[kPipDirSize];
    char download_dir[kPipDirSize];
    void (*put_char)(int ch);                         // one character on the terminal screen
    void (*put_text)(const char* text, int length);   // raw text on the screen, no emulation
    int (*rx_ready)();                                // non-zero when rx_byte would return a byte
    int (*rx_byte)();                                 // next received byte 0-255, or 256 for none
    void (*tx_byte)(int ch);                          // sends one byte
    void (*tx_text)(const char* buffer, int length);  // sends length bytes
    // Pushes bytes back so that the next rx_byte calls return them again, in order (at most
    // 32; a new push-back replaces what was pushed back before).
    void (*unread)(const char* buffer, int length);
    void (*send_break)();  // a break of the configured length
    void* owner;           // the main frame window (a QWidget*), owner of a plug-in's dialogs
    void (*error_box)(const char* text);  // message box titled "Error"
    void (*info_box)(const char* text);   // message box titled "Information"
    // Dispatches the window events waiting and returns; call it regularly during long work.
    // Its result is 0 while the program goes on, and non-zero once the program is ending (a
    // signal or the window system asked it to): stop the work and return from the entry point
    // within a second or two. The slot kept its place and the version its number when the
    // result was added, so a plug-in built when it returned nothing still works; it just
    // does not learn of the end.
    int (*pump)();
};

struct PipModule;

// pipIntro, pipInit, pipSetup and pipCleanup: 0 for success, non-zero for failure or refusal.
using PipEntry = int (*)(PipHost* host, PipModule* module);
// pipSend and pipReceive: the host passes no file (nullptr) and flag 0.
using PipTransfer = int (*)(PipHost* host, PipModule* module, const char* file, int flag);

// One per loaded plug-in, cleared by the host before pipIntro.
struct PipModule {
    int32_t struct_version;   // plug-in: kPipStructVersion
    int32_t caps;             // plug-in: kPipNo* bits and its own
    int32_t caps2;            // plug-in's own; the host does not read it
    char name[kPipNameSize];  // plug-in: shown in the host's list
    char description[kPipDescriptionSize];
    // Plug-in: received text whose arrival at the end of a line starts an upload (download)
    // by itself; empty for none.
    char upload_trigger[kPipUploadTriggerSize];
    char download_trigger[kPipDownloadTriggerSize];
    void* module;       // host: the library's handle from dlopen
    PipEntry pipIntro;  // host: the library's entry points
    PipEntry pipInit;
    PipEntry pipSetup;
    PipTransfer pipSend;
    PipTransfer pipReceive;
    PipEntry pipCleanup;
    void* private_data;  // plug-in: its state from pipInit to pipCleanup; nullptr otherwise
};

}  // extern "C"

// Put in front of each of the six definitions: pipIntro, pipInit, pipSetup, pipSend,
// pipReceive and pipCleanup, exported unmangled by these names.
#define PIP_EXPORT extern "C" __attribute__((visibility("default")))
