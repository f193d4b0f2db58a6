// Dialing, redialing and hanging up over the modem strings of the settings; the Modem menu
// commands of the shell run them.
#pragma once

constexpr int kNumberSize = 80;
// The number last entered or dialed (the next prompt starts with it), and the number of the
// last dial for the calling log.
extern char number_buffer[kNumberSize];
extern char last_number[kNumberSize];

enum DialRequest {
    kDialPrompt,      // ask for the number, then dial it
    kDialPromptOnly,  // ask for the number only (XDial)
    kDialRedial,      // dial the number buffer as it is
    kDialNumber,      // dial the given number
};

// Returns the number buffer. A number beginning with "_" is dialed without it and leaves the
// phone-unit timer's start alone; the timer is set running in every case.
const char* modem_dial(DialRequest request, const char* number = nullptr);
// By DTR when dtr_hangup is set, else by the attention string and the hang-up command.
void modem_hangup();

// Empties the number buffer and last_number (tests).
void dial_reset();
