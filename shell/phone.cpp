// The phone book as the user works with it: the dialog of one book with its entry commands and
// Dial; dialing an entry (options, line, zone, then Dial, XDial or its script) or queueing
// several; the quick-access item table of the Modem menu and its command.
#include "shell/phone.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/prompts.h"
#include "platform/ui.h"
#include "resources/dialogs.h"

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

constexpr char kCallPrefix[] = "Call ";

// ---- The phone-book dialog ----------------------------------------------------------------

constexpr const char* kBookTitles[kPhoneBooks] = {"(default)", "(1st alternate)", "(2nd alternate)",
                                                  "(3rd alternate)"};
constexpr char kBookFull[] = "Sorry, phonebook full";
constexpr char kWrongCount[] = "Wrong numer of items selected";

// The dialog's state while it is open.
struct BookDialog {
    int book = 0;         // the book shown
    bool titled = false;  // the template has a title bar to name the book in
    bool listed = false;  // and the list box of its entries
};
// The open phone-book dialog and the window's quick-access menu.
struct PhoneState {
    void (*menu_hook)(const QuickItem*, int) = nullptr;
    BookDialog book_dialog;
};
PhoneState g_phone{};

bool used_slot(int slot) {
    return slot >= 0 && slot < kPhoneSlots && phone_entries[slot].name[0];
}

// The used slots of the selected rows, in list order.
std::vector<int> selected_slots(const UiDialog& d) {
    std::vector<int> slots;
    if (const UiControl* list = d.find(kLstPhonebook))
        for (const UiListItem& item : list->items)
            if (item.selected && used_slot(item.data)) slots.push_back(item.data);
    return slots;
}

bool holds(const std::vector<int>& slots, int slot) {
    for (int s : slots)
        if (s == slot) return true;
    return false;
}

// Title and rows of the book shown: every used slot of it, those of selected selected. Slots
// beyond the loaded count count too: entries made in this dialog live there.
void show_book(UiDialog& d, const std::vector<int>& selected) {
    const BookDialog& b = g_phone.book_dialog;
    if (b.titled) d.title = std::string("Phonebook ") + kBookTitles[b.book];
    if (!b.listed) return;
    UiControl& list = d.control(kLstPhonebook);
    list.items.clear();
    for (int slot = 0; slot < kPhoneSlots; slot++) {
        const PhoneEntry& e = phone_entries[slot];
        if (e.name[0] && e.book == b.book)
            list.items.push_back(UiListItem{e.name, slot, holds(selected, slot)});
    }
}

// Each command gets the record and the selected slots; 0 keeps the dialog open.
using BookCommand = int (*)(UiDialog& d, const std::vector<int>& selected, int command);

int new_entry(UiDialog& d, const std::vector<int>& selected, int) {
    const int slot = phone_first_free();
    if (slot < 0) {
        error_box(kBookFull);
        return 0;
    }
    phone_entries[slot] = PhoneEntry{};
    phone_entries[slot].book = g_phone.book_dialog.book;
    // Cancelled, the slot stays free: nothing of it may reach the file.
    if (!edit_phone_entry(slot)) phone_entries[slot] = PhoneEntry{};
    show_book(d, selected);
    return 0;
}

// Edit and Clone work on exactly one selected row.
bool one_selected(const std::vector<int>& selected) {
    if (selected.size() == 1) return true;
    error_box(kWrongCount);
    return false;
}

int edit_entry(UiDialog& d, const std::vector<int>& selected, int) {
    if (!one_selected(selected)) return 0;
    edit_phone_entry(selected[0]);
    show_book(d, selected);
    return 0;
}

int clone_entry(UiDialog& d, const std::vector<int>& selected, int) {
    if (!one_selected(selected)) return 0;
    const int copy = phone_first_free();
    if (copy < 0) {
        error_box(kBookFull);
        return 0;
    }
    phone_entries[copy] = phone_entries[selected[0]];
    // A cancelled clone adds nothing; the source stays selected.
    if (!edit_phone_entry(copy)) {
        phone_entries[copy] = PhoneEntry{};
        show_book(d, selected);
        return 0;
    }
    show_book(d, {copy});
    return 0;
}

int delete_entries(UiDialog& d, const std::vector<int>& selected, int) {
    for (int slot : selected) phone_entries[slot] = PhoneEntry{};
    show_book(d, {});
    return 0;
}

int switch_book(UiDialog& d, const std::vector<int>&, int command) {
    g_phone.book_dialog.book = command - kBtnBookDefault;
    show_book(d, {});
    return 0;
}

int end_with(UiDialog&, const std::vector<int>&, int command) {
    // The close button keeps the changes, as OK does.
    return command == kDidClose ? kCtlOk : command;
}

struct BookCommandRow {
    int command;
    BookCommand run;
};
constexpr BookCommandRow kBookCommands[] = {
    {kBtnPhoneNew, new_entry},      {kBtnPhoneEdit, edit_entry},
    {kBtnPhoneClone, clone_entry},  {kBtnPhoneDelete, delete_entries},
    {kBtnBookDefault, switch_book}, {kBtnBook1, switch_book},
    {kBtnBook2, switch_book},       {kBtnBook3, switch_book},
    {kBtnPhoneDial, end_with},      {kCtlOk, end_with},
    {kCtlCancel, end_with},         {kDidClose, end_with},
};

