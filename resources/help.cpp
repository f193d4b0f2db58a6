// Where the help panels live and which panel belongs to which window. The panels themselves are
// the HTML files in resources/help/, one per panel id.
#include "resources/help.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "resources/dialog1.h"
#include "resources/dialog2.h"

namespace {

// Resolves context help in two steps: help_panel_for() turns a window id into a panel id, and
// help_panel_path() turns that into an HTML file on disk. The second step keeps no cache, so
// availability follows the files present at the time of the call. Both searches depend on g_root,
// which stays in force until it is set again or reset.
constexpr HelpPanel kPanels[] = {
    {kHelpGeneral, "General help"},
    {kHelpKeys, "Keys"},
    {kHelpScripts, "Scripts"},
    {kDlgPhonebook, "Phone book"},
    {kDlgFiletransfer, "File transfer"},
    {kDlgAsciiSend, "ASCII upload"},
    {kDlgPlugs, "Plug-ins"},
    {kPageSerial, "Options: Serial"},
    {kPageTerminal, "Options: Terminal"},
    {kPageCapture, "Options: Capture"},
    {kPageEmulation, "Options: Emulation"},
    {kPageTransfer, "Options: Transfer"},
    {kPageModem, "Options: Modem"},
    {kPagePath, "Options: Pathnames"},
    {kPageMacroKeys, "Options: Key Macros"},
    {kPagePhoneUnits, "Options: Phone Units"},
    {kPageSafety, "Options: Safety"},
    {kPageWindow, "Options: Window"},
    {kHelpUsing, "Using help"},
};

struct HelpLink {
    int window_id;
    int panel;
};

// Several windows may share a panel: the phone entry editor opens the phone book's, and the
// options dialog itself the Serial page's.
constexpr HelpLink kHelpTable[] = {
    {kResMain, kHelpGeneral},
    {kDlgOptions, kPageSerial},
    {kDlgPhonebook, kDlgPhonebook},
    {kDlgPhoneEntry, kDlgPhonebook},
    {kDlgFiletransfer, kDlgFiletransfer},
    {kDlgAsciiSend, kDlgAsciiSend},
    {kDlgPlugs, kDlgPlugs},
};

std::string g_root;  // empty: the default search

bool is_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string exe_dir() {
    char buf[PATH_MAX];
    // readlink() writes no terminating NUL, so the string is built from the returned length n.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    std::string path(buf, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string panel_file(const std::string& root, int id) {
    return root + "/help/" + std::to_string(id) + ".html";
}

}  // namespace

std::span<const HelpPanel> help_panels() {
    return kPanels;
}

int help_panel_for(int window_id) {
    // Ids in this range are their own panel ids, so the table is not consulted for them.
    if (window_id >= kPageSerial && window_id <= kPagePhoneUnits) return window_id;
    for (const HelpLink& l : kHelpTable)
        if (l.window_id == window_id) return l.panel;
    return 0;
}

std::string help_panel_path(int id) {
    // A set root replaces the default search entirely: a panel missing there gives an empty path,
    // even if an installed copy exists.
    if (!g_root.empty()) {
        const std::string p = panel_file(g_root, id);
        return is_file(p) ? p : "";
    }
    const std::string exe = exe_dir();
    if (!exe.empty()) {
        const std::string p = panel_file(exe + "/../share/qnt/resources", id);
        if (is_file(p)) return p;
    }
    const std::string p = panel_file(std::string(QNT_SOURCE_DIR) + "/resources", id);
    return is_file(p) ? p : "";
}

bool help_available() {
    return !help_panel_path(kHelpGeneral).empty();
}

void help_set_root(const char* root) {
    // Null and "" both bring back the default search.
    g_root = root ? root : "";
}

void help_reset() {
    g_root.clear();
}
