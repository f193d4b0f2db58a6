// The password gate in front of the key macros and the safety options: the one prompt that
// needs the settings, so it lives above the prompt routines.
#pragma once

// True when no macro password is set, or the user typed it; a wrong entry shows "Wrong
// password" in an error box and returns false, as does Cancel.
bool ask_password();
