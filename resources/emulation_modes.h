// The terminal emulations by their number: the values of the settings field "emulation" and
// the radio buttons of the options notebook's Emulation page, in the same order.
#pragma once

constexpr int kEmulationAnsi = 1;
constexpr int kEmulationVt100 = 2;
constexpr int kEmulationTty = 3;
constexpr int kEmulationXterm = 4;
