// The device layer's dispatch: the table of the backends' name forms and the registered test
// backends, read by name resolution, the open, --help and --list; the open-device record, and
// the descriptor helpers and refusal texts that every backend shares.
#include "platform/device.h"

#include <poll.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/device_rfc2217.h"
#include "platform/device_telnet.h"
#include "platform/portlist.h"

// Names turn into open devices in steps: device_resolve_name completes what the user typed,
// device_open checks its form, picks the backend through device_backend_for and stores that
// backend's table and state pointer in a Device. From then on the device_ calls forward through
// the stored table without looking at the name again, answering EBADF themselves for a null
// device. The registered prefixes in g_backends are consulted before the fixed name forms, so they
// can take over any name. device_fd_write and device_fd_wait_readable stand apart from Device and
// work on bare descriptors.
struct Device {
    const DeviceOps* ops;
    void* ctx;
};

namespace {

// A slot is free exactly when ops is null; the prefix is only compared while ops is set.
struct BackendSlot {
    char prefix[32];
    const DeviceOps* ops;
};

constexpr int kBackendSlots = 4;

struct BackendTable {
    BackendSlot slots[kBackendSlots];
};

BackendTable g_backends{};

// The backends' forms, in the order --help lists them. A new backend is one more line here.
DeviceNameForms (*const kBackendNames[])() = {
    device_termios_names,
    device_rfc2217_names,
    device_net_names,
};

// Calls f on every form of every backend.
template <typename F>
void for_each_form(F f) {
    // Rows are handed to f by reference and network_form keeps a pointer to one, so a backend's
    // rows must outlive the call that returned them.
    for (const auto names : kBackendNames) {
        const DeviceNameForms forms = names();
        for (int i = 0; i < forms.count; i++) f(forms.rows[i]);
    }
}

// The form whose scheme the name begins with, or nullptr.
const DeviceNameForm* network_form(const char* name) {
    const DeviceNameForm* found = nullptr;
    for_each_form([&](const DeviceNameForm& f) {
        // The walk has no early exit, so testing found first is what lets the earliest matching
        // row win. Rows without a scheme are passed over, which is why a plain path gives nullptr.
        if (!found && f.scheme && strncasecmp(name, f.scheme, std::strlen(f.scheme)) == 0)
            found = &f;
    });
    return found;
}

// The length of a leading "SCHEME://" (letters, digits, "+", "-", "." after a letter), else 0.
size_t scheme_length(const char* name) {
    if (!std::isalpha(static_cast<unsigned char>(name[0]))) return 0;
    size_t i = 1;
    while (name[i] &&
           (std::isalnum(static_cast<unsigned char>(name[i])) || std::strchr("+-.", name[i])))
        i++;
    return std::strncmp(name + i, "://", 3) == 0 ? i + 3 : 0;
}

// COMn with n >= 1, any case; 0 when the name is not of that form.
long com_number(const char* name) {
    if (strncasecmp(name, "COM", 3) != 0) return 0;
    const char* digits = name + 3;
    const size_t n = std::strlen(digits);
    // Six digits at most keep the value at 999999 or below, so the sum cannot overflow a long.
    // Leading zeros are accepted: "COM007" gives 7.
    if (n == 0 || n > 6) return 0;
    long value = 0;
    for (size_t i = 0; i < n; i++) {
        if (!std::isdigit(static_cast<unsigned char>(digits[i]))) return 0;
        value = value * 10 + (digits[i] - '0');
    }
    return value;
}

}  // namespace

void device_reset() {
    g_backends = BackendTable{};
}

void device_register_backend(const char* prefix, const DeviceOps* ops) {
    // An overlong prefix is refused rather than cut, since a shortened one would match more names
    // than were asked for. The limit is 31 characters plus the NUL.
    if (!prefix || !*prefix || !ops || std::strlen(prefix) >= sizeof g_backends.slots[0].prefix)
        return;
    BackendSlot* free_slot = nullptr;
    // The whole table is searched even after a free slot turns up: unregistering leaves gaps, and
    // the same prefix may sit behind one. Stopping early would register it twice.
    for (auto& slot : g_backends.slots) {
        if (slot.ops && std::strcmp(slot.prefix, prefix) == 0) {
            slot.ops = ops;
            return;
        }
        if (!slot.ops && !free_slot) free_slot = &slot;
    }
    // With all slots taken by other prefixes the registration is dropped without a report.
    if (!free_slot) return;
    std::snprintf(free_slot->prefix, sizeof free_slot->prefix, "%s", prefix);
    free_slot->ops = ops;
}

