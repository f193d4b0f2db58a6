// The phone book as the user works with it: the dialog of one book (20030), dialing entries,
// and the quick-access items of the Modem menu: the table of "Call " items the window system
// shows, and command 8200 that dials the item's entry.
#pragma once

#include "settings/phonebook.h"

constexpr int kQuickItems = kPhoneSlots;

// The quick-access items as build_quick_menu last made them: item k has id 8201 + k and the
// text "Call " + name.
struct QuickItem {
    int id;
    char text[5 + sizeof PhoneEntry{}.name];
};
extern QuickItem quick_items[kQuickItems];
extern int quick_count;

// Dials one entry: its options file loaded as Load Options does, its serial parameters
// applied, its zone selected; then by type: Dial dials the number and, with a log file name,
// makes that the open log; XDial and Scriptfile, when the user lets a running script go, put
// "|BOX=name|LOG=logfile|expanded autologin" into the received-line buffer and start XDIAL
// with the number, or the script file.
void phone_dial_entry(const PhoneEntry& entry);

// The entry editor (dialog 20031) bound to the slot: OK stores the controls into the slot,
// Cancel and closing leave it unchanged. Returns the button that ended it, 0 for Cancel.
int edit_phone_entry(int slot);

// The dial selection of the phone-book dialog (loaded slots): one entry is dialed; two or
// more are written to DIALQUE (script-file entries left out) and QUEDIAL in script_dir is
// started as Start Script does. When the queue cannot be written whole, the error box "Can't
// write dial queue" shows instead and no script starts.
void phone_dial_selection(const int* slots, int count);

// The phone-book dialog (command 8140): reads the book and shows one book of it at a time,
// starting with the default one, in a sorted list of several selections. New, Edit and Clone
// go through the entry editor (New and Clone refuse a full book, Edit and Clone want exactly
// one selected row; a cancelled New or Clone adds nothing), Delete clears the selected slots,
// the four book buttons switch books. Dial (Enter, double click) ends it with the selection;
// OK and the close button end it, Cancel ends it with nothing written. After OK or Dial the
// book is saved and, when saved, the quick-access items rebuilt; then the selected entries are
// dialed, one directly, several through the dial queue. The book is empty again afterwards.
// Returns the command that ended the dialog.
int phonebook_dialog();
// Command 8140.
int phonebook_command(int id, int key, const char* data);

// Rebuilds quick_items from the slots, in slot order, each slot with quick access set,
// and hands them to the window system's menu hook.
void build_quick_menu();
// The window system's side of the Modem menu: called with the items after every rebuild.
void phone_set_menu_hook(void (*hook)(const QuickItem* items, int count));

// Command 8200 with the item's id as text: reads the book, dials the first loaded entry with
// quick access whose name is the item's, and empties the book again; nothing is saved.
int phone_quick_command(int id, int key, const char* data);

// Start-up: reads the book (a missing one silently), builds the quick items, empties the book;
// registers 8200.
void phone_startup();
// Forgets the items and the hook (tests).
void phone_reset();
