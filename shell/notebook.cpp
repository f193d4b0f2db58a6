// The options notebook: the bindings of every setting to its page's control, the integer
// fields edited as texts and their conversions, the pages made on first show behind the
// password gate, the font list, the Browse buttons of the path fields, and the commands that
// open the notebook on a page.
#include "shell/notebook.h"

#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/prompts.h"
#include "platform/ui.h"
#include "resources/dialog1.h"
#include "resources/dialog2.h"
#include "resources/dialogs.h"
#include "resources/strings.h"
#include "settings/profile_settings.h"
#include "settings/settings.h"
#include "shell/bindings.h"
#include "shell/dispatch.h"
#include "shell/password.h"

namespace {

constexpr uint32_t kSpeeds[] = {300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
constexpr int kSpeedCount = static_cast<int>(sizeof kSpeeds / sizeof kSpeeds[0]);
constexpr int32_t kBlockLong = 1024;
constexpr int32_t kBlockShort = 128;
constexpr int32_t kLogOpen = 2;
constexpr int kFontSlot = kLstFont - kListBase;
constexpr int kFontTextSize = 40;
constexpr int kFontHeightAt = 5;  // the height's number starts at the text's sixth character

constexpr int slot_of_check(int id) {
    return id - kCheckBase;
}
constexpr int slot_of_entry(int id) {
    return id - kEntryBase;
}

struct RadioField {
    int group;
    int32_t Settings::*field;
};

// The speed is bound through its index; the other groups hold the field's own value.
constexpr RadioField kRadios[] = {
    {kGroupDataBits, &Settings::data_bits}, {kGroupEmulation, &Settings::emulation},
    {kGroupParity, &Settings::parity},      {kGroupProtocol, &Settings::protocol},
    {kGroupStopBits, &Settings::stop_bits}, {kGroupTimerMode, &Settings::timer_mode},
    {kGroupUnitZone, &Settings::unit_zone},
};

struct CheckField {
    int id;
    int32_t Settings::*field;
};

constexpr CheckField kChecks[] = {
    {kChkAutobaud, &Settings::autobaud},
    {kChkDestructiveBs, &Settings::destructive_bs},
    {kChkLogAppend, &Settings::log_append},
    {kChkLogOpen, &Settings::log_open},
    {kChkChopReceive, &Settings::chop_receive},
    {kChkShowCtrl, &Settings::show_ctrl},
    {kChkShowHexdump, &Settings::show_hexdump},
    {kChkHostEcho, &Settings::host_echo},
    {kChkLocalEcho, &Settings::local_echo},
    {kChkMacrosLocked, &Settings::macros_locked},
    {kChkRtsCts, &Settings::rts_cts},
    {kChkStripHighBit, &Settings::strip_high_bit},
    {kChkAsciiCrlf, &Settings::ascii_crlf},
    {kChkSwapDelBs, &Settings::swap_del_bs},
    {kChkXmodemCrc, &Settings::xmodem_crc},
    {kChkXonXoff, &Settings::xon_xoff},
    {kChkAlwaysDiscard, &Settings::always_discard},
    {kChkSaveOnExit, &Settings::save_on_exit},
    {kChkAskClearCapture, &Settings::ask_clear_capture},
    {kChkAskExit, &Settings::ask_exit},
    {kChkSmartQuoting, &Settings::smart_quoting},
    {kChkValidCd, &Settings::valid_cd},
    {kChkAutoTransfer, &Settings::auto_transfer},
    {kChkLogHeadings, &Settings::log_headings},
    {kChkNoLogEscapes, &Settings::no_log_escapes},
    {kChkInitOnLoad, &Settings::init_on_load},
    {kChkInitialHelp, &Settings::initial_help},
    {kChkShowToolbar, &Settings::show_toolbar},
    {kChkShowStatusline, &Settings::show_statusline},
    {kChkDtrHangup, &Settings::dtr_hangup},
    {kChkStartTaps, &Settings::start_taps},
    {kChkQuickSend, &Settings::quick_send},
    {kChkTopOnCarrier, &Settings::top_on_carrier},
    {kChkDsrHandshake, &Settings::dsr_handshake},
    {kChkTimeCritical, &Settings::time_critical},
};

struct TextField {
    int id;
    size_t offset;
    int capacity;
};

constexpr int kSecsSlot = 10;  // unit_secs texts lie 10 bytes apart
constexpr int kSecsText = 5;
constexpr int kMacroText = static_cast<int>(sizeof(Settings::macros[0]));

constexpr TextField kTexts[] = {
    {kEntAttention, offsetof(Settings, modem_attention), sizeof(Settings::modem_attention)},
    {kEntDialPrefix, offsetof(Settings, dial_prefix), sizeof(Settings::dial_prefix)},
    {kEntDialSuffix, offsetof(Settings, dial_suffix), sizeof(Settings::dial_suffix)},
    {kEntHangupCmd, offsetof(Settings, hangup_cmd), sizeof(Settings::hangup_cmd)},
    {kEntModemInit, offsetof(Settings, modem_init), sizeof(Settings::modem_init)},
    {kEntLogName, offsetof(Settings, log_name), sizeof(Settings::log_name)},
    {kEntPassword, offsetof(Settings, macro_password), sizeof(Settings::macro_password)},
    {kEntDownloadDir, offsetof(Settings, download_dir), sizeof(Settings::download_dir)},
    {kEntUploadDir, offsetof(Settings, upload_dir), sizeof(Settings::upload_dir)},
    {kEntOptionsDir, offsetof(Settings, options_dir), sizeof(Settings::options_dir)},
    {kEntScriptDir, offsetof(Settings, script_dir), sizeof(Settings::script_dir)},
    {kEntLogDir, offsetof(Settings, log_dir), sizeof(Settings::log_dir)},
    {kEntEditor, offsetof(Settings, editor), sizeof(Settings::editor)},
    {kEntCallLog, offsetof(Settings, call_log_file), sizeof(Settings::call_log_file)},
    {kEntShell, offsetof(Settings, shell), sizeof(Settings::shell)},
    {kEntUnitCost, offsetof(Settings, unit_cost), sizeof(Settings::unit_cost)},
};

// Integer fields edited as text: the page that shows them, and the text's capacity.
struct NumberField {
    int page;
    int id;
    int32_t Settings::*field;
    int capacity;
    bool kb;  // shown with a "K" behind the number
};

constexpr NumberField kNumbers[] = {
    {kPageModem, kEntBreakMs, &Settings::break_ms, 5, false},
    {kPageTransfer, kEntAsciiDelay, &Settings::ascii_delay_ms, 5, false},
    {kPageCapture, kEntCaptureKb, &Settings::capture_kb, 5, true},
    {kPageTerminal, kEntQuoteWidth, &Settings::quote_width, 4, false},
    {kPagePhoneUnits, kEntUnitWarnPct, &Settings::unit_warn_pct, 4, false},
};
constexpr int kNumberCount = static_cast<int>(sizeof kNumbers / sizeof kNumbers[0]);

// Pages whose settings nothing acts on until they are used: OK needs no apply for them.
constexpr int kQuietPages[] = {kPagePath, kPageSafety, kPageMacroKeys};
constexpr int kGuardedPages[] = {kPageMacroKeys, kPageSafety};

constexpr int kTextRoom = 8;    // the longest number text, with its NUL
constexpr int kSpeedText = 11;  // the Other field: any 32-bit rate, with its NUL

// What the notebook's pages edit besides the settings themselves: the texts of the numbers and
// the controls that stand for a value in another form. "shown" keeps each text as the page got
// it, so that a text left as it was leaves its field as it was.
struct NotebookState {
    char number[kNumberCount][kTextRoom];
    char number_shown[kNumberCount][kTextRoom];
    char font[kFontTextSize];
    char font_shown[kFontTextSize];
    int32_t baud_index;
    char other_speed[kSpeedText];  // a rate beside the buttons' nine
    char other_shown[kSpeedText];
    int32_t block_1024;
    int32_t cr_to_crlf;
    int32_t log_times;  // the profile's, not the options file's
    bool needs_apply;
};

NotebookState g_nb;

bool listed(const int* first, const int* last, int id) {
    for (const int* p = first; p != last; p++)
        if (*p == id) return true;
    return false;
}

bool is_quiet(int page) {
    return listed(std::begin(kQuietPages), std::end(kQuietPages), page);
}

bool is_guarded(int page) {
    return listed(std::begin(kGuardedPages), std::end(kGuardedPages), page);
}

// The leading decimal number of a text: blanks, an optional sign, digits; 0 when there are
// none. Values beyond 32 bits are held at the limit.
int32_t leading_number(const char* text) {
    const long long v = std::strtoll(text, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

int speed_index(uint32_t baud) {
    for (int i = 0; i < kSpeedCount; i++)
        if (kSpeeds[i] == baud) return i;
    return -1;  // no button is checked
}

char* settings_bytes(size_t offset) {
    return reinterpret_cast<char*>(&settings) + offset;
}

void register_bindings() {
    clear_bindings();
    bind_radio(kGroupBaud, &g_nb.baud_index);
    bind_entry(slot_of_entry(kEntOtherSpeed), g_nb.other_speed, kSpeedText);
    for (const RadioField& r : kRadios) bind_radio(r.group, &(settings.*r.field));
    for (const CheckField& c : kChecks) bind_check(slot_of_check(c.id), &(settings.*c.field));
    bind_check(slot_of_check(kChkBlock1024), &g_nb.block_1024);
    bind_check(slot_of_check(kChkCrToCrlf), &g_nb.cr_to_crlf);
    bind_check(slot_of_check(kChkLogTimes), &g_nb.log_times);
    for (const TextField& t : kTexts)
        bind_entry(slot_of_entry(t.id), settings_bytes(t.offset), t.capacity);
    for (int k = 0; k < 8; k++)
        bind_entry(slot_of_entry(kEntUnitSecsFirst + k),
                   settings_bytes(offsetof(Settings, unit_secs) + kSecsSlot * k), kSecsText);
    for (int i = 0; i < 20; i++)
        bind_entry(slot_of_entry(kEntMacroFirst + i), settings.macros[i], kMacroText);
    for (int i = 0; i < kNumberCount; i++)
        bind_entry(slot_of_entry(kNumbers[i].id), g_nb.number[i], kNumbers[i].capacity);
    bind_list(kFontSlot, g_nb.font, kFontTextSize);
}

void format_numbers() {
    g_nb = NotebookState{};
    for (int i = 0; i < kNumberCount; i++) {
        const NumberField& n = kNumbers[i];
        std::snprintf(g_nb.number[i], static_cast<size_t>(n.capacity), n.kb ? "%dK" : "%d",
                      settings.*n.field);
        std::memcpy(g_nb.number_shown[i], g_nb.number[i], kTextRoom);
    }
    std::snprintf(g_nb.font, sizeof g_nb.font, "%2d X %2d (%s)", settings.font_width,
                  settings.font_height, "Font");
    std::memcpy(g_nb.font_shown, g_nb.font, sizeof g_nb.font);
    g_nb.baud_index = speed_index(settings.baud);
    // A rate of none of the buttons stands in the Other field.
    if (g_nb.baud_index < 0)
        std::snprintf(g_nb.other_speed, sizeof g_nb.other_speed, "%lu",
                      static_cast<unsigned long>(settings.baud));
    std::memcpy(g_nb.other_shown, g_nb.other_speed, sizeof g_nb.other_speed);
    g_nb.block_1024 = settings.xmodem_block == kBlockLong ? 1 : 0;
    g_nb.cr_to_crlf = settings.cr_to_crlf != 0 ? 1 : 0;
    g_nb.log_times = profile_settings.log_times;
}

// The font list: every cell size the terminal font offers, the one in use selected.
void fill_font_list(UiDialog& page) {
    UiControl& list = page.control(kLstFont);
    list.text.clear();
    list.value = -1;
    if (!ui().font_list) return;
    int row = 0;
    for (const UiFontCell& cell : ui().font_list()) {
        char item[96];
        std::snprintf(item, sizeof item, "%2d X %2d (%s)", cell.width, cell.height,
                      cell.face.c_str());
        if (row) list.text += '\n';
        list.text += item;
        if (cell.width == settings.font_width && cell.height == settings.font_height)
            list.value = row;
        row++;
    }
}

// A path under the current directory (the data directory) is kept relative, as the factory
// names are, so that the settings move with the directory.
std::string relative_to_current(const char* path) {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return path;
    const size_t n = std::strlen(cwd);
    if (std::strcmp(path, cwd) == 0) return ".";
    if (n > 1 && std::strncmp(path, cwd, n) == 0 && path[n] == '/') return path + n + 1;
    return path;
}

// A Browse button of the Pathnames page: the chosen directory or file goes into its field.
int page_command(UiDialog& page, int command) {
    for (const BrowseField& b : notebook_browse_fields()) {
        if (b.button != command) continue;
        const std::string now = page.text(b.entry);
        const char* title = load_string(b.title_id);
        const char* chosen =
            b.directory ? select_directory(title, now.c_str()) : select_file(title, now.c_str());
        if (chosen) page.set_text(b.entry, relative_to_current(chosen));
    }
    return 0;
}

bool make_page(UiPage& page) {
    if (is_guarded(page.template_id) && !ask_password()) return false;
    page.dialog.template_id = page.template_id;
    if (page.template_id == kPagePath) page.dialog.on_command = page_command;
    bound_dialog_proc(page.dialog, BoundEvent::Create, 0, true);
    if (page.template_id == kPageWindow) fill_font_list(page.dialog);
    return true;
}

// The speed of the Serial page: a rate typed into the Other field wins over the buttons; a text
// that is no rate is refused with its reason, and the speed stays. An Other field left as it
// was shown leaves the choice to the buttons (none checked: the speed stays).
void take_speed() {
    const bool typed = std::strcmp(g_nb.other_speed, g_nb.other_shown) != 0;
    const bool blank = std::strspn(g_nb.other_speed, " \t") == std::strlen(g_nb.other_speed);
    if (typed && !blank) {
        uint32_t rate = 0;
        std::string why;
        if (settings_parse_speed(g_nb.other_speed, &rate, &why)) {
            settings.baud = rate;
            return;
        }
        const std::string text = "Other speed: " + why + "\nThe speed stays " +
                                 std::to_string(settings.baud) + " bit/s.";
        error_box(text.c_str());
        return;
    }
    if (g_nb.baud_index >= 0 && g_nb.baud_index < kSpeedCount)
        settings.baud = kSpeeds[g_nb.baud_index];
}

// The conversions of one page that was read back.
void convert_page(int page) {
    for (int i = 0; i < kNumberCount; i++)
        if (kNumbers[i].page == page && std::strcmp(g_nb.number[i], g_nb.number_shown[i]) != 0)
            settings.*kNumbers[i].field = leading_number(g_nb.number[i]);
    switch (page) {
        case kPageSerial:
            take_speed();
            break;
        case kPageCapture:
            if (settings.log_open) settings.log_open = kLogOpen;
            // Written only when changed: a value that --log-time gave stays this run's.
            if (g_nb.log_times != profile_settings.log_times)
                profile_settings_save_log_times(g_nb.log_times);
            break;
        case kPageTransfer:
            // A size the box cannot show (set by an options file) stays while the box stays.
            if (g_nb.block_1024 != (settings.xmodem_block == kBlockLong ? 1 : 0))
                settings.xmodem_block = g_nb.block_1024 ? kBlockLong : kBlockShort;
            break;
        case kPageTerminal:
            // The CR-only and LF-only modes come only from options files; a box left checked
            // keeps them.
            if (!g_nb.cr_to_crlf)
                settings.cr_to_crlf = 0;
            else if (!settings.cr_to_crlf)
                settings.cr_to_crlf = 1;
            break;
        case kPageWindow:
            if (std::strcmp(g_nb.font, g_nb.font_shown) != 0) {
                settings.font_width = leading_number(g_nb.font);
                if (std::strlen(g_nb.font) > kFontHeightAt)
                    settings.font_height = leading_number(g_nb.font + kFontHeightAt);
            }
            break;
        default:
            break;
    }
}

}  // namespace

int options_notebook(int page) {
    register_bindings();
    format_numbers();

    UiDialog notebook;
    notebook.template_id = kDlgOptions;
    for (const NotebookPage& p : notebook_pages()) {
        UiPage made;
        made.template_id = p.dialog;
        made.tab = p.tab;
        if (is_guarded(p.dialog)) made.refused = load_string(kStrPageGuarded);
        if (p.dialog == page) notebook.top_page = static_cast<int>(notebook.pages.size());
        notebook.pages.push_back(made);
    }
    notebook.make_page = make_page;

    bound_dialog_proc(notebook, BoundEvent::Create);
    const int command = ui().run_dialog(notebook);
    bound_dialog_proc(notebook, BoundEvent::Command, command);
    // Destroyed with the notebook, every page made copies its controls back on OK.
    for (UiPage& p : notebook.pages)
        if (p.created) bound_dialog_proc(p.dialog, BoundEvent::Destroy, 0, true);
    bound_dialog_proc(notebook, BoundEvent::Destroy);
    clear_bindings();
    if (!bound_dialog_result()) return 0;

    for (const UiPage& p : notebook.pages) {
        if (!p.created) continue;
        convert_page(p.template_id);
        if (!is_quiet(p.template_id)) g_nb.needs_apply = true;
    }
    return 1;
}

bool notebook_needs_apply() {
    return g_nb.needs_apply;
}

int notebook_command(int id, int, const char*) {
    int page = 0;
    for (const NotebookPage& p : notebook_pages())
        if (p.command == id) page = p.dialog;
    if (!options_notebook(page)) return 0;
    if (notebook_needs_apply()) apply_settings();
    settings_dirty = 1;
    return 0;
}
