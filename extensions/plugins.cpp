// The plug-in protocol host: the table of loaded plug-ins, the checks a library passes before
// it is opened, the host block and its services, Setup, Upload and Download through a
// plug-in, the "Plug In DLLs" dialog and the start triggers.
#include "extensions/plugins.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/profile.h"
#include "platform/prompts.h"
#include "platform/shutdown.h"
#include "platform/ui.h"
#include "resources/dialog2.h"
#include "resources/dialogs.h"
#include "screen/output.h"
#include "serial/receive.h"
#include "serial/serial.h"
#include "settings/settings.h"

extern char** environ;

PipHost pip_host;

namespace {

// The loaded plug-ins and what the host keeps for them.
struct LoadedPlugins {
    PipModule table[kPipMax] = {};
    int count = 0;
    char files[kPipMax][NAME_MAX + 1] = {};  // the file name each record was loaded from
    std::vector<std::string> refusals;
    PipEnvironment env;
    bool busy = false;  // a plug-in is being called: no second operation starts
};
LoadedPlugins g_pl{};

// ---- The host's services ------------------------------------------------------------------

void host_put_char(int ch) {
    const uint8_t b = static_cast<uint8_t>(ch);
    conputs(&b, 1);
}
void host_put_text(const char* text, int length) {
    if (text && length > 0) conputs(text, length);
}
int host_rx_ready() {
    return serial_data_ready() ? 1 : 0;
}
int host_rx_byte() {
    return serial_getc();
}
void host_tx_byte(int ch) {
    serial_putc(ch & 0xFF);
}
void host_tx_text(const char* buffer, int length) {
    if (buffer && length > 0) io_serputs(buffer, length);
}
void host_unread(const char* buffer, int length) {
    if (!buffer || length <= 0) return;
    serial_unget(reinterpret_cast<const uint8_t*>(buffer), std::min(length, 32));
}
void host_send_break() {
    serial_break();
}
void host_error_box(const char* text) {
    error_box(text ? text : "");
}
void host_info_box(const char* text) {
    info_box(text ? text : "");
}
int host_pump() {
    if (ui().pump) ui().pump();
    return shutdown_requested() ? 1 : 0;
}

// ---- Loading ------------------------------------------------------------------------------

// Why a library file or its directory is not to be trusted, or nullptr: code that another
// user could have put or changed there is never run.
const char* distrust(const struct stat& st) {
    if (st.st_uid != getuid() && st.st_uid != 0) return "owned by another user";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "writable by other users";
    return nullptr;
}

void refuse(const char* file, const char* what, const char* reason) {
    char text[400];
    std::snprintf(text, sizeof text, "Plug-in %s not loaded: %s %s", file, what, reason);
    g_pl.refusals.push_back(text);
    info_line_failure(text);
}

bool is_plugin_name(const char* name) {
    const size_t n = std::strlen(name);
    return n > 6 && std::strncmp(name, "PIP", 3) == 0 && std::strcmp(name + n - 3, ".so") == 0;
}

bool already_loaded(const char* file) {
    for (int i = 0; i < g_pl.count; i++)
        if (std::strcmp(g_pl.files[i], file) == 0) return true;
    return false;
}

// The real path of dir/file and its status once the checks pass; false otherwise.
bool passes_checks(const std::string& dir, const char* file, std::string& path, struct stat& st) {
    char real[PATH_MAX];
    if (!realpath((dir + "/" + file).c_str(), real)) return false;
    std::string parent(real);
    parent.erase(parent.rfind('/') == 0 ? 1 : parent.rfind('/'));
    if (stat(parent.c_str(), &st) != 0) return false;
    if (const char* why = distrust(st)) {
        refuse(file, "its directory is", why);
        return false;
    }
    // Nobody else can write the directory, so the file checked is the file loaded.
    if (lstat(real, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (const char* why = distrust(st)) {
        refuse(file, "it is", why);
        return false;
    }
    path = real;
    return true;
}

// The six entry points into m; false when one is missing.
bool resolve_entries(void* handle, PipModule& m) {
    m.module = handle;
    m.pipIntro = reinterpret_cast<PipEntry>(dlsym(handle, "pipIntro"));
    m.pipInit = reinterpret_cast<PipEntry>(dlsym(handle, "pipInit"));
    m.pipSetup = reinterpret_cast<PipEntry>(dlsym(handle, "pipSetup"));
    m.pipSend = reinterpret_cast<PipTransfer>(dlsym(handle, "pipSend"));
    m.pipReceive = reinterpret_cast<PipTransfer>(dlsym(handle, "pipReceive"));
    m.pipCleanup = reinterpret_cast<PipEntry>(dlsym(handle, "pipCleanup"));
    return m.pipIntro && m.pipInit && m.pipSetup && m.pipSend && m.pipReceive && m.pipCleanup;
}

// ---- Trying a library in a child process first ----------------------------------------------

// A library runs code when it is loaded and when pipIntro describes it; a broken one would
// take the whole program down (and leave the device's lock behind), so each new or changed
// library is first loaded in a short-lived child, and only one that answered there is loaded
// here. The verdict is remembered by path, size, times and inode.
constexpr int kProbeMs = 5000;
constexpr int kProbeReportFd = 3;  // where the child writes its one-byte answer
constexpr char kProbeYes = 'Y';
constexpr char kProbeNo = 'N';
constexpr const char* kVerdictApp = "Quennet PIP checks";

enum Verdict : int32_t {
    kVerdictNone = 0,  // not tried: the program is ending
    kVerdictOk = 1,
    kVerdictNotPlugin = 2,  // no library, an entry point missing, or it refused this host
    kVerdictCrashed = 3,    // detail: the signal
    kVerdictHung = 4,
    kVerdictEnded = 5,    // it ended the child without answering; detail: the exit code
    kVerdictNoChild = 6,  // the child could not be started
};

// As stored in the profile under the library's real path.
struct VerdictRecord {
    int64_t size, mtime_s, mtime_ns, ctime_s, ctime_ns, inode;
    int32_t verdict, detail;
};

VerdictRecord verdict_for(const struct stat& st) {
    VerdictRecord r{};
    r.size = st.st_size;
    r.mtime_s = st.st_mtim.tv_sec;
    r.mtime_ns = st.st_mtim.tv_nsec;
    r.ctime_s = st.st_ctim.tv_sec;
    r.ctime_ns = st.st_ctim.tv_nsec;
    r.inode = static_cast<int64_t>(st.st_ino);
    return r;
}

bool same_file(const VerdictRecord& a, const VerdictRecord& b) {
    return a.size == b.size && a.mtime_s == b.mtime_s && a.mtime_ns == b.mtime_ns &&
           a.ctime_s == b.ctime_s && a.ctime_ns == b.ctime_ns && a.inode == b.inode;
}

// The services of the block a library is tried with: there is no line, screen or window.
void probe_put_char(int) {}
void probe_put_text(const char*, int) {}
int probe_rx_ready() {
    return 0;
}
int probe_rx_byte() {
    return 256;
}
void probe_tx_byte(int) {}
void probe_tx_text(const char*, int) {}
void probe_unread(const char*, int) {}
void probe_send_break() {}
void probe_box(const char*) {}
int probe_pump() {
    return 0;
}

void probe_host_fill(PipHost& h) {
    std::memset(&h, 0, sizeof h);
    h.version = kPipHostVersion;
    h.put_char = probe_put_char;
    h.put_text = probe_put_text;
    h.rx_ready = probe_rx_ready;
    h.rx_byte = probe_rx_byte;
    h.tx_byte = probe_tx_byte;
    h.tx_text = probe_tx_text;
    h.unread = probe_unread;
    h.send_break = probe_send_break;
    h.error_box = probe_box;
    h.info_box = probe_box;
    h.pump = probe_pump;
}

pid_t probe_spawn(const char* path, int report_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, report_fd, kProbeReportFd);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGXFSZ}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string program = g_pl.env.probe_program;
    std::string option = kPipProbeOption;
    std::string library = path;
    char* argv[] = {program.data(), option.data(), library.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return pid;
}

// Tries the library in a child: its verdict, or kVerdictNone when the program is asked to
// end meanwhile (the child is killed at once).
Verdict probe(const char* path, int32_t* detail) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return kVerdictNoChild;
    // Kept off the child's report descriptor, whose dup2 would otherwise keep close-on-exec.
    const int writer = fcntl(fds[1], F_DUPFD_CLOEXEC, kProbeReportFd + 1);
    close(fds[1]);
    const pid_t pid = writer >= 0 ? probe_spawn(path, writer) : -1;
    if (writer >= 0) close(writer);
    if (pid < 0) {
        close(fds[0]);
        return kVerdictNoChild;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kProbeMs);
    int status = 0;
    Verdict v = kVerdictNone;
    for (;;) {
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        if (shutdown_requested() || std::chrono::steady_clock::now() > deadline) {
            v = shutdown_requested() ? kVerdictNone : kVerdictHung;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            close(fds[0]);
            return v;
        }
        poll(nullptr, 0, 10);
    }
    char answer = 0;
    if (read(fds[0], &answer, 1) != 1) answer = 0;
    close(fds[0]);
    if (WIFSIGNALED(status)) {
        *detail = WTERMSIG(status);
        return kVerdictCrashed;
    }
    if (answer == kProbeYes) return kVerdictOk;
    if (answer == kProbeNo) return kVerdictNotPlugin;
    *detail = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    return kVerdictEnded;
}

// Whether the library at path (of file) may be loaded here: its remembered verdict, or the
// one a child gives now. Sets *ending when the program was asked to end meanwhile.
bool tried_and_passed(const std::string& path, const struct stat& st, const char* file,
                      bool* ending) {
    VerdictRecord r = verdict_for(st);
    VerdictRecord stored{};
    const bool known =
        profile_read(kVerdictApp, path.c_str(), &stored, sizeof stored) == sizeof stored &&
        same_file(stored, r);
    if (known) {
        r = stored;
    } else {
        r.verdict = probe(path.c_str(), &r.detail);
        if (r.verdict == kVerdictNone) {
            *ending = true;
            return false;
        }
        if (r.verdict != kVerdictNoChild) profile_write(kVerdictApp, path.c_str(), &r, sizeof r);
    }
    char why[160];
    switch (r.verdict) {
        case kVerdictOk:
            return true;
        case kVerdictNotPlugin:
            return false;  // skipped without a word, as a library that fails here is
        case kVerdictCrashed:
            std::snprintf(why, sizeof why, "crashed when tried (%s)", strsignal(r.detail));
            break;
        case kVerdictHung:
            std::snprintf(why, sizeof why, "did not answer within %d s when tried",
                          kProbeMs / 1000);
            break;
        case kVerdictEnded:
            std::snprintf(why, sizeof why, "ended its trial run (exit code %d)", r.detail);
            break;
        default:
            std::snprintf(why, sizeof why, "could not be tried");
            break;
    }
    refuse(file, "it", why);
    return false;
}

// Texts a plug-in wrote stay within their arrays, and its name can be shown as one list row.
void tidy_texts(PipModule& m, const char* file) {
    m.name[kPipNameSize - 1] = 0;
    m.description[kPipDescriptionSize - 1] = 0;
    m.upload_trigger[kPipUploadTriggerSize - 1] = 0;
    m.download_trigger[kPipDownloadTriggerSize - 1] = 0;
    for (char* p = m.name; *p; p++)
        if (static_cast<unsigned char>(*p) < 32) *p = '?';
    if (!m.name[0]) {
        std::snprintf(m.name, sizeof m.name, "%.*s", static_cast<int>(std::strlen(file) - 3), file);
    }
}

// Loads dir/file into the next record unless a check refuses it; sets *ending when the
// program was asked to end while the library was tried.
void load_one(const std::string& dir, const char* file, bool* ending) {
    std::string path;
    struct stat st;
    if (!passes_checks(dir, file, path, st)) return;
    if (g_pl.env.probe_program && !tried_and_passed(path, st, file, ending)) return;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    PipModule& m = g_pl.table[g_pl.count];
    std::memset(&m, 0, sizeof m);
    if (!resolve_entries(handle, m)) {
        dlclose(handle);
        return;
    }
    const PipModule entries = m;
    pip_host_fill();
    m.pipIntro(&pip_host, &m);
    // A plug-in that refused this host wrote nothing and is never called again.
    if (!pip_version_accepted(m.struct_version)) {
        dlclose(handle);
        return;
    }
    // The host's fields as the host set them, whatever the plug-in wrote there.
    m.module = handle;
    m.pipIntro = entries.pipIntro;
    m.pipInit = entries.pipInit;
    m.pipSetup = entries.pipSetup;
    m.pipSend = entries.pipSend;
    m.pipReceive = entries.pipReceive;
    m.pipCleanup = entries.pipCleanup;
    m.private_data = nullptr;
    tidy_texts(m, file);
    std::snprintf(g_pl.files[g_pl.count], sizeof g_pl.files[g_pl.count], "%s", file);
    g_pl.count++;
}

std::string program_dir() {
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "";
    exe[n] = 0;
    std::string dir(exe);
    return dir.substr(0, dir.rfind('/'));
}

int run_transfer(int i, bool send) {
    PipModule* m = pip_module(i);
    if (!m || g_pl.busy) return 1;
    g_pl.busy = true;
    pip_host_fill();
    if (m->pipInit(&pip_host, m) != 0) {
        g_pl.busy = false;
        return 1;
    }
    const int was_active = g_pl.env.transfer_active ? *g_pl.env.transfer_active : 0;
    if (g_pl.env.transfer_active) *g_pl.env.transfer_active = 1;
    pip_host_fill();
    const int r =
        send ? m->pipSend(&pip_host, m, nullptr, 0) : m->pipReceive(&pip_host, m, nullptr, 0);
    if (g_pl.env.transfer_active) *g_pl.env.transfer_active = was_active;
    pip_host_fill();
    m->pipCleanup(&pip_host, m);
    g_pl.busy = false;
    return r;
}

// A button given in the record shows the record's text, so it takes the template's label.
void button_state(UiDialog& d, int id, bool enabled) {
    UiControl& b = d.control(id);
    const DialogTemplate* t = dialog_find(d.template_id);
    const ControlTemplate* c = t ? dialog_control(*t, id) : nullptr;
    if (c && c->text) b.text = c->text;
    b.enabled = enabled;
}

bool line_ends_with(const char* line, int length, const char* text) {
    const int n = static_cast<int>(std::strlen(text));
    return n > 0 && n <= length && std::memcmp(line + length - n, text, n) == 0;
}

}  // namespace

