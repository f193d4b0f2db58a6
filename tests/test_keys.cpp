// Keys on a real pseudo-terminal opened as the device: classification of key messages, the
// bytes each key puts on the line and echoes, key macros, the VT100 keypad and modem strings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/lockfile.h"
#include "platform/prompts.h"
#include "platform/ui_script.h"
#include "screen/capture.h"
#include "screen/output.h"
#include "screen/screen.h"
#include "serial/modem.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "shell/dispatch.h"
#include "tests/support/core_reset.h"
#include "tests/support/pty.h"
#include "tests/support/tempdir.h"

namespace {

// Tests store these numbers straight into settings.emulation, so they have to agree with the
// numbering the program uses for that field.
constexpr int kAnsi = 1, kVt100 = 2, kTty = 3, kXterm = 4;
// 0xFF occurs in no expected line below, and UTF-8 never produces it, so sent() can tell it from
// key output. A case whose key really sent this byte would be cut short at it.
constexpr char kSentinel = '\xff';

// Global because record_echo receives no context argument to carry a fixture pointer. It only ever
// grows, so a test that compares it clears it before each key.
std::string g_echo;

// Appends by the given length instead of stopping at a NUL, so every echoed byte counts. A
// negative length would turn into a huge size in the cast.
void record_echo(const char* text, int length) {
    g_echo.append(text, static_cast<size_t>(length));
}

class KeysTest : public ::testing::Test {
   protected:
    // core_reset comes first so that it cannot undo the settings made after it. The pty must be
    // open before its slave path can become the device name, and that name must be set before
    // serial_open. The echo observer goes in last, with g_echo empty, so nothing written during
    // the setup is taken for a key's echo.
    void SetUp() override {
        core_reset();
        settings.local_echo = 0;
        lockfile_set_dir(locks_.path().c_str());
        // A fatal failure here leaves SetUp and gtest skips the test body, so no test runs without
        // a line. TearDown still runs.
        ASSERT_TRUE(line_.open());
        SETTINGS_SET_TEXT(device_name, line_.slave_path.c_str());
        ASSERT_EQ(serial_open(), 0);
        serial_apply();
        g_echo.clear();
        output_set_capture_observer(record_echo);
    }
    // The observer is taken out before the reset, so output made while resetting is not recorded
    // and the hook does not outlive the test. The members are destroyed after this, so the pty and
    // the lock directory still exist while core_reset runs.
    void TearDown() override {
        output_set_capture_observer(nullptr);
        core_reset();
    }

    // Everything the program sent since the last call: a sentinel closes the bytes, so a key
    // that sent nothing is seen without waiting for a quiet line.
    std::string sent() {
        // The marker goes out on the same line after the key's bytes, so its arrival at the master
        // proves that everything before it has been read.
        serial_putc(kSentinel);
        std::string got;
        for (;;) {
            // Reading one byte at a time never takes more than the marker, so nothing belonging to
            // the next call is lost. An empty read ends the loop with a recorded failure; an
            // ASSERT macro is not possible here because the function returns a value.
            const std::string b = pty_read(line_.master, 1);
            if (b.empty()) {
                ADD_FAILURE() << "the sentinel never arrived";
                return got;
            }
            if (b[0] == kSentinel) return got;
            got += b;
        }
    }

    // The index is not checked here, so callers keep to 0..19, the range of the macro slots.
    void set_macro(int i, const char* text) { SETTINGS_SET_TEXT(settings.macros[i], text); }

