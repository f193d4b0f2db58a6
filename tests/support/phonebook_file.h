// PHONEBK as a test finds it: written from entries through the program's own save, with the
// slots empty again afterwards, as the phone-book dialog and the start-up find the book.
#pragma once

#include <vector>

#include "settings/phonebook.h"

// Writes PHONEBK in the working directory with these entries (sorted by name as every save
// does) and empties the slots. False when the save failed.
bool write_phonebook(const std::vector<PhoneEntry>& entries);