void pip_set_environment(const PipEnvironment& env) {
    g_pl.env = env;
}

void pip_host_fill() {
    PipHost& h = pip_host;
    std::memset(&h, 0, sizeof h);
    h.version = kPipHostVersion;
    h.anchor = g_pl.env.anchor;
    // The plug-in record's rate is signed; no line runs beyond its range.
    h.baud = static_cast<int32_t>(settings.baud > INT32_MAX ? INT32_MAX : settings.baud);
    std::snprintf(h.upload_dir, sizeof h.upload_dir, "%s", settings.upload_dir);
    std::snprintf(h.download_dir, sizeof h.download_dir, "%s", settings.download_dir);
    h.put_char = host_put_char;
    h.put_text = host_put_text;
    h.rx_ready = host_rx_ready;
    h.rx_byte = host_rx_byte;
    h.tx_byte = host_tx_byte;
    h.tx_text = host_tx_text;
    h.unread = host_unread;
    h.send_break = host_send_break;
    h.owner = g_pl.env.owner;
    h.error_box = host_error_box;
    h.info_box = host_info_box;
    h.pump = host_pump;
}

namespace {

// The loaded plug-ins' trigger texts, for the receive poll to find at the end of the line.
static_assert(2 * kPipMax <= kTriggerMax && kPipDownloadTriggerSize - 1 <= kTriggerChars &&
              kPipUploadTriggerSize - 1 <= kTriggerChars);
void share_triggers() {
    const char* texts[2 * kPipMax];
    int n = 0;
    for (int i = 0; i < g_pl.count; i++) {
        texts[n++] = g_pl.table[i].upload_trigger;
        texts[n++] = g_pl.table[i].download_trigger;
    }
    receive_set_triggers(texts, n);
}

void load_from(const std::vector<std::string>& dirs) {
    for (const std::string& dir : dirs) {
        DIR* d = opendir(dir.c_str());
        if (!d) continue;
        std::vector<std::string> names;
        while (dirent* e = readdir(d))
            if (is_plugin_name(e->d_name)) names.push_back(e->d_name);
        closedir(d);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            if (g_pl.count == kPipMax) return;  // the table is full: the rest are ignored
            bool ending = shutdown_requested();
            if (!ending && !already_loaded(name.c_str())) load_one(dir, name.c_str(), &ending);
            if (ending) return;  // no further library is tried once the program is to end
        }
    }
}

}  // namespace

