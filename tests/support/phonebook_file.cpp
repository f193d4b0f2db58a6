// PHONEBK written for tests through the program's own save.
#include "tests/support/phonebook_file.h"

bool write_phonebook(const std::vector<PhoneEntry>& entries) {
    phonebook_clear();
    for (size_t i = 0; i < entries.size() && i < static_cast<size_t>(kPhoneSlots); i++)
        phone_entries[i] = entries[i];
    phone_loaded = static_cast<int>(entries.size());
    const bool saved = save_phonebook() == 0;
    phonebook_clear();
    return saved;
}
