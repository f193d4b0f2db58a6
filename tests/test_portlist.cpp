// Port discovery against a fake sysfs and /dev tree: which devices are listed, their stable
// names, drivers and holders, the order, the access rule, and the lines --list prints.
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/portlist.h"
#include "tests/support/fake_sysfs.h"
#include "tests/support/tempdir.h"

namespace {

// Each test fills a fake sysfs, /dev, lock and proc tree through the fixture's helpers. It then
// calls portlist_scan and checks the PortInfo records and the text that portlist_text makes from
// them. One test also runs the built program and compares its output with a scan made here. The
// last two tests need no tree: they pass hand-made stat and PortInfo values straight to the access
// rule and the text.
class FakeTree : public ::testing::Test {
   protected:
    void dir(const std::string& rel) { tree.dir(rel); }
    void file(const std::string& rel, const std::string& text) { tree.file(rel, text); }
    // A failed ASSERT returns from this helper, not from the test that called it, so the test goes
    // on with an incomplete tree.
    void link(const std::string& rel, const std::string& target) {
        ASSERT_TRUE(tree.link(rel, target)) << rel;
    }
    // With node false the port is entered in sysfs but gets no /dev entry, as when an adapter has
    // been pulled out.
    void tty(const std::string& name, const char* driver, const char* type = nullptr,
             bool node = true) {
        tree.tty(name, driver, type, node);
    }
    unsigned long inode(const std::string& rel) { return tree.inode(rel); }
    std::string dev_numbers(const std::string& rel) { return tree.dev_numbers(rel); }

    FakeSysfs tree;
    // Refers to the directory inside tree, so tree has to be declared first: members are
    // initialised in declaration order.
    TempDir& root = tree.root;
};

// Eight tty entries go in and four must come out. The others are a port without a UART, two that
// are no hardware ports, and one without a node.
TEST_F(FakeTree, ListsTheRealPortsWithNamesDriversAndHolders) {
    tty("ttyUSB0", "ftdi_sio");
    // As newer kernels have it: the port's device on the serial-core bus, the hardware above.
    tty("ttyS0", nullptr, "4");
    // Three device levels with a driver link on each: port, then ctrl, both under serial-base,
    // then serial on the pnp device. The scan has to climb past the first two to report "serial".
    dir("sys/devices/pnp0/00:00/00:00:0/00:00:0.0");
    link("sys/class/tty/ttyS0/device", "../../../devices/pnp0/00:00/00:00:0/00:00:0.0");
    link("sys/devices/pnp0/00:00/00:00:0/00:00:0.0/driver",
         "../../../../bus/serial-base/drivers/port");
    link("sys/devices/pnp0/00:00/00:00:0/driver", "../../../bus/serial-base/drivers/ctrl");
    link("sys/devices/pnp0/00:00/driver", "../../../bus/pnp/drivers/serial");
    tty("ttyS1", "serial8250", "0");  // no UART behind it
    // Number 10 is created before number 2 and also sorts before it as plain text, so the expected
    // order needs the numbers compared as numbers.
    tty("ttyACM10", "cdc_acm");
    tty("ttyACM2", "cdc_acm");
    tty("ptmx", nullptr);
    tty("tty1", nullptr);
    tty("ttyUSB9", "ftdi_sio", nullptr, false);  // gone from /dev
    link("dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0", "../../ttyUSB0");
    // The target is not in the tree. Such a link must neither add a port nor give its name to one.
    link("dev/serial/by-id/usb-stale-if00", "../../ttyUSB7");
    // The process number is padded with spaces to ten columns, so reading it has to skip the
    // leading blanks.
    file("run/lock/LCK..ttyUSB0", "      4242\n");
    file("proc/4242/comm", "minicom\n");
    file("run/lock/LCK..ttyACM2", "       999\n");  // its process is gone
    // The first row locks some other file and must be passed over. The second names its file by
    // device numbers and inode, which are read from the node itself, so tty() must have made
    // ttyACM10 before this.
    file("proc/locks",
         "1: POSIX  ADVISORY  WRITE 12 00:00:1 0 EOF\n2: FLOCK  ADVISORY  WRITE 777 " +
             dev_numbers("dev/ttyACM10") + ":" + std::to_string(inode("dev/ttyACM10")) +
             " 0 EOF\n");
    file("proc/777/comm", "screen\n");

    const std::vector<PortInfo> ports = portlist_scan();
    std::vector<std::string> names;
    for (const auto& p : ports) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"ttyACM2", "ttyACM10", "ttyS0", "ttyUSB0"}))
        << "hardware ports only, numbers in order";
    // Stops the test here on a wrong count, since the indexes up to 3 below would run past the
    // end.
    ASSERT_EQ(ports.size(), 4u);
    const PortInfo& usb = ports[3];
    EXPECT_EQ(ports[2].driver, "serial") << "the hardware's driver, above the serial-core bus";
    EXPECT_EQ(usb.device, "/dev/ttyUSB0");
    EXPECT_EQ(usb.by_id, "/dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0");
    EXPECT_EQ(usb.driver, "ftdi_sio");
    EXPECT_EQ(usb.lock_pid, 4242);
    EXPECT_EQ(usb.holder, "minicom");
    EXPECT_EQ(ports[0].lock_pid, 0) << "a stale lock holds nothing";
    EXPECT_EQ(ports[1].flock_pid, 777);
    EXPECT_EQ(ports[1].holder, "screen");
    EXPECT_TRUE(ports[2].by_id.empty());

    const std::string text = portlist_text(ports);
    EXPECT_NE(text.find("/dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0 -> /dev/ttyUSB0  "
                        "driver ftdi_sio"),
              std::string::npos)
        << text;
    // A lock file and an flock are worded alike: process number, then the name from its comm entry
    // without the newline.
    EXPECT_NE(text.find("in use by process 4242 (minicom)"), std::string::npos) << text;
    EXPECT_NE(text.find("in use by process 777 (screen)"), std::string::npos) << text;
    EXPECT_NE(text.find("telnet://HOST[:PORT]"), std::string::npos) << text;
}

