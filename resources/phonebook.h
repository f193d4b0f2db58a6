// Dialog templates of the phone book, kept apart from the main window's templates;
// dialog_templates() lists them with the others.
#pragma once

#include <span>

#include "resources/dialogs.h"

// "Phonebook" (20030) and "Edit Phonebook Entry" (20031).
std::span<const DialogTemplate> phonebook_templates();