void pip_load_from(const std::vector<std::string>& dirs) {
    pip_host_fill();
    load_from(dirs);
    share_triggers();
}

void pip_load_all() {
    char cwd[PATH_MAX];
    std::vector<std::string> dirs;
    if (getcwd(cwd, sizeof cwd)) dirs.push_back(cwd);
    const std::string beside = program_dir();
    if (!beside.empty()) {
        dirs.push_back(beside);
        // An installed qnt lives in PREFIX/bin, its plug-ins in PREFIX/lib/qnt/plugins.
        dirs.push_back(beside + "/../lib/qnt/plugins");
    }
    pip_load_from(dirs);
}

void pip_free_all() {
    for (int i = 0; i < g_pl.count; i++)
        if (g_pl.table[i].module) dlclose(g_pl.table[i].module);
    std::memset(g_pl.table, 0, sizeof g_pl.table);
    g_pl.count = 0;
    g_pl.refusals.clear();
    g_pl.busy = false;
    receive_set_triggers(nullptr, 0);
}

int pip_count() {
    return g_pl.count;
}

PipModule* pip_module(int i) {
    return i >= 0 && i < g_pl.count ? &g_pl.table[i] : nullptr;
}

const std::vector<std::string>& pip_refusals() {
    return g_pl.refusals;
}

