// The device layer's dispatch: the backend table keyed by name prefix, the open-device record,
// and the descriptor helpers and refusal texts that every backend shares.
#include "platform/device.h"

#include <grp.h>
#include <poll.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/device_rfc2217.h"
#include "platform/device_telnet.h"

// An open device pairs a backend's function table with that backend's own context, and the device_
// calls forward to the table, answering EBADF when the device is null. device_open picks the table
// by the name's prefix: registered backends first, then the built-in ones, then termios. Because
// the device keeps its table pointer, later changes to the registrations do not affect it. The
// device_fd_ helpers do the waiting for backends that work on a file descriptor.
struct Device {
    const DeviceOps* ops;
    void* ctx;
};

namespace {

// A slot is free when ops is null. The prefix is copied, but the table is only pointed to, so it
// must outlive the registration and any device opened through it.
struct BackendSlot {
    char prefix[32];
    const DeviceOps* ops;
};

constexpr int kBackendSlots = 4;

struct BackendTable {
    BackendSlot slots[kBackendSlots];
};

BackendTable g_backends{};

// Backends that are always there, looked up after the registered ones.
const struct {
    // Matched without regard to case, unlike registered prefixes.
    const char* prefix;
    const DeviceOps* (*ops)();
} kBuiltinBackends[] = {
    {"rfc2217://", device_rfc2217_ops},
    {"telnet://", device_net_ops},
    {"tcp://", device_net_ops},
};

}  // namespace

// Empties the registered slots only; built-in backends and open devices are unaffected.
void device_reset() {
    g_backends = BackendTable{};
}

void device_register_backend(const char* prefix, const DeviceOps* ops) {
    // The prefix must fit with its NUL, so at most 31 characters; anything unsuitable is ignored
    // without a report.
    if (!prefix || !*prefix || !ops || std::strlen(prefix) >= sizeof g_backends.slots[0].prefix)
        return;
    BackendSlot* free_slot = nullptr;
    // The search goes on past a free slot because the same prefix may sit further along: after the
    // first of two backends is unregistered, registering the second again must replace slot 1, not
    // fill slot 0.
    for (auto& slot : g_backends.slots) {
        if (slot.ops && std::strcmp(slot.prefix, prefix) == 0) {
            slot.ops = ops;
            return;
        }
        if (!slot.ops && !free_slot) free_slot = &slot;
    }
    // With four other prefixes registered, a new one is dropped silently.
    if (!free_slot) return;
    std::snprintf(free_slot->prefix, sizeof free_slot->prefix, "%s", prefix);
    free_slot->ops = ops;
}

// Needs the exact prefix, and leaves a gap that the next new registration fills.
void device_unregister_backend(const char* prefix) {
    if (!prefix) return;
    for (auto& slot : g_backends.slots)
        if (slot.ops && std::strcmp(slot.prefix, prefix) == 0) slot = BackendSlot{};
}

const DeviceOps* device_backend_for(const char* name) {
    if (!name) return device_termios_ops();
    // The first matching slot wins, not the longest prefix: with "com" in slot 0 and "com1" in
    // slot 1, the name "com1" goes to slot 0.
    for (const auto& slot : g_backends.slots)
        if (slot.ops && std::strncmp(name, slot.prefix, std::strlen(slot.prefix)) == 0)
            return slot.ops;
    for (const auto& b : kBuiltinBackends)
        if (strncasecmp(name, b.prefix, std::strlen(b.prefix)) == 0) return b.ops();
    return device_termios_ops();
}

int device_open(const char* name, Device** out, std::string* reason) {
    *out = nullptr;
    if (!name || !*name) return ENOENT;
    const DeviceOps* ops = device_backend_for(name);
    void* ctx = nullptr;
    std::string why;
    // The backend gets the whole name, prefix included. Its text goes to a local string, so the
    // caller's reason changes only on failure.
    const int rc = ops->open(name, &ctx, &why);
    if (rc != 0) {
        if (reason) *reason = why;
        return rc;
    }
    *out = new Device{ops, ctx};
    return 0;
}

void device_close(Device* device) {
    if (!device) return;
    // The backend releases its context before the record that points to it is freed.
    device->ops->close(device->ctx);
    delete device;
}

// The count is cleared first, so the caller finds 0 even when the device is null.
int device_read(Device* d, void* buffer, int n, int* got) {
    *got = 0;
    return d ? d->ops->read(d->ctx, buffer, n, got) : EBADF;
}

int device_write(Device* d, const void* bytes, int n, int* written) {
    *written = 0;
    return d ? d->ops->write(d->ctx, bytes, n, written) : EBADF;
}

int device_rx_count(Device* d, int* count) {
    *count = 0;
    return d ? d->ops->rx_count(d->ctx, count) : EBADF;
}

int device_set_dcb(Device* d, const DeviceControlBlock& dcb) {
    return d ? d->ops->set_dcb(d->ctx, dcb) : EBADF;
}

