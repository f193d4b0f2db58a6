// The password gate in front of the key macros and the safety options.
#include "shell/password.h"

#include <cstring>

#include "platform/prompts.h"
#include "resources/strings.h"
#include "settings/settings.h"

bool ask_password() {
    if (settings.macro_password[0] == '\0') return true;
    char entry[160] = "";
    if (!ask_text(load_string(kStrEnterPassword), entry, true)) return false;
    if (std::strncmp(entry, settings.macro_password, sizeof settings.macro_password) == 0 &&
        std::strlen(entry) < sizeof settings.macro_password)
        return true;
    // In a box over the prompt just closed, where the user is looking; the info line would lie
    // behind the notebook.
    error_box(load_string(kStrWrongPassword));
    return false;
}
