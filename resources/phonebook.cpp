// The dialog templates of the phone book: the list of one book with its buttons (20030), and the
// entry editor (20031) with every field of an entry under the control id its binding uses.
#include "resources/phonebook.h"

#include "resources/dialog1.h"
#include "resources/dialog2.h"

namespace {
using K = ControlKind;

// Lays out the phone book's two dialogs as constant tables and hands them out through
// phonebook_templates(). The choices for type, book and zone are radio buttons whose ids pack
// group and value into one number, so the chosen value can be recovered from the id. With ten ids
// to a group, a value has to stay within 0 to 9: group 2 with value 3 gives kRadioBase + 23, but
// value 10 would collide with value 0 of group 3.
constexpr int radio_id(int group, int value) {
    return kRadioBase + 10 * group + value;
}

// The names of the book shown, each row carrying its slot; the program sets the title to the
// book's.
constexpr ControlTemplate kBookList[] = {
    {K::List, kLstPhonebook, "", 8, 8, 130, 120, kCtlMultiSel | kCtlSorted, 0},
    {K::Button, kBtnPhoneDial, "~Dial", 146, 8, 60, 14, 0, 0},
    {K::Button, kBtnPhoneNew, "~New", 146, 28, 60, 14, 0, 0},
    {K::Button, kBtnPhoneEdit, "~Edit", 146, 46, 60, 14, 0, 0},
    {K::Button, kBtnPhoneClone, "~Clone", 146, 64, 60, 14, 0, 0},
    {K::Button, kBtnPhoneDelete, "De~lete", 146, 82, 60, 14, 0, 0},
    {K::Button, kBtnBookDefault, "Default", 8, 136, 50, 14, 0, 0},
    {K::Button, kBtnBook1, "Book#~1", 62, 136, 50, 14, 0, 0},
    {K::Button, kBtnBook2, "Book#~2", 116, 136, 50, 14, 0, 0},
    {K::Button, kBtnBook3, "Book#~3", 170, 136, 50, 14, 0, 0},
    {K::Button, kCtlOk, "OK", 8, 156, 50, 14, kCtlDefault, 0},
    {K::Button, kCtlCancel, "Cancel", 62, 156, 50, 14, 0, 0},
};

// Entry limits are the field capacities less the NUL.
constexpr ControlTemplate kEntryEditor[] = {
    {K::Static, 20630, "~Name", 8, 6, 60, 10, kCtlLabel, 0},
    {K::Entry, kEntPhoneName, "", 72, 6, 150, 10, 0, 32},
    {K::Static, 20631, "~Value", 8, 20, 60, 10, kCtlLabel, 0},
    {K::Entry, kEntPhoneValue, "", 72, 20, 150, 10, 0, 64},
    {K::Static, 20632, "~Serial parameters", 8, 34, 60, 10, kCtlLabel, 0},
    {K::Entry, kEntPhoneSerial, "", 72, 34, 60, 10, 0, 10},
    {K::Static, 20633, "~Option-file", 8, 48, 60, 10, kCtlLabel, 0},
    {K::Entry, kEntPhoneOptionFile, "", 72, 48, 150, 10, 0, 64},
    {K::Static, 20634, "~Logfile", 8, 62, 60, 10, kCtlLabel, 0},
    {K::Entry, kEntPhoneLogfile, "", 72, 62, 150, 10, 0, 64},
    {K::Static, 20635, "~Autologin", 8, 76, 60, 10, kCtlLabel, 0},
    {K::Entry, kEntPhoneAutologin, "", 72, 76, 150, 10, 0, 160},
    {K::Group, 20636, "Type", 8, 92, 90, 46, 0, 0},
    {K::Radio, radio_id(kGroupPhoneType, 0), "Number for Dial", 12, 102, 82, 10, 0, 0},
    {K::Radio, radio_id(kGroupPhoneType, 1), "Number for XDial", 12, 113, 82, 10, 0, 0},
    {K::Radio, radio_id(kGroupPhoneType, 2), "Scriptfile", 12, 124, 82, 10, 0, 0},
    {K::Group, 20637, "Book", 102, 92, 80, 58, 0, 0},
    {K::Radio, radio_id(kGroupPhoneBook, 0), "Default", 106, 102, 72, 10, 0, 0},
    {K::Radio, radio_id(kGroupPhoneBook, 1), "Phonebook #1", 106, 113, 72, 10, 0, 0},
    {K::Radio, radio_id(kGroupPhoneBook, 2), "Phonebook #2", 106, 124, 72, 10, 0, 0},
    {K::Radio, radio_id(kGroupPhoneBook, 3), "Phonebook #3", 106, 135, 72, 10, 0, 0},
    {K::Group, 20638, "Zone", 186, 92, 36, 58, 0, 0},
    {K::Radio, radio_id(kGroupPhoneZone, 0), "a", 190, 102, 28, 10, 0, 0},
    {K::Radio, radio_id(kGroupPhoneZone, 1), "b", 190, 113, 28, 10, 0, 0},
    {K::Radio, radio_id(kGroupPhoneZone, 2), "c", 190, 124, 28, 10, 0, 0},
    {K::Radio, radio_id(kGroupPhoneZone, 3), "d", 190, 135, 28, 10, 0, 0},
    {K::Check, kChkPhoneQuick, "Quick access", 8, 142, 90, 10, 0, 0},
    {K::Button, kCtlOk, "OK", 8, 156, 50, 14, kCtlDefault, 0},
    {K::Button, kCtlCancel, "Cancel", 64, 156, 50, 14, 0, 0},
};

// The sizes follow from the controls. In the list dialog the rightmost button ends at 170 + 50 =
// 220, in the editor the long entries end at 72 + 150 = 222, so widths of 228 and 230 leave a
// margin of 8 in both. The lowest buttons end at 156 + 14 = 170 of 176. A control placed further
// out needs a larger dialog here.
constexpr DialogTemplate kTemplates[] = {
    {kDlgPhonebook, "Phonebook", 228, 176, kDlgTitled, kBookList},
    {kDlgPhoneEntry, "Edit Phonebook Entry", 230, 176, kDlgTitled, kEntryEditor},
};

}  // namespace

// The span refers to a constant array that lives as long as the program, so the caller may keep it
// and has nothing to free.
std::span<const DialogTemplate> phonebook_templates() {
    return kTemplates;
}
