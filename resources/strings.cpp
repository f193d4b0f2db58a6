// The string table: every message, title and label that the program loads by resource id.
// Texts stay within 127 characters, the length the string loader keeps.
#include "resources/strings.h"

#include <array>
#include <cstddef>

#include "resources/strings_index.h"

namespace {

// The text pointers refer to string literals, so a pointer returned by string_table_lookup stays
// valid for the whole run and must not be freed.
struct StringEntry {
    int id;
    const char* text;
};

// Ids are unique and ascending with gaps. Of two rows with the same id, lookup would return the
// first, while the id list would hold both. Entries 9170, 9180 and 9545 contain %s and need one
// string argument when used as a format.
constexpr StringEntry kStrings[] = {
    {9120, "."},
    {9125, "$"},
    {9140, "Save Options"},
    {9145, "Load Options"},
    {9150, "Name Capture"},
    {9155, "Save Capture"},
    {9160, "Load Capture"},
    {9165, "Select Script File"},
    {9170, "Select %sUpload File"},
    {9175, "Select Upload File"},
    {9180, "Select %sDownload File"},
    {9185, "Enter number to dial"},
    {9190, "Are you sure?"},
    {9195, "Yes"},
    {9200, "No"},
    {9210, "Capture cleared"},
    {9215, "Sorry, can't save preferences"},
    {9220, "Capture now open"},
    {9225, "Capture now closed"},
    {9270, "Can't start task"},
    {9280, "Dialing "},
    {9285, "Editor"},
    {9290, "QNT Shell Window"},
    {9295, "Hangup phone"},
    {9335, "F-Keys locked"},
    {9340, "F-Keys now unlocked"},
    {9345, "Enter password"},
    {9360, "Cancel currently running script?"},
    {9390, "Script stopped"},
    {9405, "Wrong"},
    {9410, "Error"},
    {9415, "Information"},
    {9465, "Cant assoc. help"},
    {9470, "No help aviable"},
    {9480, "Format hh:mm:ss"},
    {9485, "OK"},
    {9515, "Internal error: io_serputs too long"},
    {9545, "can't open %s"},
    {9550, "qnt needs a parameter (call 'QNT <DEVICE>'or set QNTDEVICE=COMX)"},
    {9555, "Timer= ? (hh:mm:ss)"},
    {9600, "No CTS from modem, RTS/CTS disabled!"},
    {9601, "Carrier detect! Really quit?"},
};

constexpr size_t kCount = sizeof kStrings / sizeof kStrings[0];

// Derives the ids from kStrings at compile time, so a new row reaches string_table_ids without a
// second list to maintain.
constexpr std::array<int, kCount> make_ids() {
    std::array<int, kCount> ids{};
    for (size_t i = 0; i < kCount; i++) ids[i] = kStrings[i].id;
    return ids;
}

// Needs static storage because string_table_ids returns a view of it, not a copy.
constexpr std::array<int, kCount> kIds = make_ids();

}  // namespace

std::span<const int> string_table_ids() {
    return kIds;
}

const char* string_table_lookup(int id) {
    // A linear scan, so lookup doesn't depend on row order: 9200 gives "No", while 9201 matches no
    // row and gives nullptr.
    for (const auto& s : kStrings)
        if (s.id == id) return s.text;
    return nullptr;
}