TEST_F(FakeTree, AnEmptyTreeSaysSoAndStillNamesTheNetworkForms) {
    const std::string text = portlist_text(portlist_scan());
    // rfind with position 0 can only match at the start, so this demands that the text begins with
    // the message.
    EXPECT_EQ(text.rfind("No serial devices found.\n", 0), 0u) << text;
    for (const char* form : {"telnet://", "tcp://", "rfc2217://"})
        EXPECT_NE(text.find(form), std::string::npos) << form;
}

// The program answers --list by itself, before any device or display is needed.
TEST_F(FakeTree, QntListPrintsTheScan) {
    if (access("./qnt", X_OK) != 0) GTEST_SKIP() << "qnt is not built (QNT_GUI=OFF)";
    tty("ttyUSB3", "pl2303");
    link("dev/serial/by-id/usb-Prolific-if00-port0", "../../ttyUSB3");
    // Removing both display variables leaves the program no display to open. Standard error is
    // merged in, so a stray warning would break the exact comparison below.
    const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY QNTDEVICE= ./qnt --list 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose gives the wait status, so 0 means a normal exit with code 0.
    EXPECT_EQ(pclose(p), 0) << out;
    // The program scans in its own process, so equal text also shows that it looked at the same
    // fake tree.
    EXPECT_EQ(out, portlist_text(portlist_scan()));
    EXPECT_NE(out.find("/dev/serial/by-id/usb-Prolific-if00-port0 -> /dev/ttyUSB3  driver pl2303"),
              std::string::npos)
        << out;
}

