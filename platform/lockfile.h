// UUCP lock files "LCK..<name>" that tell other serial programs a device is in use: taken at
// open with our PID, stale ones (their process is gone) taken over, removed at close.
#pragma once

#include <string>

// The lock directory; nullptr or "" restores the default (/run/lock, else /var/lock).
void lockfile_set_dir(const char* dir);
// The directory in use, or "" when none of them exists and is writable (locking is skipped).
std::string lockfile_dir();
// The lock file's path for a device (its real path's last component), or "" without a lock
// directory.
std::string lockfile_path(const char* device);

// Takes the lock for a device: 0 and the lock's path ("" when no lock can be made there,
// which is not a failure), or EBUSY and the owner's PID (0 if unknown) when a live process
// holds it. Anything at the lock's name that is not a regular file (a FIFO, a link, a
// directory) counts as held by an unknown program: EBUSY, owner 0, and, when reason is given,
// the line that says so; it is left in place. Never blocks and never follows a link there.
int lockfile_acquire(const char* device, std::string* lock_path, int* owner_pid,
                     std::string* reason = nullptr);
// Removes a lock taken by lockfile_acquire, unless it no longer carries our PID.
void lockfile_release(const std::string& lock_path);
// The PID a lock file names, 0 when it names none or is not a regular file.
int lockfile_read_pid(const std::string& lock_path);

// Back to the default directory.
void lockfile_reset();
