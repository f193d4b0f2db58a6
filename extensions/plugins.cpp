// The plug-in protocol host: the table of loaded plug-ins, the checks a library passes before
// it is opened, the host block and its services, Setup, Upload and Download through a
// plug-in, the "Plug In DLLs" dialog and the start triggers.
#include "extensions/plugins.h"

#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/prompts.h"
#include "platform/ui.h"
#include "resources/dialog2.h"
#include "resources/dialogs.h"
#include "screen/output.h"
#include "serial/receive.h"
#include "serial/serial.h"
#include "settings/settings.h"

PipHost pip_host;

namespace {

PipModule g_table[kPipMax];
int g_count = 0;
char g_files[kPipMax][NAME_MAX + 1];  // the file name each record was loaded from
std::vector<std::string> g_refusals;
PipEnvironment g_env;
bool g_busy = false;  // a plug-in is being called: no second operation starts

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
void host_pump() {
    if (ui().pump) ui().pump();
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
    g_refusals.push_back(text);
    info_line_failure(text);
}

bool is_plugin_name(const char* name) {
    const size_t n = std::strlen(name);
    return n > 6 && std::strncmp(name, "PIP", 3) == 0 && std::strcmp(name + n - 3, ".so") == 0;
}

bool already_loaded(const char* file) {
    for (int i = 0; i < g_count; i++)
        if (std::strcmp(g_files[i], file) == 0) return true;
    return false;
}

// The library at dir/file opened after the checks, or nullptr.
void* open_checked(const std::string& dir, const char* file) {
    char real[PATH_MAX];
    if (!realpath((dir + "/" + file).c_str(), real)) return nullptr;
    std::string parent(real);
    parent.erase(parent.rfind('/') == 0 ? 1 : parent.rfind('/'));
    struct stat st;
    if (stat(parent.c_str(), &st) != 0) return nullptr;
    if (const char* why = distrust(st)) {
        refuse(file, "its directory is", why);
        return nullptr;
    }
    // Nobody else can write the directory, so the file checked is the file loaded.
    if (lstat(real, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    if (const char* why = distrust(st)) {
        refuse(file, "it is", why);
        return nullptr;
    }
    return dlopen(real, RTLD_NOW | RTLD_LOCAL);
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

void load_one(const std::string& dir, const char* file) {
    void* handle = open_checked(dir, file);
    if (!handle) return;
    PipModule& m = g_table[g_count];
    std::memset(&m, 0, sizeof m);
    m.module = handle;
    m.pipIntro = reinterpret_cast<PipEntry>(dlsym(handle, "pipIntro"));
    m.pipInit = reinterpret_cast<PipEntry>(dlsym(handle, "pipInit"));
    m.pipSetup = reinterpret_cast<PipEntry>(dlsym(handle, "pipSetup"));
    m.pipSend = reinterpret_cast<PipTransfer>(dlsym(handle, "pipSend"));
    m.pipReceive = reinterpret_cast<PipTransfer>(dlsym(handle, "pipReceive"));
    m.pipCleanup = reinterpret_cast<PipEntry>(dlsym(handle, "pipCleanup"));
    if (!m.pipIntro || !m.pipInit || !m.pipSetup || !m.pipSend || !m.pipReceive || !m.pipCleanup) {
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
    std::snprintf(g_files[g_count], sizeof g_files[g_count], "%s", file);
    g_count++;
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
    if (!m || g_busy) return 1;
    g_busy = true;
    pip_host_fill();
    if (m->pipInit(&pip_host, m) != 0) {
        g_busy = false;
        return 1;
    }
    const int was_active = g_env.transfer_active ? *g_env.transfer_active : 0;
    if (g_env.transfer_active) *g_env.transfer_active = 1;
    pip_host_fill();
    const int r =
        send ? m->pipSend(&pip_host, m, nullptr, 0) : m->pipReceive(&pip_host, m, nullptr, 0);
    if (g_env.transfer_active) *g_env.transfer_active = was_active;
    pip_host_fill();
    m->pipCleanup(&pip_host, m);
    g_busy = false;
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
    g_env = env;
}

void pip_host_fill() {
    PipHost& h = pip_host;
    std::memset(&h, 0, sizeof h);
    h.version = kPipHostVersion;
    h.anchor = g_env.anchor;
    h.baud = settings.baud;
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
    h.owner = g_env.owner;
    h.error_box = host_error_box;
    h.info_box = host_info_box;
    h.pump = host_pump;
}

void pip_load_from(const std::vector<std::string>& dirs) {
    pip_host_fill();
    for (const std::string& dir : dirs) {
        DIR* d = opendir(dir.c_str());
        if (!d) continue;
        std::vector<std::string> names;
        while (dirent* e = readdir(d))
            if (is_plugin_name(e->d_name)) names.push_back(e->d_name);
        closedir(d);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            if (g_count == kPipMax) return;  // the table is full: the rest are ignored
            if (!already_loaded(name.c_str())) load_one(dir, name.c_str());
        }
    }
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
    receive_set_trigger_hook(pip_check_triggers);
}

void pip_free_all() {
    for (int i = 0; i < g_count; i++)
        if (g_table[i].module) dlclose(g_table[i].module);
    std::memset(g_table, 0, sizeof g_table);
    g_count = 0;
    g_refusals.clear();
    g_busy = false;
}

int pip_count() {
    return g_count;
}

PipModule* pip_module(int i) {
    return i >= 0 && i < g_count ? &g_table[i] : nullptr;
}

const std::vector<std::string>& pip_refusals() {
    return g_refusals;
}

void pip_setup(int i) {
    PipModule* m = pip_module(i);
    if (!m || g_busy) return;
    g_busy = true;
    pip_host_fill();
    m->pipInit(&pip_host, m);
    pip_host_fill();
    m->pipSetup(&pip_host, m);
    pip_host_fill();
    m->pipCleanup(&pip_host, m);
    g_busy = false;
}

int pip_upload(int i) {
    return run_transfer(i, true);
}

int pip_download(int i) {
    return run_transfer(i, false);
}

void pip_check_triggers(const char* line, int length) {
    if (g_busy || !line) return;
    for (int i = 0; i < g_count; i++) {
        const PipModule& m = g_table[i];
        if (line_ends_with(line, length, m.upload_trigger)) pip_upload(i);
        if (line_ends_with(line, length, m.download_trigger)) pip_download(i);
    }
}

void pip_dialog() {
    if (g_count == 0 || !ui().run_dialog) return;
    int order[kPipMax];
    for (int i = 0; i < g_count; i++) order[i] = i;
    std::stable_sort(order, order + g_count, [](int a, int b) {
        return std::strcmp(g_table[a].name, g_table[b].name) < 0;
    });
    std::string items;
    for (int r = 0; r < g_count; r++) items += std::string(g_table[order[r]].name) + "\n";
    // The service has no word for a change of selection, so the buttons follow the plug-in
    // selected when the dialog opens; it opens again after each action, and an action the
    // plug-in of the row chosen does not offer is not carried out.
    int row = 0;
    for (;;) {
        const int32_t caps = g_table[order[row]].caps;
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
        if (chosen < 0 || chosen >= g_count) continue;  // nothing selected: nothing happens
        row = chosen;
        const int i = order[row];
        const int32_t offered = g_table[i].caps;
        if (command == kBtnPlugSetup && !(offered & kPipNoSetup)) pip_setup(i);
        if (command == kBtnPlugUpload && !(offered & kPipNoUpload)) pip_upload(i);
        if (command == kBtnPlugDownload && !(offered & kPipNoDownload)) pip_download(i);
    }
}
