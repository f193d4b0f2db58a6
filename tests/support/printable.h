// Bytes in a readable, quoted form for failure messages: ESC as \e, CR, LF, backslash and
// other control or high bytes escaped.
#pragma once

#include <string>

std::string show_bytes(const std::string& s);
