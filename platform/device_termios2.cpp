// Every bit rate of a terminal device through the kernel's termios2 interface, for both
// directions, and the rates the driver reports. Its header clashes with the C library's
// <termios.h>, so this unit includes nothing else that pulls that in.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>

int termios2_set_rate(int fd, uint32_t rate, unsigned code) {
    if (rate == 0) return EINVAL;
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) return errno;
    // Both directions, so that no custom input rate is left behind a standard one.
    const tcflag_t c = code ? code : BOTHER;
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= c | (c << IBSHIFT);
    t.c_ospeed = rate;
    t.c_ispeed = rate;
    if (::ioctl(fd, TCSETS2, &t) != 0) return errno;
    return 0;
}

int termios2_get_rate(int fd, uint32_t* ospeed, uint32_t* ispeed) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) return errno;
    *ospeed = t.c_ospeed;
    *ispeed = t.c_ispeed;
    return 0;
}
