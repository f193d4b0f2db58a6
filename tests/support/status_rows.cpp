// Rows of the transfer status dialog as the scripted UI service recorded them.
#include "tests/support/status_rows.h"

#include "platform/ui_script.h"
#include "resources/dialog2.h"

std::vector<std::string> status_rows() {
    std::vector<std::string> out;
    for (const auto& [id, text] : ui_script_modeless(kDlgFiletransfer).sets)
        if (id >= 20690 && id <= 20699) out.push_back(text);
    return out;
}

bool status_has_row(const std::string& text) {
    for (const auto& r : status_rows())
        if (r.find(text) != std::string::npos) return true;
    return false;
}
