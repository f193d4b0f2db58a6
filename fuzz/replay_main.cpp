// Stand-in for libFuzzer in ordinary builds: replays the seed corpus, then a fixed, seeded run
// of random and mutated inputs, so every fuzz target runs in `make test` without clang.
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

int main(int argc, char** argv) {
    std::vector<std::vector<uint8_t>> seeds;
    for (int i = 1; i < argc; i++) {
        std::error_code ec;
        if (!std::filesystem::is_directory(argv[i], ec)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
            std::ifstream in(entry.path(), std::ios::binary);
            seeds.emplace_back(std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>());
        }
    }
    for (const auto& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());

    const char* runs_env = std::getenv("QNT_FUZZ_RUNS");
    const int runs = runs_env ? std::atoi(runs_env) : 3000;
    std::mt19937 rng(12345);
    std::vector<uint8_t> buf;
    for (int r = 0; r < runs; r++) {
        if (!seeds.empty() && r % 2 == 0) {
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
