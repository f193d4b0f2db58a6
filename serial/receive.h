// The receive path: the poll that turns received bytes into display chunks, the received-line
// buffer, the scripts' wait request, and connect and ZModem-start detection.
#pragma once

// The current received line ("lastline" to scripts): at most 254 received characters, or a
// result text of up to 255 characters put there by a command, always NUL-terminated. A
// received CR or LF ends the line, but its text stays readable until the next received
// character starts a new one. Writers other than the receive path use receive_set_line /
// receive_append_line so the length stays in step.
constexpr int kLineBufferSize = 256;
extern char line_buffer[kLineBufferSize];
extern int line_length;

void receive_set_line(const char* text);     // cut to 255 characters
void receive_append_line(const char* text);  // what does not fit is dropped

// The wait request of a script. receive_set_wait registers the first 80 characters of text
// (an empty text waits for a single CR, which any CR or LF satisfies); receive_set_wait_line
// waits for a CR or LF that ends a non-empty line. A match makes receive_poll find kCmdScriptFound
// (8045), ends the wait and stops the wait timer.
constexpr int kWaitMax = 80;
void receive_set_wait(const char* text);
void receive_set_wait_line();
void receive_clear_wait();
bool receive_wait_active();

// What a poll found. The chunk it took waits in received_chunk for the caller to show; the
// events come back to the caller instead of running here:
//   status         -1 when no byte was waiting, kCmdScriptFound when the chunk ends with the
//                  wait text (the caller shows the chunk, then hands the script the match),
//                  else 0;
//   start_command  a ZModem start arrived with autostart on: the autostart command, which the
//                  caller runs before the chunk is shown, then calls receive_hide_start and
//                  polls on (the chunk ends at the start sequence); 0 otherwise;
//   speed_changed  a connect message switched the line speed (the status line shows it);
//   trigger        the line now ends with one of the start triggers (receive_set_triggers):
//                  the chunk ends at that byte; the caller checks the line against the
//                  triggers' owners, then calls receive_trigger_done and polls on as after a
//                  ZModem start.
struct ReceiveFound {
    int status;
    int start_command;
    bool speed_changed;
    bool trigger = false;
};

// One poll: reads what is waiting into the current display chunk, up to one line (it stops
// after an LF, at a wait match or at a ZModem start) and until the chunk holds 62 bytes.
ReceiveFound receive_poll();

// The poll event: takes chunks while bytes keep waiting, showing each but the last itself,
// for a few milliseconds at most, and stops at once at a wait match or a ZModem start. Returns
// what the last chunk's poll found (speed_changed if any chunk switched the speed); the caller
// shows that chunk and acts on it, as for a single poll. Keeps up with lines far faster than
// one chunk per tick.
ReceiveFound receive_poll_event();
// After the transfer of a ZModem start: the start sequence leaves the chunk. True when the
// chunk has room and did not end at that byte: the caller then goes on filling it with
// receive_poll_event (a poll that finds nothing still shows it).
bool receive_hide_start();
// After a trigger was acted on: true when the chunk has room and did not end at that byte, as
// for receive_hide_start.
bool receive_trigger_done();
// The time a poll event may take chunks for (4 ms unless changed; 0: one chunk per event).
void receive_set_poll_budget_ms(int ms);
// When the window system should run the next poll event, instead of waiting for the next
// timer: 0 when the last poll event stopped (on its time or at a wait match) with bytes still
// waiting, after the events queued meanwhile (keys, paints) had their turn; 1 (ms) when it
// took bytes and emptied the line, which a fast writer refills at once, and also while the
// last byte is less than 50 ms old; -1 otherwise. Reading the answer clears it to -1.
int receive_poll_next_ms();
// Whether the last poll event took any byte (a watched descriptor that turned readable
// without giving one is left alone until the poll timer looks again).
bool receive_poll_took_bytes();

// Connect-message and ZModem-start detection over the end of the line; called after every
// received byte other than CR and LF. Switches the speed of a connect message itself; a ZModem
// start (autostart on) goes into found->start_command.
void detect_connect(const char* line, int length, ReceiveFound* found);

// The start triggers (plug-ins' texts that start their transfers): a poll finds `trigger` when
// the line ends with one of them after a received byte other than CR and LF. The texts are
// copied, empty ones left out, at most kTriggerMax of kTriggerChars characters; nullptr or 0:
// none.
constexpr int kTriggerMax = 32;
constexpr int kTriggerChars = 48;
void receive_set_triggers(const char* const* texts, int count);

// Line buffer, wait state and triggers back to their start (tests).
void receive_reset();