void device_unregister_backend(const char* prefix) {
    if (!prefix) return;
    // The prefix must match exactly, unlike the lookup by leading characters in
    // device_backend_for. Devices already open keep working through the table pointer they hold.
    for (auto& slot : g_backends.slots)
        if (slot.ops && std::strcmp(slot.prefix, prefix) == 0) slot = BackendSlot{};
}

// Registered prefixes are compared case-sensitively and in slot order, so of two that both fit a
// name the lower slot wins. Whatever matches neither a prefix nor a network scheme, a null name
// included, falls to the terminal backend, so the result also serves callers as a test for "no
// backend of its own".
const DeviceOps* device_backend_for(const char* name) {
    if (!name) return device_termios_ops();
    for (const auto& slot : g_backends.slots)
        if (slot.ops && std::strncmp(name, slot.prefix, std::strlen(slot.prefix)) == 0)
            return slot.ops;
    if (const DeviceNameForm* f = network_form(name)) return f->ops;
    return device_termios_ops();
}

std::string device_resolve_name(const char* name) {
    if (!name || std::strspn(name, " \t") == std::strlen(name)) return "";
    // A name that is not a path is the backend's to read; one of an unknown scheme is kept, so
    // that the open refuses it by name instead of looking for a file of that name.
    if (name[0] == '/' || device_backend_for(name) != device_termios_ops() || scheme_length(name))
        return name;
    // COM numbers count from 1 and ttyS from 0, so COM1 becomes /dev/ttyS0. COM0 gives 0 here and
    // goes on to the next rule, ending as /dev/COM0.
    if (const long n = com_number(name); n >= 1) return "/dev/ttyS" + std::to_string(n - 1);
    if (!std::strchr(name, '/')) return std::string("/dev/") + name;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return "";
    std::string full = cwd;
    // Only the root directory already ends in a slash; without the test a name there would begin
    // with two.
    if (full.back() != '/') full += '/';
    return full + name;
}

// An unknown scheme is a fault only if no registered prefix claims the name, hence the second look
// through device_backend_for. On success why is overwritten with an empty string.
bool device_name_well_formed(const char* name, std::string* why) {
    std::string fault;
    const DeviceNameForm* form = name ? network_form(name) : nullptr;
    if (!name || !*name) {
        fault = "no device named";
    } else if (form) {
        std::string host, port;
        fault = form->read(name, &host, &port);
        if (!fault.empty()) fault += " (" + std::string(form->shown) + ")";
    } else if (const size_t n = scheme_length(name);
               n && device_backend_for(name) == device_termios_ops()) {
        fault = "no kind of device is named " + std::string(name, n) + " (the network forms are";
        for_each_form([&](const DeviceNameForm& f) {
            if (f.scheme) fault += std::string(" ") + f.shown;
        });
        fault += ")";
    }
    if (why) *why = fault;
    return fault.empty();
}

std::string device_forms_text(const char* indent, bool network_only) {
    // The first pass finds the widest form and the second pads to it, both with the same filter.
    // That keeps the padding from going below 2: with a widest form of 20 characters, one of 12
    // gets 10 blanks.
    size_t width = 0;
    for_each_form([&](const DeviceNameForm& f) {
        if (f.scheme || !network_only) width = std::max(width, std::strlen(f.shown));
    });
    std::string out;
    for_each_form([&](const DeviceNameForm& f) {
        if (!f.scheme && network_only) return;
        out += indent;
        out += f.shown;
        out += std::string(width + 2 - std::strlen(f.shown), ' ');
        out += f.meaning;
        out += "\n";
    });
    return out;
}

std::vector<DeviceNameForm> device_network_forms() {
    std::vector<DeviceNameForm> out;
    for_each_form([&](const DeviceNameForm& f) {
        if (f.scheme) out.push_back(f);
    });
    return out;
}

int device_open(const char* name, Device** out, std::string* reason) {
    *out = nullptr;
    // An empty name returns before the form check, so reason is left untouched here.
    if (!name || !*name) return ENOENT;
    if (std::string why; !device_name_well_formed(name, &why)) {
        if (reason) *reason = why;
        return EINVAL;
    }
    // The name goes to the backend as given; completing it with device_resolve_name is up to the
    // caller.
    const DeviceOps* ops = device_backend_for(name);
    void* ctx = nullptr;
    std::string why;
    const int rc = ops->open(name, &ctx, &why);
    // A failed open creates no Device, so there is nothing for the caller to close.
    if (rc != 0) {
        if (reason) *reason = why;
        return rc;
    }
    *out = new Device{ops, ctx};
    return 0;
}

