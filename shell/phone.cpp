// Dialing phone-book entries: the entry's options, line and zone, then Dial, XDial or its
// script; the quick-access item table of the Modem menu and its command.
#include "shell/phone.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "resources/dialog1.h"
#include "resources/dialog2.h"
#include "screen/capture.h"
#include "serial/dial.h"
#include "serial/port.h"
#include "serial/receive.h"
#include "settings/settings.h"
#include "shell/bindings.h"
#include "shell/calllog.h"
#include "shell/commands.h"
#include "shell/dispatch.h"

QuickItem quick_items[kQuickItems];
int quick_count = 0;

namespace {

void (*g_menu_hook)(const QuickItem*, int) = nullptr;
constexpr char kCallPrefix[] = "Call ";

}  // namespace

void phone_dial_entry(const PhoneEntry& e) {
    if (e.option_file[0]) do_command(kCmdLoadOptions, 0, e.option_file);
    if (e.serial_params[0]) port_set_params(e.serial_params);
    select_zone(e.zone);
    if (e.type == kPhoneDial) {
        modem_dial(kDialNumber, e.value);
        if (e.logfile_name[0]) {
            // Marked open first, so that the log is really open under the new name, also
            // when it was closed or already had that name.
            settings_set_log_open(2);
            set_log_name(e.logfile_name);
            if (!log_is_open()) log_file(true);
        }
        return;
    }
    if (!confirm_stop_script()) return;
    char expanded[kAutologinExpandedSize];
    phone_expand_autologin(e.autologin, expanded);
    char text[2 * kLineBufferSize];  // the buffer keeps what fits
    std::snprintf(text, sizeof text, "|BOX=%s|LOG=%s|%s", e.name, e.logfile_name, expanded);
    receive_set_line(text);
    if (e.type == kPhoneXDial)
        start_xdial(e.value);
    else
        do_command(kCmdStartScript, 0, e.value);
}

int edit_phone_entry(int slot) {
    if (slot < 0 || slot >= kPhoneSlots) return 0;
    PhoneEntry& e = phone_entries[slot];
    clear_bindings();
    bind_radio(kGroupPhoneType, &e.type);
    bind_radio(kGroupPhoneBook, &e.book);
    bind_radio(kGroupPhoneZone, &e.zone);
    bind_entry(kEntPhoneName - kEntryBase, e.name, sizeof e.name);
    bind_entry(kEntPhoneValue - kEntryBase, e.value, sizeof e.value);
    bind_entry(kEntPhoneSerial - kEntryBase, e.serial_params, sizeof e.serial_params);
    bind_entry(kEntPhoneOptionFile - kEntryBase, e.option_file, sizeof e.option_file);
    bind_entry(kEntPhoneLogfile - kEntryBase, e.logfile_name, sizeof e.logfile_name);
    bind_entry(kEntPhoneAutologin - kEntryBase, e.autologin, sizeof e.autologin);
    bind_check(kChkPhoneQuick - kCheckBase, &e.quick_access);
    const int result = run_bound_dialog(kDlgPhoneEntry);
    // The bindings point into the slot; none may outlive this dialog.
    clear_bindings();
    return result;
}

void phone_dial_selection(const int* slots, int count) {
    if (count == 1 && slots[0] >= 0 && slots[0] < kPhoneSlots) {
        phone_dial_entry(phone_entries[slots[0]]);
        return;
    }
    if (count < 2) return;
    write_dial_queue(slots, count);
    const std::string script = std::string(settings.script_dir) + "/QUEDIAL";
    do_command(kCmdStartScript, 0, script.c_str());
}

void build_quick_menu() {
    quick_count = 0;
    for (int i = 0; i < phone_loaded && i < kPhoneSlots; i++) {
        const PhoneEntry& e = phone_entries[i];
        if (!e.quick_access || !e.name[0]) continue;
        QuickItem& item = quick_items[quick_count];
        item.id = kCmdQuickSeparator + 1 + quick_count;
        std::snprintf(item.text, sizeof item.text, "%s%s", kCallPrefix, e.name);
        quick_count++;
    }
    if (g_menu_hook) g_menu_hook(quick_items, quick_count);
}

void phone_set_menu_hook(void (*hook)(const QuickItem*, int)) {
    g_menu_hook = hook;
}

int phone_quick_command(int, int, const char* data) {
    const int id = data ? std::atoi(data) : 0;
    const char* name = nullptr;
    for (int k = 0; k < quick_count; k++)
        if (quick_items[k].id == id) name = quick_items[k].text + std::strlen(kCallPrefix);
    if (!name) return 0;
    char wanted[sizeof PhoneEntry{}.name];
    std::snprintf(wanted, sizeof wanted, "%s", name);
    load_phonebook();
    for (int i = 0; i < phone_loaded; i++) {
        const PhoneEntry& e = phone_entries[i];
        if (e.quick_access && std::strcmp(e.name, wanted) == 0) {
            const PhoneEntry chosen = e;
            phonebook_clear();
            phone_dial_entry(chosen);
            return 0;
        }
    }
    phonebook_clear();
    return 0;
}

void phone_startup() {
    dispatch_register(kCmdQuickSeparator, phone_quick_command);
    load_phonebook(false);
    build_quick_menu();
    phonebook_clear();
}

void phone_reset() {
    quick_count = 0;
    g_menu_hook = nullptr;
}
