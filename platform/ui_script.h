// The scripted user-interface service: tests queue the user's answers and read back everything
// that was shown. It is also the service of a run without a window system.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/ui.h"

struct UiEvent {
    std::string kind;  // "dialog", "box", "file", "directory", "info", "tone", "modeless",
                       // "title", "help", "raise"
    int id = 0;  // dialog template, the tone's frequency, the help panel, or for a file dialog
                 // 1 when it took several files
    std::string title;
    std::string text;    // box text, info text, the dialog's static text 20680, frame title
    int ms = 0;          // info-line duration, tone length
    UiDialog dialog;     // a dialog as it was shown
    std::string button;  // a box's button besides OK, "" when it had none
};

extern const UiService ui_script_service;

// Clears the queued answers and the record; the program counts as active again.
void ui_script_reset();
// Next dialog closes with this command after the given controls were set.
void ui_script_answer(int command, std::vector<std::pair<int, std::string>> fields = {});
// A turn of the user in a notebook: bring a page on top (its template id; 0 stays on the page
// on top), set its controls if it has a window, and press Help there if help is set.
struct UiScriptTurn {
    int page = 0;
    std::vector<std::pair<int, std::string>> fields;
    bool help = false;
    int press = 0;  // a dialog that acts on its buttons: the button pressed after the fields;
                    // in a notebook, a button of the page on top, given to its on_command
};
// Next notebook dialog: the turns in order, then it closes with command. A page that comes on
// top without a window is made then; the fields of a page left empty are dropped. The dialog's
// event is recorded when it closes (after any prompt its pages asked), with every page as the
// user left it; Help records a "help" event with the panel's id.
void ui_script_answer_notebook(int command, std::vector<UiScriptTurn> turns);
// Next dialog that acts on its buttons (on_command set): each turn sets its fields, then presses
// its button (none when press is 0); after the turns command is pressed. Every press is
// recorded as a "dialog" event: the dialog as the user left it at the press, the command in ms.
// A press that ends the dialog ends the turns; the dialogs a press opens take the answers
// queued after this one. A dialog still open after command gets Esc, and ends with kDidCancel
// whatever its on_command says.
void ui_script_answer_presses(int command, std::vector<UiScriptTurn> turns);
// Fields act as the user would on the template's control: a check box takes the value given
// ("0", "1", "2"), a radio button is clicked whatever the text (the others of its group go
// off), a list or drop-down list selects the item with that text (none when no item has it),
// and an entry takes the text cut to its limit, when the record gives one. A list with rows
// of its own (items) takes texts separated by "\n": each selects the first row of that text
// not yet selected, every other row is deselected ("" deselects all).

// The cell sizes the font list offers (three sizes of "Script Mono" after a reset).
void ui_script_set_fonts(std::vector<UiFontCell> cells);

// Next box that offers a button besides OK: pressed (true) or closed with OK (false). A box
// without an answer is closed with OK.
void ui_script_answer_box(bool press_offered);

// Next file or directory dialog returns this path; an empty path cancels it. A file dialog
// is recorded as a "file" event, a directory dialog as a "directory" event (title and start).
void ui_script_answer_file(const std::string& path);
// Next file dialog returns these paths (one that takes a single file, the first); none, or a
// first path that is empty, cancels it.
void ui_script_answer_files(const std::vector<std::string>& paths);
// Another application becomes active (false) or this program again (true), which then shows
// the failure notices kept meanwhile.
void ui_script_set_app_active(bool active);
const std::vector<UiEvent>& ui_script_events();
// Texts of every event of one kind, in order.
std::vector<std::string> ui_script_texts(const std::string& kind);

// ---- Modeless dialogs and the frame ---------------------------------------------------------

// A modeless dialog as the scripted service keeps it. Opening one records a "modeless" event;
// a frame title records a "title" event (id 1 set, id 0 restored, with an empty text).
struct UiModeless {
    int handle = 0;
    bool open = false;
    UiDialog dialog;   // every control of the template, as it is now
    int focus = 0;     // control that got the focus last
    int timer_ms = 0;  // the timer last started, 0 when none is running
    std::vector<std::pair<int, std::string>> sets;  // every text put into a control, in order
    std::vector<int> taken;                         // commands the program took, in order
};

// The last dialog opened from this template (an empty record when there was none).
UiModeless ui_script_modeless(int template_id);
// Queues a command for the dialog of that template (open now or opened later): the program
// can take it once after_pumps more pumps have run. Commands come in the order queued. There is
// no clock: a running dialog timer arrives as soon as no queued command for its dialog is left.
void ui_script_queue_command(int template_id, int command, int after_pumps = 0);
// Calls hook at every pump (nullptr removes it): a test acts while the program waits.
void ui_script_set_pump_hook(void (*hook)());
int ui_script_pump_count();
void ui_script_set_frame_minimised(bool minimised);