// The scan reports the access of the user it is given, so that a test run as root still sees
// what a user outside the device's group is told.
TEST_F(FakeTree, TheGroupToJoinIsTheOneTheModeLetsIn) {
    const group* g = getgrnam("dialout");
    if (!g) GTEST_SKIP() << "no group dialout here";
    // Copied at once, because getgrnam returns static storage that a later lookup may overwrite.
    const gid_t dialout = g->gr_gid;
    tty("ttyUSB4", "ftdi_sio");
    const std::string node = root.file("dev/ttyUSB4");
    // Giving a file to user 0 needs privileges, so an ordinary user's run skips the rest.
    if (chown(node.c_str(), 0, dialout) != 0) GTEST_SKIP() << "cannot give the node to root";
    const PortUser user{1000, {1000}};  // neither root nor in dialout
    struct Row {
        mode_t mode;
        bool may_open;
        const char* group;
        const char* says;
        const char* why;
    } rows[] = {
        {0660, false, "dialout", "no access: join the group dialout", "the group may open it"},
        {0600, false, "", "no access  free", "only root may: no group to join"},
        {0640, false, "", "no access  free", "the group may only read: joining would not help"},
        {0666, true, "", "you may open it", "everyone may"},
    };
    // The user is neither the owner nor in the group, so the last octal digit decides may_open.
    // The group is named only if its digit allows both reading and writing: 0660 does, 0640 does
    // not.
    for (const Row& r : rows) {
        ASSERT_EQ(chmod(node.c_str(), r.mode), 0);
        const std::vector<PortInfo> ports = portlist_scan(user);
        ASSERT_EQ(ports.size(), 1u) << r.why;
        EXPECT_EQ(ports[0].may_open, r.may_open) << r.why;
        EXPECT_EQ(ports[0].group, r.group) << r.why;
        const std::string text = portlist_text(ports);
        EXPECT_NE(text.find("/dev/ttyUSB4  driver ftdi_sio  " + std::string(r.says)),
                  std::string::npos)
            << r.why << "\n"
            << text;
    }
}

// Owner bits are tried first, then group, then others, and the first class that fits is final.
// With mode 0060 the owner is refused although his group could read and write. User 0 passes even
// with mode 0000.
TEST(PortAccess, TheFirstMatchingClassDecides) {
    struct Row {
        mode_t mode;
        uid_t owner;
        gid_t group;
        uid_t euid;
        std::vector<gid_t> groups;
        bool may;
        const char* why;
    } rows[] = {
        {0660, 0, 20, 1000, {1000, 20}, true, "in the device's group"},
        {0660, 0, 20, 1000, {1000}, false, "not in the group"},
        {0600, 1000, 20, 1000, {20}, true, "the owner"},
        {0060, 1000, 20, 1000, {20}, false, "the owner's own bits decide, not the group's"},
        {0640, 0, 20, 1000, {20}, false, "the group may only read"},
        {0666, 0, 20, 1000, {}, true, "everyone may"},
        {0000, 0, 0, 0, {}, true, "root"},
    };
    for (const auto& r : rows) {
        struct stat st {};
        st.st_mode = S_IFCHR | r.mode;
        st.st_uid = r.owner;
        st.st_gid = r.group;
        EXPECT_EQ(portlist_may_open(st, r.euid, r.groups), r.may) << r.why;
    }
}

// The records are filled by hand, so the fields left alone show their defaults: no by-id name puts
// the device first, no driver reads "unknown", and no holder reads "free".
TEST(PortText, EachLineSaysAccessAndHolder) {
    PortInfo a;
    a.name = "ttyUSB1";
    a.device = "/dev/ttyUSB1";
    a.group = "dialout";
    PortInfo b = a;
    b.group = "";
    PortInfo c = a;
    // The group is still "dialout" from the copy, but a port that may be opened must not advise
    // joining it.
    c.may_open = true;
    c.driver = "pl2303";
    const std::string text = portlist_text({a, b, c});
    EXPECT_NE(text.find("/dev/ttyUSB1  driver unknown  no access: join the group dialout  free\n"),
              std::string::npos)
        << text;
    // The two spaces after "no access" keep this from matching the first port's line, where a
    // colon follows.
    EXPECT_NE(text.find("/dev/ttyUSB1  driver unknown  no access  free\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("/dev/ttyUSB1  driver pl2303  you may open it  free\n"), std::string::npos)
        << text;
}

}  // namespace
