// Seeded random file contents for the transfer tests and the benchmark.
#include "tests/support/random_bytes.h"

#include <random>

std::string random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

std::string xmodem_file_data(size_t n, uint32_t seed) {
    std::string s = random_bytes(n, seed);
    if (n) s.back() = 'Z';
    return s;
}
