// The resource tables hang together: menu, accelerators, toolbar bitmaps, string table, dialog
// templates and help panels name the same ids and parse as the window system will read them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "resources/accel.h"
#include "resources/bitmaps.h"
#include "resources/dialog1.h"
#include "resources/dialog2.h"
#include "resources/dialogs.h"
#include "resources/help.h"
#include "resources/menu.h"
#include "resources/strings.h"
#include "resources/strings_index.h"
#include "tests/support/core_reset.h"
#include "tests/support/tempdir.h"

namespace {

// The toolbar's command slots, left to right (gaps left out).
constexpr int kToolbarIds[] = {8140, 8141, 8149, 8092, 8018, 8022, 8131, 8132, 8133,
                               8074, 8077, 8044, 8047, 8036, 8038, 8039, 8013};

// Walks the tree depth first: an item goes into out before the items of its own submenu, and the
// recursion ends where sub is empty. What is stored are pointers to the entries themselves, not
// copies.
void collect(std::span<const MenuItem> items, std::vector<const MenuItem*>& out) {
    for (const MenuItem& item : items) {
        out.push_back(&item);
        collect(item.sub, out);
    }
}

// The list holds everything in the tree, the heads of submenus and the separators included. A
// caller that wants commands only has to sort those out by flags, text or sub.
std::vector<const MenuItem*> all_items() {
    std::vector<const MenuItem*> out;
    collect(menu_bar(), out);
    return out;
}

// ---- Menu ---------------------------------------------------------------------------------

TEST(Menu, IdsAreUniqueAndItemsWellFormed) {
    std::set<int> seen;
    for (const MenuItem* item : all_items()) {
        // Separators leave the loop before the duplicate check: they all carry id 0, so the second
        // one would be reported as a duplicate.
        if (item->flags & kMenuSeparatorItem) {
            EXPECT_EQ(item->id, 0);
            EXPECT_EQ(item->text, nullptr);
            continue;
        }
        // This has to stop the test, because building a std::string from a null pointer is
        // undefined.
        ASSERT_NE(item->text, nullptr) << item->id;
        EXPECT_TRUE(seen.insert(item->id).second) << "duplicate id " << item->id;
        const std::string text = item->text;
        // One mnemonic at most, and it marks a character; one accelerator text at most.
        const size_t tilde = text.find('~');
        // In "E~xit\tF3" the tilde is at 1 and marks the x, and the tab at 5 starts the
        // accelerator text. A tilde as the last character would mark nothing, and one right before
        // the tab would mark the separator between name and key.
        if (tilde != std::string::npos) {
            EXPECT_EQ(text.find('~', tilde + 1), std::string::npos) << text;
            ASSERT_LT(tilde + 1, text.size()) << text;
            EXPECT_NE(text[tilde + 1], '\t') << text;
        }
        const size_t tab = text.find('\t');
        if (tab != std::string::npos) {
            EXPECT_EQ(text.find('\t', tab + 1), std::string::npos) << text;
            EXPECT_TRUE(item->sub.empty()) << "a submenu has no accelerator: " << text;
        }
        // Commands live below the phone book's quick-access range.
        EXPECT_LT(item->id, kCmdQuickSeparator) << text;
    }
}

TEST(Menu, ToolbarAndStatusLineIdsAreMenuCommands) {
    // A button acts as, and is disabled with, the menu item of its id.
    for (int id : kToolbarIds) {
        // menu_find also finds the heads of submenus, so being found is not enough. The empty sub
        // checked below shows that the id is something a button can carry out.
        const MenuItem* item = menu_find(id);
        ASSERT_NE(item, nullptr) << id;
        EXPECT_TRUE(item->sub.empty()) << id;
    }
    for (int id : {kCmdJumpSerial, kCmdJumpTransfer, kCmdJumpEmulation, kCmdJumpTimerunits,
                   kCmdJumpTerminal, kCmdJumpWindow})
        EXPECT_NE(menu_find(id), nullptr) << id;
    EXPECT_TRUE(command_known(kCmdLogToggle));
    // The two lookups differ on purpose for a submenu: menu_find returns its head, while
    // command_known refuses the same id.
    EXPECT_NE(menu_find(kMenuModem), nullptr) << "the quick-access items need the Modem menu";
    EXPECT_FALSE(command_known(kMenuModem)) << "a submenu is not a command";
}

// The character after "~", lower case; 0 for none.
char mnemonic_of(const char* text) {
    // Only the first tilde counts. Null text, text without a tilde and a tilde at the very end all
    // give 0, so "E~xit\tF3" gives 'x' and "Exit" gives 0.
    const char* tilde = text ? std::strchr(text, '~') : nullptr;
    return tilde && tilde[1] ? static_cast<char>(std::tolower(tilde[1])) : 0;
}

std::string without_marks(const char* text) {
    // Null text, as a separator has, becomes an empty name.
    std::string t = text ? text : "";
    t.erase(std::remove(t.begin(), t.end(), '~'), t.end());
    // Everything from the tab on is the accelerator and is cut, so "E~xit\tF3" becomes "Exit".
    // Without a tab find returns npos, and substr then keeps the whole string.
    return t.substr(0, t.find('\t'));
}

// Within each menu, the bar and every submenu alike, every item has a mnemonic and no two share
// one: a key press picks one item.
void check_mnemonics(const char* menu, std::span<const MenuItem> items) {
    // The map belongs to this one call, so a letter may come back in another menu. It keeps the
    // text of the first owner so that a clash can name both items.
    std::map<char, std::string> seen;
    for (const MenuItem& item : items) {
        if (item.flags & kMenuSeparatorItem) continue;
        const char m = mnemonic_of(item.text);
        EXPECT_NE(m, 0) << menu << ": " << item.text << " has no mnemonic";
        // An item without a mnemonic has been reported already. Entering its 0 would make the next
        // such item look like a clash as well.
        if (m) {
            // emplace leaves an existing entry alone, so on a clash at still points to the item
            // that had the letter first.
            const auto [at, fresh] = seen.emplace(m, item.text);
            EXPECT_TRUE(fresh) << menu << ": '" << m << "' in " << at->second << " and "
                               << item.text;
        }
        // The submenu is checked under the text of its head, which then stands as the menu's name
        // in the messages.
        if (!item.sub.empty()) check_mnemonics(item.text, item.sub);
    }
}

TEST(Menu, MnemonicsAreUniqueWithinEachMenu) {
    check_mnemonics("menu bar", menu_bar());
}

// Options > Jump to names the notebook's pages as their tabs do, in the same order.
TEST(Menu, JumpToNamesThePagesAsTheirTabs) {
    const MenuItem* jump = menu_find(kMenuJumpTo);
    ASSERT_NE(jump, nullptr);
    std::vector<std::string> names, tabs;
    std::vector<int> commands, page_commands;
    // No item is skipped here. A separator in this submenu would add an empty name and the command
    // 0, and the comparison below would fail.
    for (const MenuItem& item : jump->sub) {
        names.push_back(without_marks(item.text));
        commands.push_back(item.id);
    }
    for (const NotebookPage& p : notebook_pages()) {
        tabs.push_back(p.tab);
        page_commands.push_back(p.command);
    }
    // Comparing whole vectors checks the count and the order along with the names. A page added,
    // removed or moved in the notebook needs the same change in this submenu.
    EXPECT_EQ(names, tabs);
    EXPECT_EQ(commands, page_commands);
}

TEST(Menu, HiddenCommandsAreNotMenuItems) {
    std::set<int> seen;
    for (int id : hidden_commands()) {
        // An id must be in one place only. A command that gets a menu item has to leave the hidden
        // list.
        EXPECT_EQ(menu_find(id), nullptr) << id;
        EXPECT_TRUE(seen.insert(id).second) << id;
    }
}

// ---- Accelerators -------------------------------------------------------------------------

TEST(Accel, EveryCommandExistsAndKeysAreUnique) {
    // A key is unique together with its modifiers, so the same key may appear again with others.
    std::set<std::pair<int, int>> keys;
    for (const Accel& a : accel_table()) {
        EXPECT_TRUE(command_known(a.command)) << a.command;
        EXPECT_TRUE(keys.insert({a.key, a.modifiers}).second) << "key used twice: " << a.key;
        // To the set above 'X' and 'x' are two different keys, although the lookup treats them as
        // one. Keeping to lower case is what lets the duplicate check see such a pair.
        EXPECT_FALSE(a.key >= 'A' && a.key <= 'Z') << "letters are stored in lower case";
    }
    EXPECT_EQ(accel_command('X', kModAlt), kCmdExit) << "letters match in either case";
    // The modifiers have to match exactly, and 0 is the answer when no accelerator fits. Alt+x is
    // Exit, yet Alt+Shift+x is nothing.
    EXPECT_EQ(accel_command('x', kModAlt | kModShift), 0) << "extra modifiers do not match";
    EXPECT_EQ(accel_command('1', kModAlt), 0) << "Alt+digit is a macro key";
}

// When the host takes the function keys and Alt, the accelerators on them move to Ctrl+Shift
// and stay unique; the others keep their keys.
TEST(Accel, HostKeysMoveTheAcceleratorsToCtrlShift) {
    // Uniqueness is checked again on the moved modifiers, as a move can land on a combination
    // already taken. F10 moves to Ctrl+Shift+F10, where the serial report sits in the other modes,
    // so the report has to move on to Ctrl+Shift+Alt+F10.
    std::set<std::pair<int, int>> keys;
    for (const Accel& a : accel_table())
        EXPECT_TRUE(keys.insert({a.key, accel_modifiers(a, true)}).second)
            << "key used twice: " << a.key;
    const int cs = kModCtrl | kModShift;
    // Each row is a key press looked up with the host keys on. A command of 0 expects that no
    // accelerator takes the press. The rows cover keys that move, the one that gains Alt, one that
    // stays, and old places that must be empty afterwards.
    const struct {
        int key, mods, command;
        const char* why;
    } cases[] = {
        {kKeyF3, 0, 0, "F3 goes to the host"},
        {kKeyF3, cs, kCmdExit, "Exit is Ctrl+Shift+F3"},
        {kKeyF9, cs, kCmdBrowse, "Browse is Ctrl+Shift+F9"},
        {kKeyF10, cs, kCmdPhonebook, "the phone book is Ctrl+Shift+F10"},
        {kKeyF10, cs | kModAlt, kCmdSerialReport, "the report, once there, gains Alt"},
        {'x', kModAlt, 0, "Alt+x is Meta x"},
        {'X', cs, kCmdExit, "Exit is Ctrl+Shift+X"},
        {'h', cs, kCmdHangup, "Hangup is Ctrl+Shift+H"},
        {'/', cs, kCmdShell, "the shell is Ctrl+Shift+/"},
        {kKeyInsert, kModShift, kCmdClipSend, "Shift+Insert still sends the clipboard"},
        {kKeyEnd, kModCtrl, 0, "Ctrl+End is the host editor's, not a break (a SysRq to a console)"},
        {kKeyEnd, cs, kCmdSendBreak, "Send Break is Ctrl+Shift+End"},
    };
    for (const auto& c : cases) EXPECT_EQ(accel_command(c.key, c.mods, true), c.command) << c.why;
}

// Parses the accelerator text a menu item shows ("Alt+Q", "Ctrl+End") into a key.
bool parse_key_text(const std::string& text, int& key, int& mods) {
    // These are the spellings the menu texts may use for keys longer than one character. A menu
    // text with a new key name needs a row here, or the parse fails.
    static const std::map<std::string, int> names = {
        {"F1", kKeyF1},       {"F2", kKeyF2},         {"F3", kKeyF3},     {"F4", kKeyF4},
        {"F5", kKeyF5},       {"F6", kKeyF6},         {"F7", kKeyF7},     {"F8", kKeyF8},
        {"F9", kKeyF9},       {"F10", kKeyF10},       {"F11", kKeyF11},   {"F12", kKeyF12},
        {"Ins", kKeyInsert},  {"Del", kKeyDelete},    {"Home", kKeyHome}, {"End", kKeyEnd},
        {"PgUp", kKeyPageUp}, {"PgDn", kKeyPageDown},
    };
    // mods is cleared here and filled as the prefixes are read, so it may hold a part of the
    // result when the parse fails. key is written only on success.
    mods = 0;
    std::string rest = text;
    // Takes one modifier off the front in each round: "Ctrl+Shift+F10" leaves "Shift+F10", then
    // "F10" with both bits set. The order of the modifiers does not matter, so
    // "Ctrl+Shift+Alt+F10" is read as well.
    for (;;) {
        const size_t plus = rest.find('+');
        // A plus at the start is the key itself and not a separator: "Ctrl++" leaves "+", which
        // ends the loop and is taken as a single character below.
        if (plus == std::string::npos || plus == 0) break;
        const std::string mod = rest.substr(0, plus);
        if (mod == "Alt")
            mods |= kModAlt;
        else if (mod == "Ctrl")
            mods |= kModCtrl;
        else if (mod == "Shift")
            mods |= kModShift;
        else
            return false;
        rest = rest.substr(plus + 1);
    }
    // Single characters are lowered because the table stores letters that way: "Alt+Q" gives 'q'.
    if (rest.size() == 1) {
        key = std::tolower(static_cast<unsigned char>(rest[0]));
        return true;
    }
    const auto it = names.find(rest);
    // This also catches a text that ends after a modifier, such as "Ctrl+", where nothing is left
    // to look up.
    if (it == names.end()) return false;
    key = it->second;
    return true;
}

TEST(Accel, MenuShortcutTextsAgreeWithTheTable) {
    // In every mode: the texts as the menus show them under an emulation whose host takes the
    // function keys and Alt, too.
    for (const bool host_keys : {false, true})
        for (const MenuItem* item : all_items()) {
            if (!item->text) continue;
            // The text is rewritten for the mode, parsed back and looked up in the same mode. This
            // ties the text a user reads to the key that works, so a change to one of the two
            // rewrites alone shows up here.
            const std::string text = accel_menu_text(item->text, host_keys);
            const size_t tab = text.find('\t');
            if (tab == std::string::npos) continue;
            int key = 0, mods = 0;
            ASSERT_TRUE(parse_key_text(text.substr(tab + 1), key, mods)) << text;
            // Page Up and Page Down are typed keys that the key handler turns into commands.
            if (key == kKeyPageUp || key == kKeyPageDown) continue;
            // The check runs from menu to table only. An accelerator that no menu text mentions is
            // not noticed here.
            EXPECT_EQ(accel_command(key, mods, host_keys), item->id) << text;
        }
}

TEST(Accel, MenuTextsNameTheKeysOfTheEmulationInUse) {
    // Only the part after the tab changes, and the name with its tilde stays as it was. The added
    // modifiers go in a fixed place: after Ctrl+Shift and before the key, as in
    // "Ctrl+Shift+Alt+F10".
    const struct {
        const char* text;
        const char* host;
        const char* why;
    } cases[] = {
        {"E~xit\tF3", "E~xit\tCtrl+Shift+F3", "a bare function key"},
        {"~Edit File\tAlt+E", "~Edit File\tCtrl+Shift+E", "Alt with a letter"},
        {"~Upload\tPgUp", "~Upload\tCtrl+Shift+PgUp", "the transfers' page keys"},
        {"Send ~Break\tCtrl+End", "Send ~Break\tCtrl+Shift+End", "Ctrl with an editing key"},
        {"~Serial Report\tCtrl+Shift+F10", "~Serial Report\tCtrl+Shift+Alt+F10",
         "one already on Ctrl+Shift gains Alt"},
        {"~Send\tShift+Ins", "~Send\tShift+Ins", "Shift+Insert stays"},
        {"~Options", "~Options", "no key named"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(accel_menu_text(c.text, true), c.host) << c.why;
        EXPECT_EQ(accel_menu_text(c.text, false), c.text) << c.why << ", in the other modes";
    }
}

// ---- Bitmaps ------------------------------------------------------------------------------

struct Xpm {
    // Both are read from the header. They are worth comparing only if error is empty, since a
    // header that fails to parse can leave them at 0 or partly set.
    int width = 0, height = 0;
    std::string error;  // empty when the data parse
};

Xpm parse_xpm(const Bitmap& b) {
    Xpm x;
    int colours = 0, cpp = 0;
    // The line count is tested first, so that an entry without lines is never read.
    if (b.lines < 1 ||
        std::sscanf(b.xpm[0], "%d %d %d %d", &x.width, &x.height, &colours, &cpp) != 4) {
        x.error = "bad header";
        return x;
    }
    if (cpp != 1) x.error = "one character per pixel expected";
    if (b.lines != 1 + colours + x.height) x.error = "line count differs from the header";
    // The loops below index b.xpm by the numbers from the header, so they may run only once the
    // line count has been found to agree with them.
    if (!x.error.empty()) return x;
    std::set<char> defined;
    // One character as the key, then " c " and either None or a colour of six hex digits. Colour
    // names and other key types are refused.
    static const std::regex colour_line(R"(^(.) c (None|#[0-9A-Fa-f]{6})$)");
    for (int i = 1; i <= colours; i++) {
        std::cmatch m;
        if (!std::regex_match(b.xpm[i], m, colour_line)) {
            x.error = std::string("bad colour line: ") + b.xpm[i];
            return x;
        }
        // This does not return, but the error that is set keeps the row loop from starting.
        if (!defined.insert(m[1].str()[0]).second) x.error = "colour defined twice";
    }
    // Both loops stop at the first error, so the message names the first bad row or character and
    // not the last.
    for (int r = 0; r < x.height && x.error.empty(); r++) {
        const char* row = b.xpm[1 + colours + r];
        if (static_cast<int>(std::strlen(row)) != x.width) x.error = "row of wrong length";
        for (const char* p = row; *p && x.error.empty(); p++)
            if (!defined.count(*p)) x.error = std::string("undefined colour ") + *p;
    }
    return x;
}

const Bitmap* find_bitmap(int id) {
    for (const Bitmap& b : bitmaps())
        if (b.id == id) return &b;
    return nullptr;
}

TEST(Bitmaps, EveryToolbarButtonHasA24x24Xpm) {
    for (int id : kToolbarIds) {
        const Bitmap* b = find_bitmap(id);
        ASSERT_NE(b, nullptr) << id;
        // Compares pointers: the lookup by id has to lead to the very data that is parsed below.
        EXPECT_EQ(bitmap_xpm(id), b->xpm);
        const Xpm x = parse_xpm(*b);
        EXPECT_EQ(x.error, "") << id;
        EXPECT_EQ(x.width, 24) << id;
        EXPECT_EQ(x.height, 24) << id;
    }
}

TEST(Bitmaps, IconsParseAndIdsAreUnique) {
    std::set<int> seen;
    for (const Bitmap& b : bitmaps()) {
        EXPECT_TRUE(seen.insert(b.id).second) << b.id;
        const Xpm x = parse_xpm(b);
        EXPECT_EQ(x.error, "") << b.id;
        // Icons may have any size as long as they are square. The fixed size of 24 holds for the
        // toolbar's bitmaps alone.
        EXPECT_EQ(x.width, x.height) << b.id;
    }
    EXPECT_NE(bitmap_xpm(kResMain), nullptr);
    EXPECT_NE(bitmap_xpm(kResBrowseIcon), nullptr);
    // No bitmap has the id 1, and an unknown id has to give null.
    EXPECT_EQ(bitmap_xpm(1), nullptr);
}

// ---- String table -------------------------------------------------------------------------

TEST(Strings, IdsUniqueAndTextsFitTheLoader) {
    std::set<int> seen;
    for (int id : string_table_ids()) {
        EXPECT_TRUE(seen.insert(id).second) << "duplicate string " << id;
        const char* text = string_table_lookup(id);
        ASSERT_NE(text, nullptr) << id;
        // strlen leaves out the closing NUL, so a text of 127 characters passes and one of 128
        // fails.
        EXPECT_LE(std::strlen(text), 127u) << "cut by the loader: " << id;
    }
    EXPECT_EQ(string_table_lookup(1), nullptr);
}

// The string names as strings.h declares them, read from the header itself so that a name added
// there without a row in the table shows up here.
std::map<std::string, int> named_string_ids() {
    std::map<std::string, int> names;
    std::FILE* f = std::fopen(QNT_SOURCE_DIR "/resources/strings.h", "r");
    // A header that cannot be opened gives an empty map. The caller asserts on that, which gives
    // one clear failure in place of one for each string in the table.
    if (!f) return names;
    // A declaration is found only if it starts its line and gives a plain decimal number:
    // "constexpr int kStrDemo = 42;" yields kStrDemo and 42. One that is indented, split over two
    // lines or set from an expression is passed over, and its text would then be reported as
    // having no name.
    const std::regex decl(R"(^constexpr int (kStr\w+) = (\d+);)");
    char line[256];
    std::cmatch m;
    while (std::fgets(line, sizeof line, f))
        if (std::regex_search(line, m, decl)) names[m[1]] = std::stoi(m[2]);
    std::fclose(f);
    return names;
}

TEST(Strings, EveryNameHasATextAndEveryTextAName) {
    const std::map<std::string, int> names = named_string_ids();
    ASSERT_FALSE(names.empty()) << "no string names read from resources/strings.h";
    // Collected in the first loop and used in the second, which checks the other direction: a row
    // in the table that no name leads to.
    std::set<int> named;
    for (const auto& [name, id] : names) {
        EXPECT_NE(string_table_lookup(id), nullptr) << name << " has no text: it would load empty";
        EXPECT_TRUE(named.insert(id).second) << name << " shares its id with another name";
    }
    for (int id : string_table_ids())
        EXPECT_TRUE(named.count(id)) << "string " << id << " has no name";
}

// ---- Dialog templates ---------------------------------------------------------------------

TEST(Dialogs, TemplatesAreConsistent) {
    std::set<int> ids;
    for (const DialogTemplate& d : dialog_templates()) {
        EXPECT_TRUE(ids.insert(d.id).second) << d.id;
        // Control ids are unique within one dialog only. The request dialogs, for example, each
        // have their own buttons 1 and 2.
        std::set<int> controls;
        for (const ControlTemplate& c : d.controls) {
            EXPECT_TRUE(controls.insert(c.id).second) << d.id << ": control " << c.id;
            // The far edge is the position plus the size and may touch the dialog's edge: in a
            // dialog 200 wide, a control at 150 may be up to 50 wide.
            EXPECT_LE(c.x + c.cx, d.cx) << d.id << ": control " << c.id;
            EXPECT_LE(c.y + c.cy, d.cy) << d.id << ": control " << c.id;
            // A control without a text needs an empty string, since mnemonics() searches the text
            // without a test for null.
            EXPECT_NE(c.text, nullptr) << d.id << ": control " << c.id;
        }
        // Compares addresses, so dialog_find has to return the table's own entry. With two
        // templates of one id it could return only one of them.
        EXPECT_EQ(dialog_find(d.id), &d);
    }
    EXPECT_EQ(dialog_find(1), nullptr);
}

TEST(Dialogs, RequestsHaveTheirControls) {
    // Names the controls a dialog must have at least, with their kinds. Further controls in the
    // template are not reported.
    struct Want {
        int dialog;
        std::vector<std::pair<int, ControlKind>> controls;
    };
    const Want wants[] = {
        {kDlgRequestButtons,
         {{20680, ControlKind::Static},
          {20190, ControlKind::Button},
          {20191, ControlKind::Button},
          {20192, ControlKind::Button}}},
        {kDlgRequestHidden,
         {{20680, ControlKind::Static},
          {20331, ControlKind::HiddenEntry},
          {1, ControlKind::Button},
          {2, ControlKind::Button}}},
        {kDlgRequestPlain,
         {{20680, ControlKind::Static},
          {20331, ControlKind::Entry},
          {1, ControlKind::Button},
          {2, ControlKind::Button}}},
        {kDlgInfoLine, {{20680, ControlKind::Static}}},
        {kDlgStatusLine,
         {{8101, ControlKind::Button},
          {8104, ControlKind::Button},
          {8105, ControlKind::Button},
          {8109, ControlKind::Button},
          {8016, ControlKind::Check}}},
    };
    for (const Want& w : wants) {
        const DialogTemplate* d = dialog_find(w.dialog);
        ASSERT_NE(d, nullptr) << w.dialog;
        for (const auto& [id, kind] : w.controls) {
            const ControlTemplate* c = dialog_control(*d, id);
            ASSERT_NE(c, nullptr) << w.dialog << ": control " << id;
            EXPECT_EQ(c->kind, kind) << w.dialog << ": control " << id;
        }
    }
    // The request entries keep the window system's default limit of 32 characters.
    EXPECT_EQ(dialog_control(*dialog_find(kDlgRequestPlain), 20331)->limit, 32);
    // The status line never takes the focus from the terminal; the log field has three states.
    for (const ControlTemplate& c : dialog_find(kDlgStatusLine)->controls)
        EXPECT_TRUE(c.flags & kCtlNoFocus) << c.id;
    EXPECT_TRUE(dialog_control(*dialog_find(kDlgStatusLine), 8016)->flags & kCtlTriState);
}

// The characters marked with "~" in one page and the notebook's own buttons.
std::map<char, int> mnemonics(const DialogTemplate& d) {
    // Counts over the controls of d alone, in lower case, so that "~Odd" and "n~one" would count
    // as o twice. The caller expects a count of 1 for each letter.
    std::map<char, int> seen;
    for (const ControlTemplate& c : d.controls) {
        const char* tilde = std::strchr(c.text, '~');
        if (tilde && tilde[1]) seen[static_cast<char>(std::tolower(tilde[1]))]++;
    }
    return seen;
}

bool is_browse_button(int id) {
    // The ids come from the notebook's list of browse fields, so a button is accepted on a page
    // only if it belongs to a field in that list.
    for (const BrowseField& b : notebook_browse_fields())
        if (b.button == id) return true;
    return false;
}

TEST(Dialogs, NotebookPagesCarryEveryBoundControl) {
    const DialogTemplate* options = dialog_find(kDlgOptions);
    ASSERT_NE(options, nullptr);
    const ControlTemplate* book = dialog_control(*options, kCtlNotebook);
    ASSERT_NE(book, nullptr);
    EXPECT_EQ(book->kind, ControlKind::Notebook);
    for (int id : {kCtlOk, kCtlCancel, kBtnHelp})
        EXPECT_EQ(dialog_control(*options, id)->kind, ControlKind::Button) << id;
    EXPECT_TRUE(dialog_control(*options, kCtlOk)->flags & kCtlDefault) << "Enter is OK";

    // The order counts: the loop compares tab i with page i.
    const std::vector<std::string> tabs = {"Serial",      "Terminal", "Capture",   "Emulation",
                                           "Transfer",    "Modem",    "Pathnames", "Key Macros",
                                           "Phone Units", "Safety",   "Window"};
    // Has to stop the test, because the loop indexes the pages by the size of this list.
    ASSERT_EQ(notebook_pages().size(), tabs.size());
    // Gathers across all pages the controls that stand for a setting. Inserting shows a control
    // that is on two pages, and the comparison with wanted shows one that is missing or
    // unexpected.
    std::set<int> bound;
    for (size_t i = 0; i < tabs.size(); i++) {
        const NotebookPage& p = notebook_pages()[i];
        EXPECT_EQ(p.tab, tabs[i]);
        EXPECT_NE(menu_find(p.command), nullptr) << p.tab;
        const DialogTemplate* d = dialog_find(p.dialog);
        ASSERT_NE(d, nullptr) << p.tab;
        EXPECT_FALSE(d->flags & kDlgTitled) << "a page is a pane of the notebook";
        for (const auto& [key, count] : mnemonics(*d))
            EXPECT_EQ(count, 1) << p.tab << ": mnemonic " << key << " used twice";
        for (const ControlTemplate& c : d->controls) {
            // The label ids are the 100 numbers from kNbLabelFirst on. They hold no setting, so
            // they are checked for their kind and left out of bound.
            const bool labelled = c.id >= kNbLabelFirst && c.id < kNbLabelFirst + 100;
            if (labelled) {
                EXPECT_TRUE(c.kind == ControlKind::Static || c.kind == ControlKind::Group)
                    << p.tab << ": " << c.id;
                continue;
            }
            // Browse buttons hold no setting either. A push button on a page that is not in the
            // browse list is an error here.
            if (c.kind == ControlKind::Button) {
                EXPECT_TRUE(is_browse_button(c.id)) << p.tab << ": button " << c.id;
                continue;
            }
            EXPECT_TRUE(bound.insert(c.id).second) << "control " << c.id << " on two pages";
            if (c.kind == ControlKind::Entry || c.kind == ControlKind::HiddenEntry) {
                // An entry field has to state how many characters it takes. 0 is not accepted as
                // meaning no limit.
                EXPECT_GT(c.limit, 0) << p.tab << ": " << c.id;
            }
        }
        // A label's mnemonic goes to the field that follows it.
        for (size_t k = 0; k + 1 < d->controls.size(); k++)
            if (d->controls[k].flags & kCtlLabel) {
                // Looks at the next control in the template's order, so a control put between a
                // label and its field breaks the pair.
                const ControlKind next = d->controls[k + 1].kind;
                EXPECT_TRUE(next == ControlKind::Entry || next == ControlKind::HiddenEntry ||
                            next == ControlKind::Combo)
                    << p.tab << ": label " << d->controls[k].id;
            }
        // The page fits the notebook right of a column of tabs.
        EXPECT_LE(d->cx + 80, book->cx) << p.tab;
        EXPECT_LE(d->cy, book->cy) << p.tab;
    }
    // Every setting's control of the settings record, on one page each.
    std::set<int> wanted = {kEntCaptureKb,   kEntBreakMs,   kEntAttention,  kEntDialPrefix,
                            kEntDialSuffix,  kEntHangupCmd, kEntModemInit,  kEntUnitWarnPct,
                            kEntAsciiDelay,  kEntLogName,   kEntPassword,   kEntQuoteWidth,
                            kEntDownloadDir, kEntUploadDir, kEntOptionsDir, kEntScriptDir,
                            kEntLogDir,      kEntEditor,    kEntCallLog,    kEntShell,
                            kEntUnitCost,    kLstFont,      kEntOtherSpeed};
    // The macro fields have consecutive ids, kEntMacroFirst to kEntMacroFirst + 19.
    for (int i = 0; i < 20; i++) wanted.insert(kEntMacroFirst + i);
    for (int k = 0; k < 8; k++) wanted.insert(kEntUnitSecsFirst + k);
    for (int id = kChkAutobaud; id <= kChkTimeCritical; id++)
        if (id != 20404 && id != 20422) wanted.insert(id);  // unused slots
    // (20403, kChkLogTimes, is the profile's time-stamp box, bound like the record's boxes.)
    const struct {
        // Both ends are included, and the values are those the setting itself takes where that is
        // handy: the data bits run from 7 to 8, which gives two buttons, and the parity from 0 to
        // 4, which gives five.
        int group, first, last;
    } radios[] = {{kGroupBaud, 0, 8},      {kGroupDataBits, 7, 8}, {kGroupEmulation, 1, 4},
                  {kGroupParity, 0, 4},    {kGroupProtocol, 1, 3}, {kGroupStopBits, 1, 2},
                  {kGroupTimerMode, 0, 3}, {kGroupUnitZone, 0, 7}};
    for (const auto& r : radios)
        for (int v = r.first; v <= r.last; v++) wanted.insert(radio_id(r.group, v));
    // Set equality works both ways. A new setting needs its control on a page and its id in
    // wanted, and a control taken off a page has to leave wanted too.
    EXPECT_EQ(bound, wanted);
    EXPECT_EQ(dialog_control(*dialog_find(kPageSafety), kEntPassword)->kind,
              ControlKind::HiddenEntry)
        << "the password is never shown";
    EXPECT_STREQ(dialog_control(*dialog_find(kPageTransfer), kChkAlwaysDiscard)->text,
                 "Always dis~card");
}

// Choices say what they are: no button of a page is a bare letter; parity is spelled out.
TEST(Dialogs, NotebookChoicesAreSpelledOut) {
    const struct {
        int value;
        const char* text;
    } parity[] = {{0, "~None"}, {1, "~Odd"}, {2, "~Even"}, {3, "~Mark"}, {4, "~Space"}};
    const DialogTemplate* serial = dialog_find(kPageSerial);
    ASSERT_NE(serial, nullptr);
    for (const auto& p : parity) {
        const ControlTemplate* c = dialog_control(*serial, radio_id(kGroupParity, p.value));
        ASSERT_NE(c, nullptr) << p.text;
        EXPECT_STREQ(c->text, p.text);
    }
    for (const NotebookPage& page : notebook_pages())
        for (const ControlTemplate& c : dialog_find(page.dialog)->controls) {
            if (c.kind != ControlKind::Radio && c.kind != ControlKind::Check) continue;
            // The mark is removed first, as "~N" is two characters long but shows as the bare
            // letter N. A single digit passes the check below, since only letters are refused.
            const std::string name = without_marks(c.text);
            EXPECT_FALSE(name.size() == 1 && std::isalpha(static_cast<unsigned char>(name[0])))
                << page.tab << ": " << c.id << " is the bare letter " << name;
            // A button without a name (a zone's night rate) says in its tip what it is.
            if (name.empty()) {
                EXPECT_TRUE(c.tip && *c.tip) << page.tab << ": " << c.id;
            }
        }
}

// Every path field has a Browse button right beside it on its row, asking for a directory or a
// file as the field holds one, under a title of the string table.
TEST(Dialogs, PathFieldsHaveBrowseButtonsBesideThem) {
    // The flag says whether the button asks for a directory or for a file, and it has to agree
    // with the notebook's browse list.
    const struct {
        int entry;
        bool directory;
    } paths[] = {
        {kEntDownloadDir, true}, {kEntUploadDir, true}, {kEntLogDir, true}, {kEntScriptDir, true},
        {kEntOptionsDir, true},  {kEntCallLog, false},  {kEntShell, false}, {kEntEditor, false},
    };
    const DialogTemplate* page = dialog_find(kPagePath);
    ASSERT_NE(page, nullptr);
    // Together with the search below, the equal count makes the match one to one: the listed
    // entries are distinct and each must be found, so no room is left for a browse field of
    // another entry.
    ASSERT_EQ(notebook_browse_fields().size(), std::size(paths));
    for (const auto& p : paths) {
        const BrowseField* b = nullptr;
        for (const BrowseField& f : notebook_browse_fields())
            if (f.entry == p.entry) b = &f;
        ASSERT_NE(b, nullptr) << p.entry;
        EXPECT_EQ(b->directory, p.directory) << p.entry;
        EXPECT_NE(string_table_lookup(b->title_id), nullptr) << p.entry;
        const ControlTemplate* e = dialog_control(*page, p.entry);
        const ControlTemplate* btn = dialog_control(*page, b->button);
        ASSERT_TRUE(e && btn) << p.entry;
        // Both pointers lead into the controls of the same page, and e + 1 is the next entry of
        // the template. The position in the template is what sets the tab order.
        EXPECT_EQ(btn, e + 1) << p.entry << ": the button follows its field in the tab order";
        EXPECT_EQ(btn->kind, ControlKind::Button) << p.entry;
        EXPECT_EQ(btn->y, e->y) << p.entry;
        // The button has to start beyond the field's right edge: a field at 10 that is 100 wide
        // ends at 110, so the button may start at 111.
        EXPECT_GT(btn->x, e->x + e->cx) << p.entry;
        EXPECT_TRUE(btn->tip && *btn->tip) << p.entry;
    }
}

// ---- Help ---------------------------------------------------------------------------------

class Help : public ::testing::Test {
   protected:
    void SetUp() override { core_reset(); }
    // gtest calls this after a failed ASSERT too, so the reset also follows a test that stopped
    // halfway.
    void TearDown() override { core_reset(); }
};

TEST_F(Help, ReferencedPanelsAreShipped) {
    std::vector<int> wanted = {kHelpGeneral, kHelpKeys, kHelpUsing};
    // Relies on the page ids being consecutive from kPageSerial to kPagePhoneUnits. A page that is
    // also in the list of panels is merely checked twice.
    for (int page = kPageSerial; page <= kPagePhoneUnits; page++) wanted.push_back(page);
    for (const HelpPanel& p : help_panels()) wanted.push_back(p.id);
    for (int id : wanted) {
        const std::string path = help_panel_path(id);
        // An empty path is the answer for a panel that is not there, and reading it would tell
        // nothing, so the test stops.
        ASSERT_NE(path, "") << id;
        EXPECT_NE(read_file(path).find("<title>"), std::string::npos) << path;
    }
    EXPECT_TRUE(help_available());
    // The notebook's Help shows the panel of the page on top.
    for (int page = kPageSerial; page <= kPagePhoneUnits; page++)
        EXPECT_EQ(help_panel_for(page), page);
    // The main window has no panel of its own here and leads to the general one.
    EXPECT_EQ(help_panel_for(kResMain), kHelpGeneral);
}

TEST_F(Help, LinksBetweenPanelsResolve) {
    // The raw string needs its own delimiter, because the pattern contains a parenthesis followed
    // by a quote, which would end a plain one.
    static const std::regex link(R"re(href="([^"]+)")re");
    std::set<int> listed;
    // All ids are gathered before any link is followed, since a panel may link to one further down
    // the list.
    for (const HelpPanel& p : help_panels()) listed.insert(p.id);
    for (const HelpPanel& p : help_panels()) {
        // The text is kept in a variable because the regex iterator below points into it.
        const std::string text = read_file(help_panel_path(p.id));
        for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
            // A copy of its own, as the match m points into this string.
            const std::string target = (*it)[1];
            const std::regex panel(R"((\d+)\.html)");
            std::smatch m;
            // The whole target has to be a number and .html: "10700.html" leads to panel 10700,
            // while a target with an anchor or a path fails. Only after this is m[1] fit for stoi.
            ASSERT_TRUE(std::regex_match(target, m, panel)) << p.id << " links to " << target;
            EXPECT_TRUE(listed.count(std::stoi(m[1]))) << p.id << " links to " << target;
        }
    }
}

std::string unescaped(std::string html) {
    // The ampersand comes last. "&amp;lt;" stands for the text "&lt;", and were the ampersand
    // decoded first, the next step would turn it into "<".
    const std::pair<const char*, const char*> entities[] = {
        {"&gt;", ">"}, {"&lt;", "<"}, {"&quot;", "\""}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities)
        for (size_t at = html.find(from); at != std::string::npos; at = html.find(from, at))
            html.replace(at, std::strlen(from), to);
    return html;
}

// The name a control shows: its own text, or that of the label naming it.
std::string shown_name(const DialogTemplate& d, const ControlTemplate& c) {
    if (c.text && *c.text) return without_marks(c.text);
    // c has to be a reference into d.controls, not a copy, because the label is found as the entry
    // just before it. The first control has none before it, which is tested first.
    if (&c != d.controls.data() && ((&c - 1)->flags & kCtlLabel))
        return without_marks((&c - 1)->text);
    // Neither a text nor a label: the callers take the empty name to mean that there is nothing to
    // look for.
    return "";
}

// The fields whose labels are the program's established names, which a newcomer cannot read
// alone: each keeps its label and explains itself in a tip and in its page's Help panel.
TEST_F(Help, EstablishedNamesExplainThemselvesInATipAndTheHelpPanel) {
    // An empty label means that the control has no text of its own, as with an entry field named
    // by the label before it. why appears only in the failure messages.
    const struct {
        int page, id;
        const char* label;
        const char* why;
    } fields[] = {
        {kPageTransfer, kChkChopReceive, "C~hop receive", "what is chopped, and when"},
        {kPageSerial, kChkValidCd, "~Valid CD signal", "CD is the carrier-detect line"},
        {kPageTransfer, kChkAlwaysDiscard, "Always dis~card", "discards what, and why not"},
        {kPageTransfer, kChkStartTaps, "Start ~taps", "a tap is an attached viewer"},
        {kPageTransfer, kChkTimeCritical, "Set ~priority 'time critical'", "what priority"},
        {kPageCapture, kEntLogName, "", "the &m and &d codes of the log name"},
        {kPageSerial, kChkDsrHandshake, "~DSR handshake", "DSR is a modem line"},
        {kPageSerial, kChkAutobaud, "~Autobaud", "speed from CONNECT"},
        {kPageSerial, kChkXonXoff, "~XOn/XOff handshake", "software flow control"},
        {kPageTerminal, kChkHostEcho, "Send ~echo (hostmode)", "host mode"},
        {kPageTerminal, kChkLocalEcho, "~Local echo (halfduplex)", "half duplex"},
        {kPageTerminal, kChkQuickSend, "Quick~send", "what is sent"},
        {kPageTerminal, kChkSmartQuoting, "Smart ~Quoting", "what quoting does"},
        {kPageCapture, kEntCaptureKb, "", "the view buffer is the capture buffer"},
        {kPageModem, kEntAttention, "", "the +++ escape"},
        {kPageModem, kEntDialPrefix, "", "ATD"},
        {kPagePath, kEntLogDir, "", "the Capture directory holds the log files"},
        {kPagePath, kEntShell, "", "which command starts it"},
        {kPagePhoneUnits, radio_id(kGroupTimerMode, 2), "~Fraction", "fraction of what"},
        {kPagePhoneUnits, radio_id(kGroupUnitZone, 1), "", "the unnamed night-rate button"},
        {kPageWindow, kChkTopOnCarrier, "~Jump to top if carrier detect", "carrier detect"},
    };
    for (const auto& f : fields) {
        const ControlTemplate* c = dialog_control(*dialog_find(f.page), f.id);
        ASSERT_NE(c, nullptr) << f.why;
        EXPECT_STREQ(c->text, f.label) << f.why << ": the label stays";
        ASSERT_NE(c->tip, nullptr) << f.why;
        // More than 20 characters are asked for, so that a tip repeating the label in a word or
        // two does not pass.
        EXPECT_GT(std::strlen(c->tip), 20u) << f.why;
    }
    // The codes for the log name cannot be guessed from the field, so its tip has to list each of
    // them, the doubled ampersand included.
    const std::string log_tip = dialog_control(*dialog_find(kPageCapture), kEntLogName)->tip;
    for (const char* code : {"&d", "&m", "&y", "&h", "&i", "&&"})
        EXPECT_NE(log_tip.find(code), std::string::npos) << code;

    // Every control a user sets says what it does; only the speed buttons, plain numbers of
    // bit/s, go without.
    for (const NotebookPage& page : notebook_pages())
        for (const ControlTemplate& c : dialog_find(page.dialog)->controls) {
            if (c.kind == ControlKind::Static || c.kind == ControlKind::Group) continue;
            // Takes the speed buttons as one range of ids, which needs the ids of a group to rise
            // with the value.
            const bool speed = c.id >= radio_id(kGroupBaud, 0) && c.id <= radio_id(kGroupBaud, 9);
            if (speed) continue;
            EXPECT_TRUE(c.tip && *c.tip)
                << page.tab << ": control " << c.id << " ("
                << shown_name(*dialog_find(page.dialog), c) << ") has no tip";
        }

    // Whatever has a tip has a line in its page's Help panel, under the name it shows.
    for (const NotebookPage& page : notebook_pages()) {
        const DialogTemplate& d = *dialog_find(page.dialog);
        // The panel is HTML, so a name with an ampersand, a quote or an angle bracket is found
        // only after its entities are decoded.
        const std::string help = unescaped(read_file(help_panel_path(help_panel_for(d.id))));
        ASSERT_FALSE(help.empty()) << page.tab;
        for (const ControlTemplate& c : d.controls) {
            if (!c.tip) continue;
            const std::string name = shown_name(d, c);
            // An empty string is found in any text, so looking for it would prove nothing.
            if (name.empty()) continue;
            // A plain search in the page's source: the name has to stand there in one piece, with
            // no tag or line break inside it.
            EXPECT_NE(help.find(name), std::string::npos)
                << page.tab << ": the Help panel does not name " << name;
        }
    }
}

TEST_F(Help, MissingLibraryMakesHelpUnavailable) {
    TempDir empty(false);
    help_set_root(empty.path().c_str());
    // With the root set to an empty directory both answers are negative, and the path is an empty
    // string and not the name of a file that does not exist.
    EXPECT_FALSE(help_available());
    EXPECT_EQ(help_panel_path(kHelpGeneral), "");
    const std::string dir = empty.file("help");
    // The directory has to exist before the panel is written into it.
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    write_file(empty.file("help/10700.html"), "<title>x</title>");
    // The root is not set again after the file is written, so help has to look at the disk anew
    // and may not hold on to the earlier answer. One panel, the general one, is enough to make it
    // available.
    EXPECT_TRUE(help_available());
    EXPECT_EQ(help_panel_path(kHelpGeneral), empty.file("help/10700.html"));
}

}  // namespace
