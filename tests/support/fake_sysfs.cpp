// The fake sysfs and /dev tree of the port-discovery tests.
#include "tests/support/fake_sysfs.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/portlist.h"

// Builds a directory tree that stands in for /sys and /dev, and steers the port scan to it through
// an environment variable set here and unset in the destructor, before root itself goes. Paths are
// relative to root; tty puts a port together from dir, file and link, and unplug takes it apart.
// The variable belongs to the whole process, so only one tree should live at a time.
FakeSysfs::FakeSysfs() {
    setenv(kPortlistRootVariable, root.path().c_str(), 1);
}

FakeSysfs::~FakeSysfs() {
    unsetenv(kPortlistRootVariable);
}

void FakeSysfs::dir(const std::string& rel) {
    std::filesystem::create_directories(root.file(rel));
}

void FakeSysfs::file(const std::string& rel, const std::string& text) {
    const size_t slash = rel.rfind('/');
    if (slash != std::string::npos) dir(rel.substr(0, slash));
    write_file(root.file(rel), text);
}

bool FakeSysfs::link(const std::string& rel, const std::string& target) {
    const size_t slash = rel.rfind('/');
    if (slash != std::string::npos) dir(rel.substr(0, slash));
    return symlink(target.c_str(), root.file(rel).c_str()) == 0;
}

void FakeSysfs::tty(const std::string& name, const char* driver, const char* type, bool node) {
    dir("sys/class/tty/" + name);
    if (driver) {
        dir("sys/class/tty/" + name + "/device");
        // symlink does not check its target, and no driver folder is made here, so the driver's
        // name stands only in the link's text.
        link("sys/class/tty/" + name + "/device/driver",
             std::string("../../../bus/drivers/") + driver);
    }
    if (type) file("sys/class/tty/" + name + "/type", std::string(type) + "\n");
    if (node) file("dev/" + name, "");
}

void FakeSysfs::unplug(const std::string& name, const std::string& by_id) {
    // An empty by_id would name the by-id folder itself. remove takes the link, not what it points
    // to.
    if (!by_id.empty()) std::filesystem::remove(root.file("dev/serial/by-id/" + by_id));
    std::filesystem::remove(root.file("dev/" + name));
    std::filesystem::remove_all(root.file("sys/class/tty/" + name));
}

unsigned long FakeSysfs::inode(const std::string& rel) const {
    struct stat st {};
    stat(root.file(rel).c_str(), &st);
    return st.st_ino;
}

std::string FakeSysfs::dev_numbers(const std::string& rel) const {
    struct stat st {};
    stat(root.file(rel).c_str(), &st);
    char buf[32];
    // Hex with at least two digits each: major 259 and minor 3 give 103:03.
    std::snprintf(buf, sizeof buf, "%02x:%02x", major(st.st_dev), minor(st.st_dev));
    return buf;
}
