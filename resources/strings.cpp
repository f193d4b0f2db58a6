// The string table: every message, title and label that the program loads by resource id.
// Texts stay within 127 characters, the length the string loader keeps.
#include "resources/strings.h"

#include <array>
#include <cstddef>

#include "resources/strings_index.h"

namespace {

// Pairs an id with a string literal. The literal lives as long as the program, so a text pointer
// can be handed out without copying or freeing.
struct StringEntry {
    int id;
    const char* text;
};

// Lookup doesn't depend on the order of the rows, but each id should occur once: a second row with
// the same id would never be found, yet its id would still be listed. Placeholders such as %s are
// stored as they stand; nothing here fills them in.
constexpr StringEntry kStrings[] = {
    {kStrDecimalSeparator, "."},
    {kStrCurrency, "$"},
    {kStrSaveOptions, "Save Options"},
    {kStrLoadOptions, "Load Options"},
    {kStrNameCapture, "Name Capture"},
    {kStrSaveCapture, "Save Capture"},
    {kStrLoadCapture, "Load Capture"},
    {kStrSelectScript, "Select Script File"},
    {kStrSelectUploadFmt, "Select %sUpload File"},
    {kStrSelectUpload, "Select Upload File"},
    {kStrSelectDownloadFmt, "Select %sDownload File"},
    {kStrEnterNumber, "Enter number to dial"},
    {kStrAreYouSure, "Are you sure?"},
    {kStrYes, "Yes"},
    {kStrNo, "No"},
    {kStrCaptureCleared, "Capture cleared"},
    {kStrCantSavePrefs, "Sorry, can't save preferences"},
    {kStrCaptureOpen, "Capture now open"},
    {kStrCaptureClosed, "Capture now closed"},
    {kStrCantStartTask, "Can't start task"},
    {kStrDialing, "Dialing "},
    {kStrEditorTitle, "Editor"},
    {kStrShellTitle, "QNT Shell Window"},
    {kStrHangupPhone, "Hangup phone"},
    {kStrKeysLocked, "F-Keys locked"},
    {kStrKeysUnlocked, "F-Keys now unlocked"},
    {kStrEnterPassword, "Enter password"},
    {kStrCancelScript, "Cancel currently running script?"},
    {kStrScriptStopped, "Script stopped"},
    {kStrWrongPassword, "Wrong password"},
    {kStrError, "Error"},
    {kStrInformation, "Information"},
    {kStrCantAssocHelp, "Cant assoc. help"},
    {kStrNoHelp, "No help aviable"},
    {kStrTimeFormat, "Format hh:mm:ss"},
    {kStrOk, "OK"},
    {kStrSerputsTooLong, "Internal error: io_serputs too long"},
    {kStrCantOpenDevice, "can't open %s"},
    {kStrNeedDevice, "qnt needs a parameter (call 'QNT <DEVICE>'or set QNTDEVICE=COMX)"},
    {kStrAskTimer, "Timer= ? (hh:mm:ss)"},
    {kStrNoCts, "No CTS from modem, RTS/CTS disabled!"},
    {kStrCarrierQuit, "Carrier detect! Really quit?"},
    {kStrSelectDownloadDir, "Select Download Directory"},
    {kStrSelectUploadDir, "Select Upload Directory"},
    {kStrSelectLogDir, "Select Log File Directory"},
    {kStrSelectScriptDir, "Select Script Directory"},
    {kStrSelectOptionsDir, "Select Options Directory"},
    {kStrSelectCallLog, "Select Calling Log File"},
    {kStrSelectShell, "Select Shell Program"},
    {kStrSelectEditor, "Select Editor Program"},
    {kStrPageGuarded,
     "This page needs the macro password. Turn to another page and back to "
     "enter it."},
};

// Taken from the array itself, so a new row changes the count and the id list with it.
constexpr size_t kCount = sizeof kStrings / sizeof kStrings[0];

// Keeps table order, so index 0 holds 9120 and index 1 holds 9125, matching the rows of kStrings.
constexpr std::array<int, kCount> make_ids() {
    std::array<int, kCount> ids{};
    for (size_t i = 0; i < kCount; i++) ids[i] = kStrings[i].id;
    return ids;
}

// Built at compile time and kept at namespace scope because string_table_ids() returns a view of
// it, which would dangle over a local array.
constexpr std::array<int, kCount> kIds = make_ids();

}  // namespace

std::span<const int> string_table_ids() {
    return kIds;
}

// Scans from the top and stops at the first match: 9125 passes the row of 9120 and returns "$".
// The caller gets the table's own literal and must neither change nor free it.
const char* string_table_lookup(int id) {
    for (const auto& s : kStrings)
        if (s.id == id) return s.text;
    // Ids have gaps: 9130, between 9125 and 9140, ends up here.
    return nullptr;
}
