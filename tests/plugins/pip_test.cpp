// Test plug-ins built from one source under several names: each records every call it gets
// in the file named by $PIPTEST_LOG, one line per call, and the full one uses every service of
// the host block, so the host is tested through the interface a third-party plug-in uses.
// None checks its arguments for null: the host must never pass one for host or module.
//
// Build switches: PIP_NAME (the name it reports), PIP_CAPS, PIP_TRIGGERS (start texts),
// PIP_REFUSE (accepts only a host of another version), PIP_NO_CLEANUP (lacks pipCleanup),
// PIP_CRASH_ON_LOAD (crashes as it is loaded), PIP_CRASH_IN_INTRO, PIP_LOOP_IN_INTRO (never
// returns from pipIntro), PIP_DRIVE (its upload, started by the text "go-text", runs the
// plug-in library $PIPDRIVE_LIB's upload of $PIPDRIVE_FILE through this host block).
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "include/pip.h"

namespace {

void note(const std::string& line) {
    const char* path = std::getenv("PIPTEST_LOG");
    if (!path) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s %s\n", PIP_NAME, line.c_str());
        std::fclose(f);
    }
}

bool accepted(const PipHost* host) {
#ifdef PIP_REFUSE
    const bool ok = (host->version & 0xF0) == 0x20;
#else
    const bool ok = pip_version_accepted(host->version);
#endif
    if (!ok) note("refused");
    return ok;
}

// What a careless plug-in does to the block: the host must rebuild it before the next call.
void scribble(PipHost* host) {
    host->version = 0;
    host->baud = -1;
    host->pump = nullptr;
    host->upload_dir[0] = 0;
}

#ifdef PIP_CRASH_ON_LOAD
__attribute__((constructor)) void crash_on_load() {
    note("loaded pid=" + std::to_string(getpid()));
    raise(SIGSEGV);
}
#endif

}  // namespace

PIP_EXPORT int pipIntro(PipHost* host, PipModule* module) {
    if (!accepted(host)) return 1;
    note("intro pid=" + std::to_string(getpid()));
#ifdef PIP_CRASH_IN_INTRO
    raise(SIGSEGV);
#endif
#ifdef PIP_LOOP_IN_INTRO
    for (;;) usleep(10000);
#endif
    module->struct_version = kPipStructVersion;
    module->caps = PIP_CAPS;
    std::snprintf(module->name, sizeof module->name, "%s", PIP_NAME);
    std::snprintf(module->description, sizeof module->description, "test plug-in");
#ifdef PIP_TRIGGERS
    std::snprintf(module->upload_trigger, sizeof module->upload_trigger, "go-up");
    std::snprintf(module->download_trigger, sizeof module->download_trigger, "go-down");
#endif
#ifdef PIP_DRIVE
    std::snprintf(module->upload_trigger, sizeof module->upload_trigger, "go-text");
#endif
    scribble(host);
    return 0;
}

PIP_EXPORT int pipInit(PipHost* host, PipModule* module) {
    if (!accepted(host)) return 1;
    note("init baud=" + std::to_string(host->baud) + " up=" + host->upload_dir +
         " private=" + (module->private_data ? "set" : "none"));
    module->private_data = new std::string(PIP_NAME);
    scribble(host);
    return 0;
}

PIP_EXPORT int pipSetup(PipHost* host, PipModule* module) {
    if (!accepted(host)) return 1;
    note("setup " + *static_cast<std::string*>(module->private_data));
    host->info_box("setup of " PIP_NAME);
    host->error_box("no error in " PIP_NAME);
    return 0;
}

#ifdef PIP_DRIVE
// The other library's own module record, as a host would keep it.
int drive(PipHost* host) {
    void* lib = dlopen(std::getenv("PIPDRIVE_LIB"), RTLD_NOW | RTLD_LOCAL);
    if (!lib) return -1;
    PipModule m{};
    m.module = lib;
    auto entry = [lib](const char* name) { return dlsym(lib, name); };
    m.pipIntro = reinterpret_cast<PipEntry>(entry("pipIntro"));
    m.pipInit = reinterpret_cast<PipEntry>(entry("pipInit"));
    m.pipSend = reinterpret_cast<PipTransfer>(entry("pipSend"));
    m.pipCleanup = reinterpret_cast<PipEntry>(entry("pipCleanup"));
    if (!m.pipIntro || !m.pipInit || !m.pipSend || !m.pipCleanup) return -1;
    m.pipIntro(host, &m);
    if (m.pipInit(host, &m) != 0) return -1;
    note("driving");
    const int r = m.pipSend(host, &m, std::getenv("PIPDRIVE_FILE"), 0);
    m.pipCleanup(host, &m);
    return r;
}
#endif

// Says HELLO!, waits for an answer line, reads it twice (the second time after pushing it
// back), sends a break and shows what it got.
PIP_EXPORT int pipSend(PipHost* host, PipModule* module, const char* file, int flag) {
    if (!accepted(host)) return 1;
    note(std::string("send file=") + (file ? file : "none") + " flag=" + std::to_string(flag) +
         " of=" + *static_cast<std::string*>(module->private_data));
#ifdef PIP_DRIVE
    const int driven = drive(host);
    note("drove result=" + std::to_string(driven));
    return driven;
#endif
    host->tx_text("HELLO", 5);
    host->tx_byte('!');
    std::string got;
    for (int waited = 0; waited < 10000 && got.find('\n') == std::string::npos;) {
        host->pump();
        if (!host->rx_ready()) {
            usleep(10000);
            waited += 10;
            continue;
        }
        for (int c; (c = host->rx_byte()) != 256;) got += static_cast<char>(c);
    }
    host->unread(got.data(), static_cast<int>(got.size()));
    std::string again;
    for (int c; (c = host->rx_byte()) != 256;) again += static_cast<char>(c);
    note("got=" + got.substr(0, got.find('\n')) + " again=" + again.substr(0, again.find('\n')));
    host->send_break();
    host->put_text("shown", 5);
    host->put_char('#');
    return 7;
}

PIP_EXPORT int pipReceive(PipHost* host, PipModule* module, const char* file, int flag) {
    if (!accepted(host)) return 1;
    note(std::string("receive file=") + (file ? file : "none") + " flag=" + std::to_string(flag) +
         " of=" + *static_cast<std::string*>(module->private_data));
    return 3;
}

#ifndef PIP_NO_CLEANUP
PIP_EXPORT int pipCleanup(PipHost* host, PipModule* module) {
    if (!accepted(host)) return 1;
    note("cleanup");
    delete static_cast<std::string*>(module->private_data);
    module->private_data = nullptr;
    return 0;
}
#endif
