// The plug-in protocol host: PIP*.so libraries found at start-up, checked before they are
// loaded, the host block of services rebuilt before every call, the "Plug In DLLs" dialog,
// transfers through a plug-in and the start triggers matched against the received line.
#pragma once

#include <string>
#include <vector>

#include "include/pip.h"

constexpr int kPipMax = 16;

// What the host needs from the layers above it, given by start-up before pip_load_all: the
// flag that suspends the window's own use of the line during a transfer, the window system's
// handles (both nullptr without a user interface), and the program that tries a library
// before it is loaded here: run as "PROGRAM --pip-probe PATH", it must call pip_probe_main
// before anything else (nullptr: libraries are loaded without a trial, as the host's own
// tests do).
struct PipEnvironment {
    int* transfer_active = nullptr;
    void* anchor = nullptr;
    void* owner = nullptr;
    const char* probe_program = nullptr;
};
void pip_set_environment(const PipEnvironment& env);

// The hidden option of the trial run, and the trial itself: loads the library at path, calls
// its pipIntro with a block that has no line, screen or window, writes its one-byte answer to
// descriptor 3 and ends the process. Never returns.
constexpr const char* kPipProbeOption = "--pip-probe";
[[noreturn]] void pip_probe_main(const char* path);

// Start-up, once: loads the plug-ins of the data directory (the working directory) and then
// those next to the running program that the data directory does not hold by the same file
// name; installs the trigger check with the receive path.
void pip_load_all();
// The same over the given directories, in order (tests, and pip_load_all itself). In each
// one the files PIP*.so are taken in name order; at most kPipMax are kept. A file that is not
// a loadable library, lacks one of the six entry points, or whose pipIntro leaves no
// accepted struct_version (a plug-in that refused the host) is unloaded and not listed. A
// file, or the directory it is in, that is writable by other users or owned by someone other
// than the user or root is not even opened; an info line names it and the reason. With a
// probe program, a library new or changed since its last trial (by real path, size,
// modification and change time, inode; verdicts kept in the profile under "Quennet PIP
// checks") is first tried in a child process; one that crashes there, ends it without an
// answer or takes more than 5 s is refused with an info line, and one that is no plug-in is
// skipped. An end request (SIGTERM) kills a running trial and stops the loading.
void pip_load_from(const std::vector<std::string>& dirs);
// Program end: frees every loaded library.
void pip_free_all();

int pip_count();
// Record i in load order (0 .. pip_count() - 1), or nullptr.
PipModule* pip_module(int i);
// Why each refused file was not loaded, "NAME: reason", in the order met.
const std::vector<std::string>& pip_refusals();

// The block handed to every call, rebuilt by pip_host_fill from the settings and the line.
extern PipHost pip_host;
void pip_host_fill();

// The Plugs command: the modal dialog 20042 listing the plug-ins by name.
void pip_dialog();
// Setup with plug-in i: pipInit, pipSetup and pipCleanup, each whatever the one before said.
void pip_setup(int i);
// A transfer with plug-in i: pipInit (non-zero: 1 and nothing else is called), then with
// the transfer flag set pipSend (pipReceive) with no file and flag 0, then pipCleanup; returns
// what pipSend (pipReceive) returned. A call while a plug-in runs returns 1 at once.
int pip_upload(int i);
int pip_download(int i);
// After every received byte other than CR and LF, with the received line: starts the upload,
// then the download, of each plug-in whose trigger the line ends with, in table order.
void pip_check_triggers(const char* line, int length);
