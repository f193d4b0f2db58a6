// The device chooser's logic: its rows from the port scan and the device layer's network forms,
// the name field and the note, the last device in the profile, and the opening of the device
// chosen; the window system only shows the dialog and tells of a change in /dev.
#include "shell/chooser.h"

#include <cstdio>
#include <cstring>

#include "platform/device.h"
#include "platform/profile.h"
#include "platform/ui.h"
#include "resources/dialog1.h"
#include "serial/modem.h"
#include "serial/port.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "shell/status.h"

namespace {

constexpr const char* kProfileApp = "Quennet ";
constexpr const char* kProfileKey = "LastDevice";
constexpr const char* kLastMark = "  (opened last time)";

struct ChooserState {
    std::vector<ChooserRow> rows;
    std::string chosen;
};

ChooserState g_chooser;
bool g_modem_init = true;  // a device opened by Open Device is greeted as at start-up

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// What the note says of a port the user may not open now.
std::string port_note(const PortInfo& p) {
    std::string note;
    if (!p.may_open)
        note = p.group.empty() ? "You may not open it."
                               : "You may not open it: join the group " + p.group + ".";
    const int holder = p.lock_pid ? p.lock_pid : p.flock_pid;
    if (holder) {
        if (!note.empty()) note += " ";
        note += "Process " + std::to_string(holder);
        if (!p.holder.empty()) note += " (" + p.holder + ")";
        note += " holds it.";
    }
    return note;
}

// The rows as the list shows them, the one named selected.
void show_rows(UiDialog& d, const std::string& selected) {
    UiControl& list = d.control(kCtlChooserList);
    list.items.clear();
    for (size_t i = 0; i < g_chooser.rows.size(); i++) {
        const ChooserRow& r = g_chooser.rows[i];
        list.items.push_back(UiListItem{r.text, static_cast<int>(i),
                                        !r.hint && !selected.empty() && r.name == selected});
    }
}

// The row the user chose, or nullptr.
const ChooserRow* chosen_row(const UiDialog& d) {
    const UiControl* list = d.find(kCtlChooserList);
    if (!list) return nullptr;
    for (const UiListItem& item : list->items)
        if (item.selected && item.data >= 0 && item.data < static_cast<int>(g_chooser.rows.size()))
            return &g_chooser.rows[static_cast<size_t>(item.data)];
    return nullptr;
}

bool names_a_port_row(const std::string& name) {
    for (const ChooserRow& r : g_chooser.rows)
        if (!r.hint && r.name == name) return true;
    return false;
}

// The devices now: the rows again, the row chosen kept where its device still is; a name in
// the field whose device has gone is said so.
void refresh(UiDialog& d) {
    const ChooserRow* row = chosen_row(d);
    const std::string selected = row ? row->name : "";
    const std::string typed = trimmed(d.text(kCtlChooserName));
    const bool typed_was_found = names_a_port_row(typed);
    g_chooser.rows = chooser_rows(portlist_scan(), chooser_last());
    show_rows(d, selected);
    if (typed_was_found && !names_a_port_row(typed))
        d.set_text(kCtlChooserNote, typed + " has gone.");
}

// The name in the field, if it has the shape of a device name; else the note says why.
int accept(UiDialog& d) {
    const std::string name = trimmed(d.text(kCtlChooserName));
    if (name.empty()) {
        d.set_text(kCtlChooserNote, "Choose a device in the list or type its name.");
        return 0;
    }
    if (std::string why; !device_name_well_formed(name.c_str(), &why)) {
        d.set_text(kCtlChooserNote, name + ": " + why);
        return 0;
    }
    g_chooser.chosen = name;
    return kDidOk;
}

// A row goes into the field; a network form waits there for its host.
void take_row(UiDialog& d, const ChooserRow& row) {
    d.set_text(kCtlChooserName, row.name);
    d.set_text(kCtlChooserNote, row.note);
}

int on_command(UiDialog& d, int command) {
    const ChooserRow* row = chosen_row(d);
    switch (command) {
        case kChooserRowChosen:
            if (row) take_row(d, *row);
            return 0;
        case kChooserRowTaken:
            if (!row) return 0;
            take_row(d, *row);
            return row->hint ? 0 : accept(d);
        case kDidOk:
            return accept(d);
        case kDidChange:
        case kCtlChooserRefresh:
            refresh(d);
            return 0;
        case kDidCancel:
        case kDidClose:
            return kDidCancel;
        default:
            return 0;
    }
}

// The chooser's answer as device_name; false after Cancel.
bool choose_device_name() {
    const std::string name = chooser_run();
    return !name.empty() && resolve_device_name(name.c_str(), device_name, sizeof device_name);
}

}  // namespace

