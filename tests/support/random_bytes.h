// Seeded random file contents for the transfer tests and the benchmark: the same seed gives the
// same bytes, so a failing run can be repeated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

std::string random_bytes(size_t n, uint32_t seed);
// As random_bytes, but the last byte is neither 0 nor SUB, so that chopping the fill of an
// XModem block restores the contents exactly.
std::string xmodem_file_data(size_t n, uint32_t seed);