int book_command(UiDialog& d, int command) {
    const std::vector<int> selected = selected_slots(d);
    for (const BookCommandRow& row : kBookCommands)
        if (row.command == command) return row.run(d, selected, command);
    return 0;
}

}  // namespace

int phonebook_dialog() {
    const DialogTemplate* t = dialog_find(kDlgPhonebook);
    const ControlTemplate* list = t ? dialog_control(*t, kLstPhonebook) : nullptr;
    g_phone.book_dialog = BookDialog{};
    g_phone.book_dialog.titled = t && (t->flags & kDlgTitled);
    g_phone.book_dialog.listed = list && list->kind == ControlKind::List;
    load_phonebook();
    if (!g_phone.book_dialog.titled) error_box("Internal error: Phone-SetTitle");
    if (!g_phone.book_dialog.listed) error_box("Internal error: Phone-Listbox");

    UiDialog d;
    d.template_id = kDlgPhonebook;
    d.on_command = book_command;
    d.list_activate = kBtnPhoneDial;
    show_book(d, {});
    const int result = ui().run_dialog(d);

    // Saving sorts the slots, so the entries to dial are taken first.
    std::vector<PhoneEntry> chosen;
    if (result == kBtnPhoneDial)
        for (int slot : selected_slots(d)) chosen.push_back(phone_entries[slot]);
    // The menu follows the file: a cancelled dialog or a failed save leaves it as it was.
    if ((result == kCtlOk || result == kBtnPhoneDial) && save_phonebook() == 0) build_quick_menu();
    phonebook_clear();
    if (!chosen.empty()) {
        int slots[kPhoneSlots];
        const int n = static_cast<int>(chosen.size());
        for (int i = 0; i < n; i++) {
            phone_entries[i] = chosen[static_cast<size_t>(i)];
            slots[i] = i;
        }
        phone_dial_selection(slots, n);
        phonebook_clear();
    }
    return result;
}

int phonebook_command(int, int, const char*) {
    phonebook_dialog();
    return 0;
}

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
    // The same fields as in a queue line: the script picks them apart the same way.
    const std::string text = "|BOX=" + phone_queue_field(e.name) +
                             "|LOG=" + phone_queue_field(e.logfile_name) + "|" +
                             phone_queue_field(expanded, true);
    receive_set_line(text.c_str());  // the buffer keeps what fits
    if (e.type == kPhoneXDial)
        start_xdial(e.value);
    else
        do_command(kCmdStartScript, 0, e.value);
}

namespace {

// The editor's fields that go into queue lines, with their labels, and whether "|" may stand
// in them.
struct QueueField {
    int id;
    const char* label;
    bool autologin;
};
constexpr QueueField kQueueFields[] = {
    {kEntPhoneName, "Name", false},
    {kEntPhoneValue, "Value", false},
    {kEntPhoneSerial, "Serial parameters", false},
    {kEntPhoneOptionFile, "Option-file", false},
    {kEntPhoneLogfile, "Logfile", false},
    {kEntPhoneAutologin, "Autologin", true},
};

// OK with a byte that would split a queue line: the box says which field, and the editor
// stays open with everything as typed.
int entry_command(UiDialog& d, int command) {
    if (command == kCtlCancel || command == kDidClose) return command;
    for (const QueueField& f : kQueueFields) {
        if (phone_field_allowed(d.control(f.id).text.c_str(), f.autologin)) continue;
        const std::string text =
            std::string("\"") + f.label + "\" cannot hold " +
            (f.autologin ? "a line end or BOX=, LOG=, ZONE=, TEL=, PARM=, OPTS="
                         : "\"|\", \"=\" or a line end") +
            ": the dial queue would read them as its own lines and keys";
        error_box(text.c_str());
        return 0;
    }
    return command;
}

}  // namespace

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
    const int result = run_bound_dialog(kDlgPhoneEntry, entry_command);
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
    // The queue script would dial an older queue, or part of this one.
    if (write_dial_queue(slots, count) < 0) {
        error_box("Can't write dial queue");
        return;
    }
    const std::string script = std::string(settings.script_dir) + "/QUEDIAL";
    do_command(kCmdStartScript, 0, script.c_str());
}

void build_quick_menu() {
    quick_count = 0;
    // Every slot, not only the loaded ones: entries the dialog added lie behind them.
    for (int i = 0; i < kPhoneSlots; i++) {
        const PhoneEntry& e = phone_entries[i];
        if (!e.quick_access || !e.name[0]) continue;
        QuickItem& item = quick_items[quick_count];
        item.id = kCmdQuickSeparator + 1 + quick_count;
        std::snprintf(item.text, sizeof item.text, "%s%s", kCallPrefix, e.name);
        quick_count++;
    }
    if (g_phone.menu_hook) g_phone.menu_hook(quick_items, quick_count);
}

void phone_set_menu_hook(void (*hook)(const QuickItem*, int)) {
    g_phone.menu_hook = hook;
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
    g_phone = PhoneState{};
}
