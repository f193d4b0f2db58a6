// The string table: every message and label of the program by its resource id.
#pragma once

// The text of string id, or nullptr when the table has none.
const char* string_table_lookup(int id);
