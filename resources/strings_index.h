// The ids held by the string table, for code that walks the whole table (checks, listings).
// Lookup by id stays in strings.h.
#pragma once

#include <span>

// Every id of the string table, in table order.
std::span<const int> string_table_ids();
