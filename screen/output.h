// Terminal output: the routine through which every subsystem writes terminal-looking text.
#pragma once

// length -1: NUL-terminated. Goes through the emulation, or straight to the screen under TTY.
void term_puts(const void* text, int length);
