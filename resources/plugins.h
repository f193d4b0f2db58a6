// Dialog templates of the ASCII send and the plug-in host, kept apart from the main window's
// templates; dialog_templates() lists them with the others.
#pragma once

#include <span>

#include "resources/dialogs.h"

// "Transfer Ascii File" (20033) and "Plug In DLLs" (20042).
std::span<const DialogTemplate> plugin_templates();