std::vector<ChooserRow> chooser_rows(const std::vector<PortInfo>& ports, const std::string& last) {
    std::vector<ChooserRow> rows;
    bool last_found = false;
    for (const PortInfo& p : ports) {
        ChooserRow r{p.by_id.empty() ? p.device : p.by_id, portlist_line(p), port_note(p), false};
        if (!last.empty() && (last == p.device || last == p.by_id)) {
            last_found = true;
            r.name = last;
            r.text += kLastMark;
            rows.insert(rows.begin(), r);
        } else {
            rows.push_back(r);
        }
    }
    if (!last.empty() && !last_found)
        rows.insert(rows.begin(), ChooserRow{last, last + kLastMark, "", false});
    for (const DeviceNameForm& f : device_network_forms())
        rows.push_back(ChooserRow{f.scheme, std::string(f.shown) + "  " + f.meaning,
                                  std::string("Complete the name: ") + f.shown, true});
    return rows;
}

std::string chooser_last() {
    char buf[sizeof device_name] = {};
    const int n = profile_read(kProfileApp, kProfileKey, buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

void chooser_remember(const char* name) {
    if (name && *name && chooser_last() != name)
        profile_write(kProfileApp, kProfileKey, name, std::strlen(name));
}

std::string chooser_run() {
    g_chooser = ChooserState{};
    g_chooser.rows = chooser_rows(portlist_scan(), chooser_last());
    UiDialog d;
    d.template_id = kDlgChooser;
    d.on_command = on_command;
    d.list_select = kChooserRowChosen;
    d.list_activate = kChooserRowTaken;
    d.watch = portlist_watch_dirs();
    d.control(kCtlChooserName).limit = kChooserNameLimit;
    // The last device (or the first found) is offered first.
    if (!g_chooser.rows.empty() && !g_chooser.rows.front().hint) {
        const ChooserRow first = g_chooser.rows.front();
        show_rows(d, first.name);
        take_row(d, first);
    } else {
        show_rows(d, "");
        d.set_text(kCtlChooserName, "");
        d.set_text(kCtlChooserNote,
                   "No serial devices found. Plug one in, type its name, or complete a network "
                   "form.");
    }
    const int command = ui().run_dialog(d);
    const std::string chosen = command == kDidOk ? g_chooser.chosen : "";
    g_chooser = ChooserState{};
    return chosen;
}

int chooser_open_port(int* exit_code) {
    if (!device_name[0] && !choose_device_name()) {
        *exit_code = kExitBadName;
        std::fputs("qnt: no device was chosen\n", stderr);
        return 1;
    }
    for (;;) {
        bool choose = false;
        const int rc = port_open(exit_code, &choose);
        if (rc == 0) {
            chooser_remember(device_name);
            return 0;
        }
        if (!choose || !choose_device_name()) return rc;
    }
}

void chooser_open_device() {
    char before[sizeof device_name];
    std::memcpy(before, device_name, sizeof before);
    if (!choose_device_name()) {
        std::memcpy(device_name, before, sizeof device_name);
        return;
    }
    serial_close();
    for (;;) {
        bool choose = false;
        if (port_open(nullptr, &choose) == 0) {
            chooser_remember(device_name);
            port_apply();
            // A new line is greeted as at start-up; one that carries a connection is not.
            if (g_modem_init && settings.modem_init[0] &&
                (!settings.valid_cd || !carrier_present)) {
                modem_send(settings.modem_init);
                modem_send("\r");
            }
            update_status();
            return;
        }
        if (!choose || !choose_device_name()) break;
    }
    // Nothing new opened: the line of before, if it still opens.
    std::memcpy(device_name, before, sizeof device_name);
    if (device_name[0]) port_reopen();
    update_status();
}

void chooser_set_modem_init(bool send) {
    g_modem_init = send;
}

void chooser_reset() {
    g_chooser = ChooserState{};
    g_modem_init = true;
}
