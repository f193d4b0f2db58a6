// The cell size of the terminal font as the display really uses it, stored back into the
// settings by the code that applied the font (start-up, applying the settings).
#include "settings/font.h"

#include "settings/settings.h"

void settings_take_font(int32_t width, int32_t height) {
    settings.font_width = width;
    settings.font_height = height;
}