void device_close(Device* device) {
    if (!device) return;
    // The backend releases its state first, as ctx is reachable only through the Device deleted
    // next.
    device->ops->close(device->ctx);
    delete device;
}

int device_read(Device* d, void* buffer, int n, int* got) {
    *got = 0;
    // The count is zeroed before the null check, so it is defined even when EBADF is returned.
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

int device_bit_rate(Device* d, uint32_t* rate) {
    if (!d) return EBADF;
    return d->ops->bit_rate ? d->ops->bit_rate(d->ctx, rate) : ENOTSUP;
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
    // The error is negative here because 1 and 0 are already answers; a positive EBADF would read
    // as bytes waiting.
    return d ? d->ops->wait_readable(d->ctx, ms) : -EBADF;
}

int device_fd(Device* d) {
    return d && d->ops->fd ? d->ops->fd(d->ctx) : -1;
}

int device_set_window_size(Device* d, int columns, int rows) {
    if (!d) return EBADF;
    return d->ops->set_window_size ? d->ops->set_window_size(d->ctx, columns, rows) : 0;
}

int device_flush_output(Device* d) {
    if (!d) return EBADF;
    return d->ops->flush_output ? d->ops->flush_output(d->ctx) : 0;
}

int device_write_until_input(Device* d, const void* bytes, int n, int* written) {
    *written = 0;
    if (!d) return EBADF;
    if (!d->ops->write_until_input) return d->ops->write(d->ctx, bytes, n, written);
    return d->ops->write_until_input(d->ctx, bytes, n, written);
}

// Writing is tried before any waiting, so even with until_input some bytes may go out while input
// is already pending. Every way out sets *written to the bytes accepted so far, errors included,
// so a caller can resume from there.
int device_fd_write(int fd, const void* bytes, int n, int* written, int timeout_ms,
                    bool until_input) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    int done = 0;
    int64_t last_progress = clock_monotonic_ms();
    while (done < n) {
        const ssize_t w = ::write(fd, p + done, static_cast<size_t>(n - done));
        if (w > 0) {
            done += static_cast<int>(w);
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
        if (left <= 0) break;
        pollfd pfd{fd, static_cast<short>(POLLOUT | (until_input ? POLLIN : 0)), 0};
        const int r = ::poll(&pfd, 1, static_cast<int>(left));
        // An interrupted poll falls through to the top of the loop, where the time left is worked
        // out anew.
        if (r < 0 && errno != EINTR) {
            const int err = errno;
            *written = done;
            return err;
        }
        if (r > 0 && (pfd.revents & (POLLERR | POLLNVAL))) {
            *written = done;
            return EIO;
        }
        // Input ends the wait only when there is no room to write; if both are ready, the loop
        // writes on.
        if (r > 0 && (pfd.revents & POLLIN) && !(pfd.revents & POLLOUT)) break;
    }
    *written = done;
    return 0;
}

int device_fd_wait_readable(int fd, int ms) {
    pollfd pfd{fd, POLLIN, 0};
    for (;;) {
        // A negative ms would make poll wait without limit, so it is taken as 0, a plain check.
        const int r = ::poll(&pfd, 1, ms < 0 ? 0 : ms);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -errno;
        return r > 0 && (pfd.revents & POLLIN) ? 1 : 0;
    }
}

std::string device_open_reason(int err, const char* path, int owner_pid) {
    switch (err) {
        case EBUSY:
        case EWOULDBLOCK: {
            std::string text = "device busy: already in use";
            // The text grows with what is known: no owner, the process number, then its program's
            // name if one is found.
            if (owner_pid <= 0) return text;
            text += " by process " + std::to_string(owner_pid);
            const std::string program = portlist_program_of(owner_pid);
            return program.empty() ? text : text + " (" + program + ")";
        }
        case EACCES:
        case EPERM: {
            // The group to join is the one whose members the mode lets in, as --list says;
            // a mode that lets no group in is said as such.
            struct stat st {};
            if (!path || ::stat(path, &st) != 0) return "permission denied";
            const std::string group = portlist_granting_group(st);
            if (!group.empty()) return "permission denied: join the group " + group;
            char mode[8];
            // Masking with 07777 drops the file type and leaves at most four octal digits, which
            // fit the buffer with their NUL; a device with mode 0600 is shown as "0600".
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
            return std::string("permission denied: its mode ") + mode + " lets no group open it";
        }
        default:
            return std::strerror(err);
    }
}
