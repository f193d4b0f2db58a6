// Lists the .txt transcripts of a tests/data folder in the source tree.
#include "tests/support/transcripts.h"

#include <algorithm>
#include <filesystem>

std::vector<std::string> transcript_files(const std::string& folder) {
    std::vector<std::string> files;
    const std::filesystem::path dir = std::string(QNT_SOURCE_DIR) + "/tests/data/" + folder;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.path().extension() == ".txt") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}
