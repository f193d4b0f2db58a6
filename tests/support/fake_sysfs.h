// A fake sysfs and /dev tree for port discovery: ttys with or without hardware, by-id links,
// lock files and /proc entries, under a temporary root that QNT_TEST_SYSROOT points at.
#pragma once

#include <string>

#include "tests/support/tempdir.h"

class FakeSysfs {
   public:
    // Points the port scan at the tree for as long as it lives.
    FakeSysfs();
    ~FakeSysfs();
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    // Folders, files and links by their path under the root; missing folders are made.
    void dir(const std::string& rel);
    void file(const std::string& rel, const std::string& text);
    bool link(const std::string& rel, const std::string& target);
    // A tty of the class: with hardware (a device and its driver) or without, and its node.
    void tty(const std::string& name, const char* driver, const char* type = nullptr,
             bool node = true);
    // A port as it goes away: its node, its class entry and the by-id link naming it.
    void unplug(const std::string& name, const std::string& by_id = "");
    unsigned long inode(const std::string& rel) const;
    // The device numbers of the file system holding rel, as /proc/locks writes them ("08:01").
    std::string dev_numbers(const std::string& rel) const;

    TempDir root{false};
};
