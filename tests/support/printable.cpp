// Readable forms of byte strings for test failure messages.
#include "tests/support/printable.h"

#include <cstdio>

// Builds a quoted copy of the string, going through it as unsigned bytes so that high values
// compare as 128 to 255 and not as negatives.
std::string show_bytes(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == 27) {
            out += "\\e";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c < 32 || c >= 127) {
            // Holds the four characters of an escape such as \x00 and the terminator.
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return "\"" + out + "\"";
}
