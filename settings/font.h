// The terminal font's cell size in the settings: the size the display really uses replaces the
// one asked for, by whoever applied the font.
#pragma once

#include <cstdint>

// Stores the cell size in use (screen.font_width x font_height after screen_set_font) into
// settings.font_width / font_height. The settings do not count as changed by this.
void settings_take_font(int32_t width, int32_t height);
