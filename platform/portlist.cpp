// Port discovery: the tty class of sysfs walked for devices with hardware behind them, their
// drivers and serial types, the by-id links of /dev, the access a user has, and the holders named
// by UUCP lock files and /proc/locks.
#include "platform/portlist.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/device.h"
#include "platform/lockfile.h"

namespace {

// The serial core's type of a port with no UART behind it.
constexpr int kSerialTypeNone = 0;

std::string sysroot() {
    const char* root = std::getenv(kPortlistRootVariable);
    return root ? root : "";
}

std::string read_line(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return "";
    char buf[256] = {};
    const bool got = std::fgets(buf, sizeof buf, f) != nullptr;
    std::fclose(f);
    if (!got) return "";
    std::string s = buf;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// Where a link points, or "".
std::string link_target(const std::string& path) {
    char buf[4096];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

std::string last_component(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The driver of a tty's device. Newer kernels put a serial-core bus of their own between the
// port and the hardware ("port", "ctrl"); the driver that names the hardware sits above it.
std::string driver_of(const std::string& device_dir) {
    constexpr int kLevels = 4;
    std::string dir = device_dir;
    for (int up = 0; up < kLevels; up++, dir += "/..") {
        const std::string target = link_target(dir + "/driver");
        if (target.empty() || target.find("/serial-base/") != std::string::npos) continue;
        return last_component(target);
    }
    return "";
}

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (const dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') out.push_back(e->d_name);
    ::closedir(d);
    return out;
}

// ttyS2 before ttyS10: digit runs compare as numbers.
bool natural_less(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) &&
            std::isdigit(static_cast<unsigned char>(b[j]))) {
            size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ei++;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ej++;
            const unsigned long x = std::strtoul(a.substr(i, ei - i).c_str(), nullptr, 10);
            const unsigned long y = std::strtoul(b.substr(j, ej - j).c_str(), nullptr, 10);
            if (x != y) return x < y;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            i++;
            j++;
        }
    }
    return a.size() - i < b.size() - j;
}

// The serial type of a port: sysfs says it without opening the device (an open raises DTR on
// most ports); only where it does not is the driver asked. -1 when neither tells.
int serial_type(const std::string& sys_dir, const std::string& dev_path) {
    const std::string t = read_line(sys_dir + "/type");
    if (!t.empty()) return std::atoi(t.c_str());
    const int fd = ::open(dev_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    serial_struct ss{};
    const int type = ::ioctl(fd, TIOCGSERIAL, &ss) == 0 ? ss.type : -1;
    ::close(fd);
    return type;
}

// A process that is still there: the program name it runs, else "".
std::string program_of(const std::string& root, int pid) {
    return read_line(root + "/proc/" + std::to_string(pid) + "/comm");
}

// The process holding an flock() on the file, from /proc/locks; 0 when none.
int flock_holder(const std::string& root, const struct stat& st) {
    FILE* f = std::fopen((root + "/proc/locks").c_str(), "r");
    if (!f) return 0;
    char line[256];
    int holder = 0;
    while (!holder && std::fgets(line, sizeof line, f)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"
        char kind[16], mode[16], access[16];
        int pid = 0;
        unsigned maj = 0, min = 0;
        unsigned long ino = 0;
        if (std::sscanf(line, "%*d: %15s %15s %15s %d %x:%x:%lu", kind, mode, access, &pid, &maj,
                        &min, &ino) == 7 &&
            std::strcmp(kind, "FLOCK") == 0 && maj == major(st.st_dev) && min == minor(st.st_dev) &&
            ino == st.st_ino)
            holder = pid;
    }
    std::fclose(f);
    return holder;
}

std::string group_name(gid_t gid) {
    if (const struct group* g = ::getgrgid(gid)) return g->gr_name;
    return std::to_string(gid);
}

}  // namespace

PortUser portlist_this_user() {
    PortUser user;
    user.euid = ::geteuid();
    user.groups.resize(static_cast<size_t>(NGROUPS_MAX));
    const int n = ::getgroups(static_cast<int>(user.groups.size()), user.groups.data());
    user.groups.resize(n > 0 ? static_cast<size_t>(n) : 0);
    user.groups.push_back(::getegid());
    return user;
}

std::string portlist_granting_group(const struct stat& st) {
    constexpr mode_t kGroupRw = S_IRGRP | S_IWGRP;
    return (st.st_mode & kGroupRw) == kGroupRw ? group_name(st.st_gid) : "";
}

std::string portlist_program_of(int pid) {
    return pid > 0 ? program_of(sysroot(), pid) : "";
}

bool portlist_may_open(const struct stat& st, uid_t euid, const std::vector<gid_t>& groups) {
    constexpr mode_t kUserRw = S_IRUSR | S_IWUSR, kGroupRw = S_IRGRP | S_IWGRP,
                     kOtherRw = S_IROTH | S_IWOTH;
    if (euid == 0) return true;
    // The first class that matches decides, as the kernel checks.
    if (st.st_uid == euid) return (st.st_mode & kUserRw) == kUserRw;
    if (std::find(groups.begin(), groups.end(), st.st_gid) != groups.end())
        return (st.st_mode & kGroupRw) == kGroupRw;
    return (st.st_mode & kOtherRw) == kOtherRw;
}

std::vector<PortInfo> portlist_scan(const PortUser& user) {
    const std::string root = sysroot();
    const std::string by_id_dir = root + "/dev/serial/by-id";
    const std::string lock_dirs[] = {root + "/run/lock", root + "/var/lock"};
    std::vector<PortInfo> ports;
    for (const std::string& name : entries(root + "/sys/class/tty")) {
        const std::string sys_dir = root + "/sys/class/tty/" + name;
        struct stat st {};
        // Only ports with hardware behind them have a device; pseudo-terminals, consoles and
        // the virtual terminals have none.
        if (::stat((sys_dir + "/device").c_str(), &st) != 0) continue;
        PortInfo p;
        p.name = name;
        p.device = "/dev/" + name;
        const std::string dev_path = root + p.device;
        if (::stat(dev_path.c_str(), &st) != 0) continue;
        if (name.rfind("ttyS", 0) == 0 && serial_type(sys_dir, dev_path) == kSerialTypeNone)
            continue;
        p.driver = driver_of(sys_dir + "/device");
        p.may_open = portlist_may_open(st, user.euid, user.groups);
        if (!p.may_open) p.group = portlist_granting_group(st);
        // A lock whose process is gone is stale: the port is free.
        for (const std::string& dir : lock_dirs) {
            const int pid = lockfile_read_pid(dir + "/LCK.." + name);
            if (!p.lock_pid && pid > 0 && !program_of(root, pid).empty()) p.lock_pid = pid;
        }
        p.flock_pid = flock_holder(root, st);
        const int holder = p.lock_pid ? p.lock_pid : p.flock_pid;
        if (holder) p.holder = program_of(root, holder);
        ports.push_back(p);
    }
    for (const std::string& link : entries(by_id_dir)) {
        const std::string target = last_component(link_target(by_id_dir + "/" + link));
        for (PortInfo& p : ports)
            if (p.name == target && p.by_id.empty()) p.by_id = "/dev/serial/by-id/" + link;
    }
    std::sort(ports.begin(), ports.end(),
              [](const PortInfo& a, const PortInfo& b) { return natural_less(a.name, b.name); });
    return ports;
}

std::vector<std::string> portlist_watch_dirs() {
    const std::string root = sysroot();
    return {root + "/dev", root + "/dev/serial/by-id", root + "/run/lock", root + "/var/lock"};
}

std::string portlist_line(const PortInfo& p) {
    std::string line = p.by_id.empty() ? p.device : p.by_id + " -> " + p.device;
    line += "  driver " + (p.driver.empty() ? std::string("unknown") : p.driver);
    if (p.may_open)
        line += "  you may open it";
    else if (!p.group.empty())
        line += "  no access: join the group " + p.group;
    else
        line += "  no access";
    const int holder = p.lock_pid ? p.lock_pid : p.flock_pid;
    if (holder) {
        line += "  in use by process " + std::to_string(holder);
        if (!p.holder.empty()) line += " (" + p.holder + ")";
    } else {
        line += "  free";
    }
    return line;
}

std::string portlist_text(const std::vector<PortInfo>& ports) {
    std::string out;
    if (ports.empty()) out += "No serial devices found.\n";
    for (const PortInfo& p : ports) out += portlist_line(p) + "\n";
    out += "Network devices:\n" + device_forms_text("  ", true);
    return out;
}
