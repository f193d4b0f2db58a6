// Temporary working directories and whole-file helpers for tests.
#include "tests/support/tempdir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

// Gives a test its own directory and reads or writes whole files. The constructor can enter the
// directory and notes the previous one in old_cwd_, which tells the destructor where to return.
TempDir::TempDir(bool enter) {
    char tmpl[] = "/tmp/qnt-test-XXXXXX";
    const char* made = mkdtemp(tmpl);
    path_ = made ? made : "/tmp";
    if (enter) {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) old_cwd_ = cwd;
        // An empty old_cwd_ tells the destructor that there is no directory to go back to.
        if (chdir(path_.c_str()) != 0) old_cwd_.clear();
    }
}

TempDir::~TempDir() {
    if (!old_cwd_.empty()) (void)!chdir(old_cwd_.c_str());
    std::error_code ec;
    // Errors go into ec instead of being thrown from the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