int device_set_bit_rate(Device* d, uint32_t rate) {
    return d ? d->ops->set_bit_rate(d->ctx, rate) : EBADF;
}

int device_set_line_control(Device* d, const LineControl& line) {
    return d ? d->ops->set_line_control(d->ctx, line) : EBADF;
}

int device_break_on(Device* d) {
    return d ? d->ops->break_on(d->ctx) : EBADF;
}
int device_break_off(Device* d) {
    return d ? d->ops->break_off(d->ctx) : EBADF;
}

int device_set_modem_control(Device* d, uint8_t on_mask, uint8_t off_mask) {
    return d ? d->ops->set_modem_control(d->ctx, on_mask, off_mask) : EBADF;
}

int device_com_status(Device* d, uint8_t* out) {
    return d ? d->ops->com_status(d->ctx, out) : EBADF;
}
int device_xmit_status(Device* d, uint8_t* out) {
    return d ? d->ops->xmit_status(d->ctx, out) : EBADF;
}
int device_modem_output(Device* d, uint8_t* out) {
    return d ? d->ops->modem_output(d->ctx, out) : EBADF;
}
int device_modem_input(Device* d, uint8_t* out) {
    return d ? d->ops->modem_input(d->ctx, out) : EBADF;
}
int device_com_event(Device* d, uint16_t* out) {
    return d ? d->ops->com_event(d->ctx, out) : EBADF;
}
int device_wait_readable(Device* d, int ms) {
    // Negative, because 0 and 1 are the answers for not ready and readable in
    // device_fd_wait_readable.
    return d ? d->ops->wait_readable(d->ctx, ms) : -EBADF;
}

// Returns 0 on a time-out too, so the caller must compare written with n to notice a short write.
// Whatever the result, written tells how many bytes went out.
int device_fd_write(int fd, const void* bytes, int n, int* written, int timeout_ms) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    int done = 0;
    int64_t last_progress = clock_monotonic_ms();
    while (done < n) {
        // The time-out can work only if fd is non-blocking; otherwise the wait would happen inside
        // write.
        const ssize_t w = ::write(fd, p + done, static_cast<size_t>(n - done));
        if (w > 0) {
            done += static_cast<int>(w);
            // Each accepted byte starts the time-out afresh, so a slow but moving line may take
            // far longer than timeout_ms in total.
            last_progress = clock_monotonic_ms();
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            const int err = errno;
            *written = done;
            return err;
        }
        // The output queue is full: wait for room, but only as long as the time-out allows
        // without any byte going out (flow control may hold the line for good).
        const int64_t left = timeout_ms - (clock_monotonic_ms() - last_progress);
        // With a time-out of 500 and the last progress 200 ms ago, 300 are left. A time-out of 0
        // gives up at the first full queue without waiting.
        if (left <= 0) break;
        pollfd pfd{fd, POLLOUT, 0};
        const int r = ::poll(&pfd, 1, static_cast<int>(left));
        // An interrupted or expired poll falls through to another write, after which the time left
        // is worked out again.
        if (r < 0 && errno != EINTR) {
            const int err = errno;
            *written = done;
            return err;
        }
        if (r > 0 && (pfd.revents & (POLLERR | POLLNVAL))) {
            *written = done;
            return EIO;
        }
    }
    *written = done;
    return 0;
}

int device_fd_wait_readable(int fd, int ms) {
    pollfd pfd{fd, POLLIN, 0};
    for (;;) {
        // poll takes a negative time as no limit, so it is turned into an immediate check.
        const int r = ::poll(&pfd, 1, ms < 0 ? 0 : ms);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -errno;
        // A hang-up or error without POLLIN counts as not readable, not as a failure.
        return r > 0 && (pfd.revents & POLLIN) ? 1 : 0;
    }
}

std::string device_open_reason(int err, const char* path, int owner_pid) {
    char text[160];
    switch (err) {
        case EBUSY:
        case EWOULDBLOCK:
            // An owner_pid of 0 or less means the owner is not known.
            if (owner_pid > 0)
                std::snprintf(text, sizeof text, "device busy: already in use by process %d",
                              owner_pid);
            else
                std::snprintf(text, sizeof text, "device busy: already in use");
            return text;
        case EACCES:
        case EPERM: {
            // Name the group that owns the device: that is the one the user must join.
            const char* group = "dialout";
            struct stat st {};
            // The default name stays when there is no path, stat fails, the group is root's (id 0)
            // or the id has no entry.
            if (path && ::stat(path, &st) == 0 && st.st_gid != 0) {
                if (const struct group* g = ::getgrgid(st.st_gid)) group = g->gr_name;
            }
            std::snprintf(text, sizeof text, "permission denied: is the user in the group %s?",
                          group);
            return text;
        }
        default:
            return std::strerror(err);
    }
}
