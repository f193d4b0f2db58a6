// Port discovery for "qnt --list": the serial devices the kernel has, each with its stable name,
// driver, whether this user may open it and who holds it; read from sysfs, /dev, the lock
// directory and /proc without opening any device that sysfs can describe.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

// Tests point every system directory read here (/sys, /dev, /run/lock, /proc) into a tree of
// their own with this environment variable; it means nothing else.
constexpr const char* kPortlistRootVariable = "QNT_TEST_SYSROOT";

struct PortInfo {
    std::string name;    // the kernel's name: ttyUSB0
    std::string device;  // the device file: /dev/ttyUSB0
    std::string by_id;   // the stable name under /dev/serial/by-id pointing to it, or ""
    std::string driver;  // the driver bound in sysfs, or ""
    bool may_open = false;
    std::string group;   // the group that grants access when may_open is false ("" if none does)
    int lock_pid = 0;    // a live process named by the UUCP lock file
    int flock_pid = 0;   // a process holding an flock() on the device
    std::string holder;  // the program name of lock_pid (else flock_pid), or ""
};

// Whose access a scan reports: an effective user id and the groups it is in.
struct PortUser {
    uid_t euid = 0;
    std::vector<gid_t> groups;
};
// This process's user: its effective user id, its supplementary groups and effective group.
PortUser portlist_this_user();

// Whether a user (euid and the groups it is in) may read and write a file of that mode.
bool portlist_may_open(const struct stat& st, uid_t euid, const std::vector<gid_t>& groups);
// The group whose members may read and write a file of that mode, or "" when the mode gives
// the group no such access.
std::string portlist_granting_group(const struct stat& st);
// The program a live process runs (its /proc comm), or "".
std::string portlist_program_of(int pid);

// The serial devices found, by name (ttyS2 before ttyS10), with the access of the given user.
// Pseudo-terminals, virtual consoles and ttyS ports without a UART (serial type 0) are left out.
std::vector<PortInfo> portlist_scan(const PortUser& user = portlist_this_user());

// The text "--list" prints: one line a device (or a line saying there is none), then the
// network device forms of the device layer.
std::string portlist_text(const std::vector<PortInfo>& ports);
// One device's line of that text: "BY-ID -> DEVICE  driver D  you may open it  free".
std::string portlist_line(const PortInfo& port);
// The directories whose entries change when a device comes or goes or is taken: /dev, its
// serial/by-id folder and the lock directories (under QNT_TEST_SYSROOT when that is set).
std::vector<std::string> portlist_watch_dirs();