    // Declared before line_ and therefore destroyed after it: the lock directory outlasts the pty.
    TempDir locks_{false};
    Pty line_;
};

// Leaves virtual_key and scan_code at the defaults of KeyMessage, so the message carries a
// character and modifiers only. The character is an int so that code points such as 0x20AC fit.
KeyMessage chr(int c, bool shift = false, bool ctrl = false, bool alt = false) {
    KeyMessage k;
    k.character = c;
    k.shift = shift;
    k.ctrl = ctrl;
    k.alt = alt;
    return k;
}

// A zero character stands for a key that yields none, such as an arrow. Enter, Tab and Backspace
// are given with 13, 9 or 8 as well, because those messages carry both values and the virtual key
// has to win.
KeyMessage vk(int v, int c = 0, bool shift = false, bool ctrl = false) {
    KeyMessage k = chr(c, shift, ctrl);
    k.virtual_key = v;
    return k;
}

// Sets neither character nor virtual key, so the scan code is all that routing has to go by.
KeyMessage ctrl_shift_scan(int scan) {
    KeyMessage k;
    k.ctrl = k.shift = true;
    k.scan_code = scan;
    return k;
}

// Takes and returns a copy, so it can wrap another builder inside a case table.
KeyMessage released(KeyMessage k) {
    k.release = true;
    return k;
}

// One row holds the message, the two settings it depends on and the three results: the return
// value, the bytes on the line and the echo.
struct KeyCase {
    const char* reason;
    KeyMessage key;
    int emulation;
    int swap_del_bs;
    // Independent of the line bytes: a key can be taken and still send nothing, which keeps it
    // from the accelerators.
    bool taken;
    std::string line;
    const char* echo;  // nullptr: local echo off for this row
};

TEST_F(KeysTest, KeyMessagesBecomeLineBytes) {
    const KeyCase cases[] = {
        {"Enter arrives as CR with the Enter key; it goes as a virtual key", vk(kVkEnter, 13),
         kAnsi, 0, true, "\r", nullptr},
        {"Ctrl+Enter sends LF", vk(kVkEnter, 13, false, true), kAnsi, 0, true, "\n", nullptr},
        {"Ctrl+keypad Enter sends LF", vk(kVkPadEnter, 0, false, true), kAnsi, 0, true, "\n",
         nullptr},
        {"Ctrl+A sends 1", chr('a', false, true), kAnsi, 0, true, "\x01", nullptr},
        {"Ctrl with a capital letter too", chr('Z', false, true), kAnsi, 0, true, "\x1a", nullptr},
        {"Shift+a is the character as given", chr('A', true), kAnsi, 0, true, "A", nullptr},
        {"a plain character is echoed as sent", chr('x'), kTty, 0, true, "x", "x"},
        {"Alt+x is left to the accelerators", chr('x', false, false, true), kAnsi, 0, false, "",
         nullptr},
        {"Ctrl+Alt is never taken", chr('1', false, true, true), kAnsi, 0, false, "", nullptr},
        {"Shift+Insert without a character goes to the accelerators", vk(kVkInsert, 0, true), kAnsi,
         0, false, "", nullptr},
        {"a key release is not taken", released(chr('a')), kAnsi, 0, false, "", nullptr},
        {"Esc", vk(kVkEsc), kAnsi, 0, true, "\x1b", nullptr},
        {"Delete sends DEL", vk(kVkDelete), kAnsi, 0, true, "\x7f", nullptr},
        {"Up", vk(kVkUp), kAnsi, 0, true, "\x1b[A", nullptr},
        {"Down", vk(kVkDown), kAnsi, 0, true, "\x1b[B", nullptr},
        {"Right", vk(kVkRight), kAnsi, 0, true, "\x1b[C", nullptr},
        {"Left", vk(kVkLeft), kAnsi, 0, true, "\x1b[D", nullptr},
        {"Home", vk(kVkHome), kAnsi, 0, true, "\x1b[H", nullptr},
        {"End", vk(kVkEnd), kAnsi, 0, true, "\x1b[K", nullptr},
        {"Ctrl+Up: a virtual key without a character under Ctrl", vk(kVkUp, 0, false, true), kAnsi,
         0, true, "\x1b[A", nullptr},
        {"another virtual key is taken and sends nothing", vk(kVkF1 + 4), kAnsi, 0, true, "",
         nullptr},
        {"VT100 Ctrl+Shift+keypad 5", ctrl_shift_scan(0x4C), kVt100, 0, true, "\x1bOu", nullptr},
        {"VT100 Ctrl+Shift+F1", ctrl_shift_scan(0x3B), kVt100, 0, true, "\x1bOP", nullptr},
        {"VT100 Ctrl+Shift+keypad Enter", ctrl_shift_scan(0x5A), kVt100, 0, true, "\x1bOM",
         nullptr},
        {"VT100 Ctrl+Shift with a scan code outside the table", ctrl_shift_scan(0x10), kVt100, 0,
         true, "", nullptr},
        {"ANSI Ctrl+Shift+keypad 5 sends nothing", ctrl_shift_scan(0x4C), kAnsi, 0, true, "",
         nullptr},
        {"swapped: Backspace sends DEL and echoes it", vk(kVkBackspace, 8), kTty, 1, true, "\x7f",
         "\x7f"},
        {"swapped: Delete sends BS, echoed with the destructive blank", vk(kVkDelete), kTty, 1,
         true, "\b", "\b \b"},
        {"not swapped: Backspace sends BS", vk(kVkBackspace, 8), kTty, 0, true, "\b", "\b \b"},
    };
    // Both settings and the echo switch are written anew for each row, so no row depends on the
    // one before.
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.reason);
        settings.emulation = c.emulation;
        settings.swap_del_bs = c.swap_del_bs;
        // The echo column is also the switch. With nullptr local echo is off and g_echo must stay
        // empty; with a string it is on and must match exactly, as "\b \b" does for a sent BS.
        settings.local_echo = c.echo != nullptr;
        g_echo.clear();
        // EXPECT rather than ASSERT, so that after a mismatch sent() still drains the line and the
        // next row starts clean.
        EXPECT_EQ(route_key(c.key), c.taken ? 1 : 0);
        EXPECT_EQ(sent(), c.line);
        // Compared after the sentinel has gone out, so this also shows that serial_putc by itself
        // echoes nothing.
        EXPECT_EQ(g_echo, c.echo ? c.echo : "");
    }
}

