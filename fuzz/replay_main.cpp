// Stand-in for libFuzzer in ordinary builds: replays the seed corpus, then a fixed, seeded run
// of random and mutated inputs, so every fuzz target runs in `make test` without clang. A
// missing, unreadable or empty corpus is a failure: a target that replays nothing proves
// nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr int kDefaultRuns = 3000;
constexpr int kExitBadCorpus = 2;

// Appends every regular file of dir to seeds, in name order so that the mutated run is the
// same on every file system. False, with the reason on stderr, when dir is not a readable
// directory, a file cannot be read, or it holds no file at all.
bool read_corpus(const char* dir, std::vector<std::vector<uint8_t>>* seeds) {
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
        std::fprintf(stderr, "seed corpus %s: not a directory (%s)\n", dir,
                     ec ? ec.message().c_str() : "missing or another kind of file");
        return false;
    }
    std::vector<std::filesystem::path> files;
    std::filesystem::directory_iterator it(dir, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec)) files.push_back(it->path());
    if (ec) {
        std::fprintf(stderr, "seed corpus %s: cannot list it (%s)\n", dir, ec.message().c_str());
        return false;
    }
    if (files.empty()) {
        std::fprintf(stderr, "seed corpus %s: no seed files in it\n", dir);
        return false;
    }
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        if (!in.is_open()) {
            std::fprintf(stderr, "seed corpus %s: cannot open %s\n", dir, path.filename().c_str());
            return false;
        }
        seeds->emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) {
            std::fprintf(stderr, "seed corpus %s: cannot read %s\n", dir, path.filename().c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR...\n", argv[0]);
        return kExitBadCorpus;
    }
    std::vector<std::vector<uint8_t>> seeds;
    for (int i = 1; i < argc; i++)
        if (!read_corpus(argv[i], &seeds)) return kExitBadCorpus;
    for (const auto& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());

    const char* runs_env = std::getenv("QNT_FUZZ_RUNS");
    const int runs = runs_env ? std::atoi(runs_env) : kDefaultRuns;
    std::mt19937 rng(12345);
    std::vector<uint8_t> buf;
    for (int r = 0; r < runs; r++) {
        if (r % 2 == 0) {
            buf = seeds[rng() % seeds.size()];
            const int flips = 1 + static_cast<int>(rng() % 8);
            for (int k = 0; k < flips && !buf.empty(); k++) buf[rng() % buf.size()] = rng() & 0xFF;
            if (rng() % 4 == 0) buf.resize(rng() % (buf.size() + 64));
        } else {
            buf.resize(rng() % 2048);
            // Bias towards the bytes that parsers care about.
            static const uint8_t kInteresting[] = {0x1B, '[',  ';',  '?',  '0',  '9',  'm',
                                                   'H',  '\r', '\n', 0x08, 0x0E, 0x0F, ','};
            for (auto& b : buf)
                b = (rng() % 3 == 0) ? kInteresting[rng() % sizeof kInteresting] : rng() & 0xFF;
        }
        LLVMFuzzerTestOneInput(buf.data(), buf.size());
    }
    std::printf("%zu seeds and %d generated inputs ran cleanly\n", seeds.size(), runs);
    return 0;
}
