// The golden transcript files of one folder under tests/data, in name order, for the
// parameterised transcript tests.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> transcript_files(const std::string& folder);