// The scan code separates keys that give the same character: '5' with 0x4C is the keypad key, '5'
// with 0x06 the one above the letters.
KeyMessage keypad(int c, int scan) {
    KeyMessage k = chr(c);
    k.scan_code = scan;
    return k;
}

// Adds Alt to a message from vk, which has no parameter for it.
KeyMessage alt(KeyMessage k) {
    k.alt = true;
    return k;
}

// Under XTERM the keys reach the host as xterm sends them, in both cursor-key modes, and the
// program's own keys sit on Ctrl+Shift.
TEST_F(KeysTest, XtermKeysAsXtermSendsThem) {
    // Each slot's text names its index, so the received bytes show which macro was picked.
    for (int i = 0; i < 20; i++) set_macro(i, ("m" + std::to_string(i)).c_str());
    struct {
        const char* reason;
        // Modes last from row to row, and an empty string keeps what earlier rows set. "Left in
        // normal cursor mode" relies on the ?1l of the row above it, and the application keypad
        // mode set for keypad Enter holds until the row with ESC >. Moving a row can therefore
        // change its result.
        const char* host_modes;  // what the host sent before the key
        KeyMessage key;
        bool taken;
        // A std::string because Ctrl+Space expects one NUL byte, which a plain literal would lose.
        // The modifier number in the sequences is 1 plus 1 for Shift, 2 for Alt and 4 for Ctrl:
        // Shift+F5 has 2, Alt+Up 3, Ctrl+Right 5 and Ctrl+Shift+Left 6. The Alt+digit literal is
        // split because "\x1b1" would be read as one hex escape.
        std::string line;
    } cases[] = {
        {"F1 in the SS3 form", "", vk(kVkF1), true, "\x1bOP"},
        {"F4", "", vk(kVkF1 + 3), true, "\x1bOS"},
        {"F5", "", vk(kVkF1 + 4), true, "\x1b[15~"},
        {"F6, F7 and F8 skip 16", "", vk(kVkF1 + 5), true, "\x1b[17~"},
        {"F10", "", vk(kVkF1 + 9), true, "\x1b[21~"},
        {"F11 skips 22", "", vk(kVkF1 + 10), true, "\x1b[23~"},
        {"F12", "", vk(kVkF1 + 11), true, "\x1b[24~"},
        {"Shift+F5 carries the modifier", "", vk(kVkF1 + 4, 0, true), true, "\x1b[15;2~"},
        {"Ctrl+F1 carries it in the CSI form", "", vk(kVkF1, 0, false, true), true, "\x1b[1;5P"},
        {"Insert", "", vk(kVkInsert), true, "\x1b[2~"},
        {"Delete", "", vk(kVkDelete), true, "\x1b[3~"},
        {"PgUp goes to the host, not to an upload", "", vk(kVkPageUp), true, "\x1b[5~"},
        {"PgDn", "", vk(kVkPageDown), true, "\x1b[6~"},
        {"Home", "", vk(kVkHome), true, "\x1b[H"},
        {"End", "", vk(kVkEnd), true, "\x1b[F"},
        {"Up in normal cursor mode", "\x1b[?1l", vk(kVkUp), true, "\x1b[A"},
        {"Left in normal cursor mode", "", vk(kVkLeft), true, "\x1b[D"},
        {"Up in application cursor mode", "\x1b[?1h", vk(kVkUp), true, "\x1bOA"},
        {"Home in application cursor mode", "\x1b[?1h", vk(kVkHome), true, "\x1bOH"},
        {"Ctrl+Right has the modifier form in either mode", "\x1b[?1h",
         vk(kVkRight, 0, false, true), true, "\x1b[1;5C"},
        {"Shift+Up", "\x1b[?1l", vk(kVkUp, 0, true), true, "\x1b[1;2A"},
        {"Shift+Tab", "", vk(kVkTab, 0, true), true, "\x1b[Z"},
        {"Tab", "", vk(kVkTab, 9), true, "\t"},
        {"Backspace sends DEL as the entry's kbs", "", vk(kVkBackspace, 8), true, "\x7f"},
        {"Enter", "", vk(kVkEnter, 13), true, "\r"},
        {"keypad Enter in application keypad mode", "\x1b=", vk(kVkPadEnter, 13), true, "\x1bOM"},
        {"Alt+x is Meta x", "", chr('x', false, false, true), true, "\x1bx"},
        {"Alt+digit is Meta too", "", chr('1', false, false, true), true,
         "\x1b"
         "1"},
        {"Alt+Up", "\x1b[?1l", alt(vk(kVkUp)), true, "\x1b[1;3A"},
        {"Ctrl+Space is NUL", "", chr(' ', false, true), true, std::string(1, '\0')},
        {"Ctrl+a", "", chr('a', false, true), true, "\x01"},
        {"a character beyond ASCII goes as UTF-8", "", chr(0x20AC), true, "\xe2\x82\xac"},
        {"Alt with it: ESC first", "", chr(0xE9, false, false, true), true, "\x1b\xc3\xa9"},
        {"Ctrl-1 stays macro 0", "", chr('1', false, true), true, "m0"},
        {"Ctrl+Shift+1 is the Alt macro 10", "", chr('1', true, true), true, "m10"},
        {"Ctrl+Shift+x is left to the accelerators", "", chr('x', true, true), false, ""},
        {"Ctrl+Shift+Left goes with its modifier", "", vk(kVkLeft, 0, true, true), true,
         "\x1b[1;6D"},
        {"keypad 5 in application keypad mode", "\x1b=", keypad('5', 0x4C), true, "\x1bOu"},
        {"keypad + in application keypad mode", "\x1b=", keypad('+', 0x4E), true, "\x1bOk"},
        {"keypad 5 in numeric keypad mode is the digit", "\x1b>", keypad('5', 0x4C), true, "5"},
        {"the 5 above the letters is a digit in either mode", "\x1b=", keypad('5', 0x06), true,
         "5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        settings.emulation = kXterm;
        // The mode sequence passes through the terminal as host output before the key is routed,
        // since the key's encoding depends on the mode in force at that moment.
        term_puts(c.host_modes, -1);
        EXPECT_EQ(route_key(c.key), c.taken ? 1 : 0);
        EXPECT_EQ(sent(), c.line);
    }
}

// The digits follow their order on the keyboard: '1' to '9' give 0 to 8 and '0' gives 9. Alt adds
// 10, so Alt-0 ends at 19, the last slot.
TEST_F(KeysTest, DigitsWithCtrlAndAltPickTheirMacros) {
    for (int i = 0; i < 20; i++) set_macro(i, ("m" + std::to_string(i)).c_str());
    struct {
        const char* reason;
        KeyMessage key;
        std::string line;
    } cases[] = {
        {"Ctrl-1 is macro 0", chr('1', false, true), "m0"},
        {"Ctrl-9 is macro 8", chr('9', false, true), "m8"},
        {"Ctrl-0 is macro 9", chr('0', false, true), "m9"},
        {"Alt-1 is macro 10", chr('1', false, false, true), "m10"},
        {"Alt-0 is macro 19", chr('0', false, false, true), "m19"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(route_key(c.key), 1);
        EXPECT_EQ(sent(), c.line);
    }
    // The nearest indexes beyond either end. One sent() covers both calls, as neither may put a
    // byte on the line.
    route_event(kEventMacro, 20);
    route_event(kEventMacro, -1);
    EXPECT_EQ(sent(), "") << "indexes outside the 20 macros send nothing";
}

// The character after a caret is reduced to its control code: M (0x4D) and m (0x6D) both give
// 0x0D, and [ (0x5B) gives 0x1B.
TEST_F(KeysTest, MacroTextsUseCaretNotation) {
    struct {
        const char* text;
        std::string line;
        const char* reason;
    } cases[] = {
        {"ATZ^M", "ATZ\r", "caret M is CR"},
        {"a^^b", "a^b", "two carets are one"},
        {"^[[0m", "\x1b[0m", "caret [ is ESC"},
        {"^m^j", "\r\n", "lower-case letters give the same control"},
        {"x^", "x^", "a lone caret at the end is sent as it stands"},
        {"~A~", "~A~", "tildes pause only in modem strings"},
    };
    // With echo on, one expected string serves for both line and echo. That holds because no row
    // sends BS, whose echo differs from the byte sent.
    settings.local_echo = 1;
    settings.emulation = kTty;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        set_macro(2, c.text);
        g_echo.clear();
        // Fires the macro by its event, without going through key classification, so only the
        // expansion of the text is tested.
        route_event(kEventMacro, 2);
        EXPECT_EQ(sent(), c.line);
        EXPECT_EQ(g_echo, c.line) << "each byte goes the typed-byte way, echo included";
    }
}

TEST_F(KeysTest, LockedMacrosSendNothing) {
    set_macro(0, "secret");
    settings.macros_locked = 1;
    route_event(kEventMacro, 0);
    EXPECT_EQ(sent(), "");
    // Comparing the whole list also proves that the notice appears once and that no other
    // information text came with it.
    EXPECT_EQ(ui_script_texts("info"), std::vector<std::string>{"F-Keys locked"});

    // Drops the recorded notice, so the next check sees only what macro 1 causes. That slot was
    // never filled in this test.
    ui_script_reset();
    route_event(kEventMacro, 1);
    EXPECT_TRUE(ui_script_texts("info").empty()) << "an empty macro is nothing, locked or not";

    // The same macro now goes out, so the lock is looked up at each use and leaves the stored text
    // alone.
    settings.macros_locked = 0;
    route_event(kEventMacro, 0);
    EXPECT_EQ(sent(), "secret");
}

// Ten macros are enough, as Ctrl with a digit reaches only slots 0 to 9.
TEST_F(KeysTest, Vt100WithSwapTurnsCtrl1To4IntoPfKeys) {
    for (int i = 0; i < 10; i++) set_macro(i, ("m" + std::to_string(i)).c_str());
    settings.emulation = kVt100;
    settings.swap_del_bs = 1;
    // '4' and '5' mark the border: '4' is the last digit turned into a PF key, '5' already gives
    // its macro, m4.
    struct {
        int digit;
        std::string line;
    } cases[] = {{'1', "\x1bOP"}, {'4', "\x1bOS"}, {'5', "m4"}, {'0', "m9"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digit);
        route_key(chr(c.digit, false, true));
        EXPECT_EQ(sent(), c.line);
    }
    settings.macros_locked = 1;
    route_key(chr('1', false, true));
    EXPECT_EQ(sent(), "\x1bOP") << "the PF keys are no macros, so the lock leaves them alone";

    // From here each condition is taken away alone, first the swap and then VT100, to show that
    // the PF keys need both.
    settings.macros_locked = 0;
    settings.swap_del_bs = 0;
    route_key(chr('1', false, true));
    EXPECT_EQ(sent(), "m0") << "without the swap Ctrl-1 is macro 0 under VT100 too";
    settings.swap_del_bs = 1;
    settings.emulation = kAnsi;
    route_key(chr('1', false, true));
    EXPECT_EQ(sent(), "m0") << "and under ANSI";
}

// Swap and local echo are on because both would show in the result if modem_send used the path of
// typed keys.
TEST_F(KeysTest, ModemStringsBypassTheKeyboardPath) {
    settings.swap_del_bs = 1;
    settings.local_echo = 1;
    settings.emulation = kTty;
    // The cast keeps the index non-negative where char is signed. Only Z is remapped, so "AT~~Z^M"
    // arrives as ATz and CR.
    settings.tx_table[static_cast<uint8_t>('Z')] = 'z';
    struct {
        const char* text;
        std::string line;
        const char* reason;
    } cases[] = {
        {"AT~~Z^M", "ATz\r", "tildes pause and send nothing; the send table applies"},
        {"a^^b", "a^b", "two carets are one"},
        {"+++", "+++", "plain text"},
        {"AT\x7f", "AT\x7f", "no DEL/BS swap for modem strings"},
        {"ATH^", "ATH^", "a lone caret at the end is sent as it stands"},
        {"", "", "an empty string sends nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        g_echo.clear();
        modem_send(c.text);
        EXPECT_EQ(sent(), c.line);
        EXPECT_EQ(g_echo, "") << "modem strings are not echoed";
    }
}

}  // namespace
