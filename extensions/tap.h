// Transfer file routines: plain file operations that also mirror every access into the queues
// of attached programs (one datagram per operation, data in a memfd the receiver owns).
#pragma once

#include <cstddef>
#include <cstdio>

struct TapFile;  // an open transfer file

// mode "rb", "wb" or "ab" (fopen modes); nullptr when the file cannot be opened (then no queue
// hears of it). Writing and appending never go through a link at the name's last component:
// "wb" replaces a link there (and empties a regular file), "ab" refuses one; both take only
// regular files and character devices. An "x" after the mode ("wbx", "abx") creates the file
// exclusively: whatever appeared at the name meanwhile makes the open fail. Opening connects to
// every queue, or, when none is there and start_taps is set, starts TAP_<EXT> (else TAP_ALL) from
// the working directory or PATH; then the greeting and the open element go out, on appending also
// the file's present content as one write element.
TapFile* tap_open(const char* name, const char* mode);
size_t tap_read(void* data, size_t size, size_t count, TapFile* file);
int tap_getc(TapFile* file);  // EOF at the end (no element is sent then)
// Returns the items written; fewer on a failed write (disk full, I/O error), which tap_error
// and tap_close report as well.
size_t tap_write(const void* data, size_t size, size_t count, TapFile* file);
// SEEK_SET/CUR/END; 0 on success. The element's length word holds the position reached.
int tap_seek(TapFile* file, long offset, int origin);
long tap_tell(TapFile* file);
// -1 when the file was not written whole: a failed final flush or an earlier failed write.
int tap_close(TapFile* file);
// Whether a write or read error happened on the file since it was opened.
bool tap_error(TapFile* file);

// Closes the queues left open (tests).
void tap_reset();
