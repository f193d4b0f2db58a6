// Files with the program's four open modes and their sharing rules, over POSIX descriptors and
// advisory flock() locks; handles are the descriptor plus one, so 0 means failure.
#pragma once

#include <cstddef>
#include <cstdint>

// mode 1: read/write, create if missing, no sharing; 2: read/write, create or replace, no
// sharing; 3: read only, existing only, others may read; 4: as 1, positioned at the end.
int file_open(const char* name, int mode);
// As file_open, for files that may hold log-in data: a file it creates is readable and
// writable by the user only (0600), an existing regular file opened for writing loses every
// permission of group and others first (refused when that fails), and a symbolic link at the
// name is refused rather than followed, so nothing is written where the link points.
int file_open_private(const char* name, int mode);
// Flushes the file's data to the disk; true on success.
bool file_sync(int handle);
// Renames from to to, replacing to atomically; true on success.
bool file_rename(const char* from, const char* to);
// Removes the name; true on success.
bool file_remove(const char* name);
// Whether something (file, directory, link) carries the name.
bool file_exists(const char* name);
// Transfer in pieces of at most 32767 bytes, stopping at the first error or short piece.
long file_read(int handle, void* buffer, long n);
long file_write(int handle, const void* buffer, long n);
// origin -1 from the start, 0 from the current position, 1 from the end; returns the new
// position, or -1 on failure.
long file_seek(int handle, long position, int origin);
void file_close(int handle);
long file_size(int handle);
// Opens the file (read only when how is 4, else mode 1, which creates it) and closes it again;
// true when it could not be opened.
bool file_absent(const char* name, int how);

void* mem_alloc(size_t n);
void mem_free(void* block, size_t n);
