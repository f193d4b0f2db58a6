// The one user-interface service behind every prompt, box, info line, file dialog and tone.
// Dialogs are data: a template id and numbered controls, filled before and read after the run.
#pragma once

#include <string>
#include <vector>

constexpr int kDidOk = 1;      // command of an OK button and of Enter
constexpr int kDidCancel = 2;  // command of a Cancel button and of Esc
constexpr int kDidHelp = 3;    // a Help button (or F1): the service shows the help panel itself
// Commands of a modeless dialog besides its buttons' ids.
constexpr int kDidClose = -1;   // the window was closed, or Esc was pressed in it
constexpr int kDidTimer = -2;   // the dialog's one-shot timer ran out
constexpr int kDidChange = -3;  // a directory the dialog watches changed (UiDialog::watch)

// A row of a list that carries a number of the program's (the phone book's slot) and keeps its
// own selection, for lists where several rows may be selected.
struct UiListItem {
    std::string text;
    int data = 0;
    bool selected = false;
};

struct UiControl {
    int id = 0;
    std::string text;
    bool visible = true;
    bool enabled = true;
    int value = 0;  // check state, radio checked 1, selected row of a list (-1 none), ...
    int limit = 0;  // most characters an entry takes; 0: the template's limit
    // A list given rows here shows them, with their selection, instead of the rows of text and
    // the one selected row of value. A list whose template is sorted shows them in ascending
    // byte order of their texts (equal texts in the order given), and the service puts the
    // record's rows into that order too. Read back, each row's selection is the user's.
    std::vector<UiListItem> items;
};

struct UiPage;

struct UiDialog {
    int template_id = 0;
    std::vector<UiControl> controls;
    std::string title;  // the window title; empty: the template's

    // A dialog whose buttons act while it stays open. Every button, Esc (as kDidCancel) and the
    // window's close button (as kDidClose) call on_command with the record read back from the
    // window and the command. It returns 0 to keep the dialog open: the service then shows the
    // record's title and list rows again; any other value ends the dialog and run_dialog
    // returns it. Enter or a double click on a list row selects the row and is the command
    // list_activate (when not 0). on_command may run other dialogs.
    int (*on_command)(UiDialog& dialog, int command) = nullptr;
    int list_activate = 0;
    // With on_command: a row the user makes current (a click, the arrow keys) is this command
    // (when not 0). Besides the list rows the service then shows again the texts of the
    // record's entries and static texts that on_command changed.
    int list_select = 0;
    // With on_command: directories whose entries the service watches while the dialog is open;
    // an entry made or removed in one of them (or one of them made) is the command kDidChange.
    // A burst of changes may come as one command.
    std::vector<std::string> watch;

    // A dialog with a notebook control: its pages in tab order and the one on top. The service
    // turns to top_page first; each time a page without a window comes on top it calls
    // make_page, which fills the page's record and returns true, or false to leave it empty
    // (it is asked again next time). On return the pages made hold what the user left in them,
    // and top_page is the page on top.
    // A page's own record may set on_command as well: its buttons then call it with the page's
    // record read back, and the service shows the record's entry texts again afterwards; its
    // result is ignored, since a page's button never ends the notebook.
    std::vector<UiPage> pages;
    int top_page = 0;
    bool (*make_page)(UiPage& page) = nullptr;

    UiControl& control(int id);  // adds the control when it is missing
    const UiControl* find(int id) const;
    std::string text(int id) const;
    void set_text(int id, const std::string& text) { control(id).text = text; }
};

struct UiPage {
    int template_id = 0;
    std::string tab;       // tab text
    bool created = false;  // make_page accepted it: dialog holds its controls
    UiDialog dialog;
    std::string refused;  // said on the page while make_page leaves it empty ("" for nothing)
};

// One character-cell size the terminal font can draw, as the font list offers it.
struct UiFontCell {
    int width = 0, height = 0;
    std::string face;
};

enum class UiIcon { Error, Information, Warning, Question };

struct UiService {
    // Runs a modal dialog; returns the command id that closed it (kDidCancel for Esc).
    int (*run_dialog)(UiDialog& dialog);
    void (*message_box)(const char* title, const char* text, UiIcon icon);
    // Runs the file dialog starting at a full path; true and the chosen path on OK.
    bool (*select_file)(const char* title, const char* initial, std::string& chosen);
    // Shows text (lines separated by "\n") on the info line, whole, for ms.
    void (*show_info_line)(const char* text, int ms);
    // True while a window of this program is the active one: the user works with the program,
    // not with another application. The service calls info_line_activated when it becomes true.
    bool (*app_active)();
    // Plays a tone, blocking for its duration.
    void (*tone)(int hz, int ms);

    // ---- Modeless dialogs (the transfer status dialog) and the frame ----------------------
    // Builds the dialog from its template, owned by the frame and centred over it, with the
    // record's controls overriding the template's texts and visibility, and shows it. A
    // handle above 0, or 0 when it cannot be made. Its buttons, Esc, the close button and its
    // timer queue commands that the program takes with dialog_take_command.
    int (*dialog_open)(const UiDialog& dialog) = nullptr;
    void (*dialog_set)(int handle, int id, const char* text) = nullptr;
    void (*dialog_show)(int handle, int id, bool visible) = nullptr;
    void (*dialog_focus)(int handle, int id) = nullptr;
    // The oldest command not yet taken: a button id, kDidClose, kDidTimer; 0 when none.
    int (*dialog_take_command)(int handle) = nullptr;
    // Starts the dialog's one-shot timer; it arrives as the command kDidTimer.
    void (*dialog_timer)(int handle, int ms) = nullptr;
    // Destroys the dialog and gives the focus back to the terminal window.
    void (*dialog_close)(int handle) = nullptr;
    // Dispatches the window events that are waiting, without blocking.
    void (*pump)() = nullptr;
    // Puts text into the frame's title bar; nullptr restores the title it had at start-up.
    void (*set_frame_title)(const char* text) = nullptr;
    bool (*frame_minimised)() = nullptr;
    // The cell sizes the terminal font can be drawn in, smallest first.
    std::vector<UiFontCell> (*font_list)() = nullptr;
    // Brings the main window on top of the others (a carrier came with top_on_carrier set).
    void (*raise_frame)() = nullptr;
    // A message box with one more button than OK, labelled label: true when that one was
    // pressed; OK, Esc and the close button give false. nullptr: message_box, and false.
    bool (*message_box_offer)(const char* title, const char* text, UiIcon icon,
                              const char* label) = nullptr;
    // Runs the directory dialog starting at a full path; true and the chosen directory on OK.
    bool (*select_directory)(const char* title, const char* initial, std::string& chosen) = nullptr;
    // The file dialog that takes several existing files at once (as select_file starts); true
    // and the chosen paths, in the order the user gave them, on OK. nullptr: select_file asks
    // for one.
    bool (*select_files)(const char* title, const char* initial,
                         std::vector<std::string>& chosen) = nullptr;
};

// Puts the rows of every sorted list of the dialog's template in the order the service shows
// them: ascending byte order of their texts, equal texts in the order given.
void ui_sort_lists(UiDialog& dialog);

// The service in use: the scripted one until a window system installs its own.
const UiService& ui();
void ui_install(const UiService* service);
