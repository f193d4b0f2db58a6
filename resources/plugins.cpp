// The dialog templates of the ASCII send and of the plug-in host. Texts that the program sets
// at run time start as "-". The labels take ids the program never addresses.
#include "resources/plugins.h"

#include "resources/dialog1.h"
#include "resources/dialog2.h"

namespace {
using K = ControlKind;
constexpr int kHelpButton = 3;  // answered by the window system with the dialog's help panel

// The file's name and size and the bytes sent so far; Cancel stops the send.
constexpr ControlTemplate kAsciiSend[] = {
    {K::Static, 20670, "Filename:", 8, 6, 50, 10, 0, 0},
    {K::Static, kAsFilename, "-", 60, 6, 156, 10, 0, 0},
    {K::Static, 20671, "Filesize:", 8, 18, 50, 10, 0, 0},
    {K::Static, kAsFilesize, "-", 60, 18, 156, 10, 0, 0},
    {K::Static, 20672, "Bytes sent:", 8, 30, 50, 10, 0, 0},
    {K::Static, kAsBytesSent, "-", 60, 30, 156, 10, 0, 0},
    {K::Button, kCtlCancel, "Cancel", 8, 46, 50, 14, kCtlDefault, 0},
    {K::Button, kHelpButton, "Help", 64, 46, 50, 14, 0, 0},
};

// The host fills the list in name order itself, so the list box does not sort.
constexpr ControlTemplate kPlugs[] = {
    {K::List, kLstPlugs, "", 8, 6, 120, 64, 0, 0},
    {K::Button, kBtnPlugSetup, "~Setup", 136, 6, 56, 14, 0, 0},
    {K::Button, kBtnPlugUpload, "~Upload", 136, 24, 56, 14, 0, 0},
    {K::Button, kBtnPlugDownload, "~Download", 136, 42, 56, 14, 0, 0},
    {K::Button, kCtlCancel, "Cancel", 136, 60, 56, 14, kCtlDefault, 0},
};

constexpr DialogTemplate kTemplates[] = {
    {kDlgAsciiSend, "Transfer Ascii File", 224, 66, kDlgTitled, kAsciiSend},
    {kDlgPlugs, "Plug In DLLs", 200, 80, kDlgTitled, kPlugs},
};

}  // namespace

std::span<const DialogTemplate> plugin_templates() {
    return kTemplates;
}
