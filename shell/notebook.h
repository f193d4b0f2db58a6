// The options notebook: one dialog of eleven pages in which the user edits the settings, bound
// to their fields through the binding tables; and the commands that open it on a page.
#pragma once

// Runs the notebook with the page of dialog id page on top (0 or an unknown id: the first
// page). Pages are made when first turned to, the Key Macros and Safety pages only after the
// password gate; a page never shown is never read back. 1 when it closed with OK: the settings
// hold what the pages shown say, numbers taken from the leading digits of their texts (none: 0),
// a speed outside the nine offered kept unless one was chosen. 0 for Cancel: the settings are
// untouched, byte for byte.
int options_notebook(int page);

// After an OK: a page was shown whose settings something already acts on (every page but
// Pathnames, Safety and Key Macros), so the settings must be applied again.
bool notebook_needs_apply();

// Commands 8101-8111 open the notebook on their page, 8112 on its first page. With OK the
// settings are applied when notebook_needs_apply says so, and marked changed in any case.
int notebook_command(int id, int key, const char* data);
