// Bound dialogs: four tables tie numbered controls to variables, so that a dialog needs no code
// per control. The controls are filled when the dialog is made and copied back when it closes
// with any button but Cancel. The options notebook and the phone-book entry editor use them.
#pragma once

#include <cstdint>

#include "platform/ui.h"

constexpr int kRadioSlots = 16;  // group g: controls 20200 + 10 g + v, v = 0..9
constexpr int kCheckSlots = 40;  // check box i: control 20400 + i
constexpr int kEntrySlots = 80;  // entry i: control 20300 + i
constexpr int kListSlots = 4;    // list i: control 20700 + i

// Forgets every binding.
void clear_bindings();

// Each binds one slot to a variable that must outlive the dialog. A slot outside its table is
// refused: the binding is not made and a diagnostic line goes to the terminal with conputs
// ("AsocRadioErr", "AsocCheckErr", "AsocEntryErr", "AsocListboxErr").
// Radio group g: the button whose v equals *value is checked (none outside 0..9); read back,
// *value becomes the v of the checked button, unchanged when none is.
void bind_radio(int group, int32_t* value);
// Check box i: checked when *value is not 0; read back 1 or 0.
void bind_check(int slot, int32_t* value);
// Entry i over a text buffer of capacity bytes: the entry takes capacity - 1 characters; read
// back the buffer gets at most capacity - 1 characters with its trailing blanks removed, and
// always its NUL. The buffer is read only up to capacity bytes, NUL or not.
void bind_entry(int slot, char* buffer, int capacity);
// List i: the dialog fills the items itself; read back the buffer gets the selected item's text
// (cut to capacity - 1 characters and a NUL), unchanged when nothing is selected.
void bind_list(int slot, char* buffer, int capacity);

// Puts every bound value into the dialog's controls that its template has; others are skipped.
void fill_controls(UiDialog& dialog);
// Copies the controls of the dialog record back into their variables; a control that neither
// the template nor the record has is skipped.
void read_controls(const UiDialog& dialog);

// What a bound dialog is told, as its window would be.
enum class BoundEvent { Create, Command, Destroy };

// The procedure of every bound dialog. Create fills the controls and, for a stand-alone
// dialog, clears the result flag. Command ends a stand-alone dialog: it returns the button's
// id and sets the flag, or returns 0 and clears it for Cancel; in a notebook page (page set) it
// ends nothing and returns 0. Destroy copies the controls back when the flag is set.
int bound_dialog_proc(UiDialog& dialog, BoundEvent event, int command = 0, bool page = false);

// Set when the last bound dialog ended with a button other than Cancel.
bool bound_dialog_result();

// Shows dialog id modally as a bound dialog; the button that ended it, 0 for Cancel. With
// on_command, every button goes to it first (as UiDialog::on_command): 0 keeps the dialog open
// with the controls as they are, so a check can refuse OK.
int run_bound_dialog(int id, int (*on_command)(UiDialog& dialog, int command) = nullptr);
