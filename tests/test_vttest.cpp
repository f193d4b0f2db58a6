// XTERM against a real xterm: vttest's screens for cursor movement, screen features and
// insert/delete, as tests/reference/record saved them (the bytes vttest sent for each screen and
// the text xterm showed after them), run through the received-data path; every row of the
// screen must show what xterm showed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "resources/emulation_modes.h"
#include "screen/cp437.h"
#include "screen/emulation.h"
#include "screen/output.h"
#include "screen/screen.h"
#include "settings/settings.h"
#include "tests/support/core_reset.h"
#include "tests/support/printable.h"

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A row as text: the code points in UTF-8, the right half of a wide character left out,
// trailing blanks removed.
std::string row_text(int r) {
    std::string s;
    for (int c = 0; c < screen.columns; c++) {
        const Cell& cell = screen_cell(r, c);
        if (cell.ext & kExtWideTail) continue;
        const char32_t u = cell_code_point(cell);
        utf8_append(s, u == 0 ? U' ' : u);
    }
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

std::vector<std::string> screen_rows(const std::string& text) {
    std::vector<std::string> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) rows.push_back(line);
    rows.resize(kScreenRows);
    return rows;
}

std::vector<fs::path> recorded(const fs::path& folder, const char* ext) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ext) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

class Vttest : public ::testing::TestWithParam<std::string> {};

TEST_P(Vttest, EveryScreenShowsWhatXtermShowed) {
    const fs::path folder = fs::path(QNT_SOURCE_DIR) / "tests/data/vttest" / GetParam();
    core_reset(kEmulationXterm);
    settings.emulation = kEmulationXterm;
    screen_set_grid(kScreenRows, kScreenColumns);
    emu_grid_changed();
    emu_reset();
    const std::vector<fs::path> inputs = recorded(folder, ".in");
    ASSERT_FALSE(inputs.empty()) << folder;
    for (const fs::path& in : inputs) {
        const std::string bytes = read_all(in);
        std::vector<uint8_t> out(bytes.size() * kDisplayMaxOut + 1);
        const int n = display_prepare(reinterpret_cast<const uint8_t*>(bytes.data()),
                                      static_cast<int>(bytes.size()), out.data());
        display_chunk(out.data(), n);
        fs::path reference = in;
        reference.replace_extension(".screen");
        if (!fs::exists(reference)) continue;  // a screen for 132 columns
        const std::vector<std::string> want = screen_rows(read_all(reference));
        if (const char* dump = std::getenv("VTDUMP");
            dump && in.string().find(dump) != std::string::npos)
            for (int r = 0; r < kScreenRows; r++)
                std::printf("%2d ours |%s|\n   xterm|%s|\n", r, row_text(r).c_str(),
                            want[r].c_str());
        for (int r = 0; r < kScreenRows; r++)
            EXPECT_EQ(show_bytes(row_text(r)), show_bytes(want[static_cast<size_t>(r)]))
                << GetParam() << "/" << in.filename().string() << " row " << r;
    }
}

INSTANTIATE_TEST_SUITE_P(Xterm, Vttest, ::testing::Values("cursor", "screen", "insdel"));

}  // namespace
