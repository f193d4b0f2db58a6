// The main window's menu bar (menu 1000) as a tree of items, and the set of command ids that
// the dispatcher knows without a menu item (timer, poll, typed bytes, accelerators only).
#pragma once

#include <span>

enum MenuFlags : unsigned {
    kMenuSeparatorItem = 1u,  // a line between items; id and text are 0
    kMenuInitChecked = 2u,
    kMenuInitDisabled = 4u,
};

// text carries the mnemonic mark "~" before its letter and, after a tab, the accelerator's
// name; a submenu item has the submenu's id and its items in sub.
struct MenuItem {
    int id;
    const char* text;
    unsigned flags;
    std::span<const MenuItem> sub;
};

// The top-level items, left to right.
std::span<const MenuItem> menu_bar();

// The item with that id, searched through every submenu; nullptr when there is none.
const MenuItem* menu_find(int id);

// Command ids that the dispatcher performs but no menu item carries.
std::span<const int> hidden_commands();

// True for a menu command or a hidden command (not for submenu ids or separators).
bool command_known(int id);
