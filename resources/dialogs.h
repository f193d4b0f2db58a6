// Dialog templates as data: each dialog's id, title, size and numbered controls, from which the
// window system builds the dialog and through whose ids the program fills and reads it.
#pragma once

#include <span>

enum class ControlKind {
    Static,       // text
    Button,       // push button
    Entry,        // one-line entry field
    HiddenEntry,  // entry field that does not show what is typed
    Check,        // check box
    Radio,        // radio button; consecutive radio buttons form one group
    List,         // list box
    Combo,        // drop-down list
    Group,        // frame with a caption around other controls
    Notebook,
    Progress,  // bar from 0 to 100; its text is the value in decimal
};

enum ControlFlags : unsigned {
    kCtlDefault = 1u,      // the push button that Enter presses
    kCtlHidden = 2u,       // created invisible
    kCtlNoFocus = 4u,      // never takes the keyboard focus
    kCtlCentered = 8u,     // static text centred horizontally and vertically
    kCtlWordWrap = 16u,    // static text broken into lines
    kCtlTriState = 32u,    // check box with an indeterminate state
    kCtlMultiSel = 64u,    // list box with multiple selection
    kCtlSorted = 128u,     // list box sorted ascending
    kCtlRightText = 256u,  // static text aligned right
    kCtlLabel = 512u,      // static text naming the next control: its "~" mnemonic goes there
};

// Positions and sizes are dialog units from the dialog's top-left corner: a unit is a quarter
// of the average character width across and an eighth of the character height down.
struct ControlTemplate {
    ControlKind kind;
    int id;
    const char* text;
    int x, y, cx, cy;
    unsigned flags;
    int limit;  // text limit of an entry field in characters, 0 for none
    // What the control does, in words a newcomer follows: shown when the pointer rests on it
    // (and on the label that names it); nullptr for none.
    const char* tip = nullptr;
};

enum DialogFlags : unsigned {
    kDlgTitled = 1u,  // a movable window with a title bar; else a bare child pane
};

struct DialogTemplate {
    int id;
    const char* title;
    int cx, cy;
    unsigned flags;
    std::span<const ControlTemplate> controls;
};

// Every template: the main window's and the options notebook's.
std::span<const DialogTemplate> dialog_templates();
// The options notebook (20000) and its eleven pages.
std::span<const DialogTemplate> notebook_templates();

// A page of the options notebook, in tab order: its dialog, tab text and "Jump to" command.
struct NotebookPage {
    int dialog;
    const char* tab;
    int command;
};
std::span<const NotebookPage> notebook_pages();

// A Browse button beside a path field of the notebook: it asks for a directory or a file in a
// dialog titled by the string title_id and puts the choice into the field.
struct BrowseField {
    int button;
    int entry;
    bool directory;
    int title_id;
};
std::span<const BrowseField> notebook_browse_fields();

// The template with that id, or nullptr.
const DialogTemplate* dialog_find(int id);

// The control with that id in the template, or nullptr.
const ControlTemplate* dialog_control(const DialogTemplate& dialog, int id);