void pip_setup(int i) {
    PipModule* m = pip_module(i);
    if (!m || g_pl.busy) return;
    g_pl.busy = true;
    pip_host_fill();
    m->pipInit(&pip_host, m);
    pip_host_fill();
    m->pipSetup(&pip_host, m);
    pip_host_fill();
    m->pipCleanup(&pip_host, m);
    g_pl.busy = false;
}

int pip_upload(int i) {
    return run_transfer(i, true);
}

int pip_download(int i) {
    return run_transfer(i, false);
}

void pip_check_triggers(const char* line, int length) {
    if (g_pl.busy || !line) return;
    for (int i = 0; i < g_pl.count; i++) {
        const PipModule& m = g_pl.table[i];
        if (line_ends_with(line, length, m.upload_trigger)) pip_upload(i);
        if (line_ends_with(line, length, m.download_trigger)) pip_download(i);
    }
}

void pip_dialog() {
    if (g_pl.count == 0 || !ui().run_dialog) return;
    int order[kPipMax];
    for (int i = 0; i < g_pl.count; i++) order[i] = i;
    std::stable_sort(order, order + g_pl.count, [](int a, int b) {
        return std::strcmp(g_pl.table[a].name, g_pl.table[b].name) < 0;
    });
    std::string items;
    for (int r = 0; r < g_pl.count; r++) items += std::string(g_pl.table[order[r]].name) + "\n";
    // The service has no word for a change of selection, so the buttons follow the plug-in
    // selected when the dialog opens; it opens again after each action, and an action the
    // plug-in of the row chosen does not offer is not carried out.
    int row = 0;
    for (;;) {
        const int32_t caps = g_pl.table[order[row]].caps;
        UiDialog d;
        d.template_id = kDlgPlugs;
        UiControl& list = d.control(kLstPlugs);
        list.text = items;
        list.value = row;
        button_state(d, kBtnPlugSetup, !(caps & kPipNoSetup));
        button_state(d, kBtnPlugUpload, !(caps & kPipNoUpload));
        button_state(d, kBtnPlugDownload, !(caps & kPipNoDownload));
        const int command = ui().run_dialog(d);
        if (command != kBtnPlugSetup && command != kBtnPlugUpload && command != kBtnPlugDownload)
            return;
        const int chosen = d.find(kLstPlugs) ? d.find(kLstPlugs)->value : -1;
        if (chosen < 0 || chosen >= g_pl.count) continue;  // nothing selected: nothing happens
        row = chosen;
        const int i = order[row];
        const int32_t offered = g_pl.table[i].caps;
        if (command == kBtnPlugSetup && !(offered & kPipNoSetup)) pip_setup(i);
        if (command == kBtnPlugUpload && !(offered & kPipNoUpload)) pip_upload(i);
        if (command == kBtnPlugDownload && !(offered & kPipNoDownload)) pip_download(i);
    }
}

void pip_probe_main(const char* path) {
    // Ends with its parent, leaves no core file, and gives up by itself if nobody ends it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    alarm(kProbeMs / 1000 * 2);
    char answer = kProbeNo;
    if (void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        PipModule m;
        std::memset(&m, 0, sizeof m);
        if (resolve_entries(handle, m)) {
            PipHost host;
            probe_host_fill(host);
            m.pipIntro(&host, &m);
            if (pip_version_accepted(m.struct_version)) answer = kProbeYes;
        }
    }
    (void)!write(kProbeReportFd, &answer, 1);
    // No destructors: the library's own could fail after it answered.
    _exit(0);
}
