// The help library: the shipped HTML panels keyed by panel id, the contents list, the help table
// that names each window's panel, and where the panel files are found.
#pragma once

#include <span>
#include <string>

struct HelpPanel {
    int id;
    const char* title;
};

// Every panel of the library in contents order.
std::span<const HelpPanel> help_panels();

// Help table 1100: the panel of a window or dialog id (the frame 1000, a notebook page, a
// dialog with a Help button); 0 when the table names none.
int help_panel_for(int window_id);

// Full path of panel id's HTML file, or an empty text when it is not shipped. The file is
// searched in the installed resources (<exe dir>/../share/qnt/resources), then in the source
// tree's resources.
std::string help_panel_path(int id);

// Help is available when the general panel is found.
bool help_available();

// Tests: search only root (a resources directory holding help/); nullptr restores the default.
void help_set_root(const char* root);
void help_reset();
