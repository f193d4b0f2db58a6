// What the transfer status dialog's Progress/Errors list received, for transfer tests: every
// text written to its ten rows in order, read from the scripted UI record.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> status_rows();
bool status_has_row(const std::string& text);
