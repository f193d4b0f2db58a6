// The transfer main routines: the protocol record and its resets, the upload overview and file
// loop, the YModem/ZModem file header, and the receive loop with the "FILE EXISTS!" question.
#include "transfer/mainloop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "extensions/tap.h"
#include "platform/prompts.h"
#include "resources/control_chars.h"
#include "serial/serial.h"
#include "transfer/proto.h"
#include "transfer/request.h"
#include "transfer/session.h"
#include "transfer/xymodem.h"
#include "transfer/zmodem.h"

ProtoState proto;

namespace {

void proto_reset_common() {
    std::memset(&proto, 0, sizeof proto);
    xymodem_reset();
    zmodem_reset();
    transfer_session.resumed = 0;
    proto.char_mask = 0xFF;
    proto.garbage_base = 1400;
    proto.block_len = 128;
    proto.reply_timeout = 150;
    proto.byte_count = -1;
    proto.last_read_len = -1;
    proto.bytes_left = SIZE_UNKNOWN;
}

}  // namespace

void proto_reset_sender() {
    proto_reset_common();
    proto.rx_timeout = 150;
    proto.want_crc32 = 1;
}

void proto_reset_receiver() {
    proto_reset_common();
    proto.rx_timeout = 100;
    proto.reply_type = ZRINIT;
}

namespace {

constexpr int kAbortSendCode = 146;
constexpr int kFailCode = 128;

// Size of a regular file that can be opened for reading, else -1.
long readable_size(const char* name) {
    const int fd = ::open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return ok ? static_cast<long>(st.st_size) : -1;
}

// Whether anything has the name, a link included (even one that points nowhere): a received
// file never goes through a link, so the link's name counts as taken.
bool exists(const char* name) {
    struct stat st;
    return name[0] != '\0' && lstat(name, &st) == 0;
}

bool is_separator(char c) {
    return c == '\\' || c == '/' || c == ':';
}

// The part after the last directory separator or drive colon.
const char* final_component(const char* name) {
    const char* last = name;
    for (const char* p = name; *p; p++)
        if (is_separator(*p)) last = p + 1;
    return last;
}

// Mode and option flags of the request; its path, nullptr when empty.
const char* take_request(const TransferRequest& r, bool sending) {
    proto.mode = r.protocol ? r.protocol->mode : PROTO_SINGLE;
    proto.binary = 1;  // no text conversion is ever asked for
    if (sending) {
        if (r.block_1k) proto.block_len = 1024;
    } else {
        if (r.crc) proto.use_crc = 1;
        if (r.chop) proto.chop = 1;
        if (r.always_discard) proto.always_discard = 1;
    }
    return r.path.empty() ? nullptr : r.path.c_str();
}

void close_input() {
    if (proto.in_file) tap_close(proto.in_file);
    proto.in_file = nullptr;
}

void close_output() {
    if (proto.out_file) tap_close(proto.out_file);
    proto.out_file = nullptr;
}

// The upload's file list: the request's files, else its one name (none when it gave none).
// Single-file mode sends the first only.
std::vector<const char*> send_list(const TransferRequest& r, const char* name) {
    std::vector<const char*> list;
    for (const std::string& f : r.files) list.push_back(f.c_str());
    if (list.empty() && name) list.push_back(name);
    if (proto.mode == PROTO_SINGLE && list.size() > 1) list.resize(1);
    return list;
}

int send_files(const std::vector<const char*>& list) {
    const bool single = proto.mode == PROTO_SINGLE;
    const int count = static_cast<int>(list.size());

    if (!single) {
        if (proto.mode == PROTO_ZMODEM) io_serputs("rz\r", -1);
        status_row("Overview:");
        int files = 0;
        long total = 0;
        for (int i = 0; i < count; i++) {
            const long s = readable_size(list[i]);
            if (s > 0) {
                files++;
                total += s;
            }
            status_row(" %03d %-15s %ld bytes", files, list[i], s);
        }
        proto.files_left = files;
        proto.bytes_left_total = total;
        char line[100];
        std::snprintf(line, sizeof line, " %d file%s %ld bytes, estimated %s minutes", files,
                      files > 1 ? "s" : "", total, estimate_minutes(files, total));
        status_row("%s", line);
        if (proto.mode == PROTO_ZMODEM) {
            const uint8_t zero[4] = {0, 0, 0, 0};
            zshhdr(ZRQINIT, zero);
        }
    }

    proto.use_crc = 0;
    proto.first_block = 1;
    proto.byte_count = -1;
    for (int i = 0; i < count; i++) {
        proto.sectors_sent = 0;
        if (send_file(list[i]) == -1) return -1;
    }
    proto.sectors_sent = 0;
    if (proto.files_sent == 0) {
        send_cancel();
        status_row("Can't open any of the files.");
        return -1;
    }
    if (proto.zmodem_receiver)
        say_goodbye();
    else if (!single)
        send_header("");  // the files are through; a lost reply to the end block changes nothing
    return 0;
}

// A file of the list that is not sent: said in its own row, counted, and the batch goes on.
int skip_file(const char* name, const char* why) {
    proto.send_errors++;
    status_row("Skipped %s: %s", final_component(name), why);
    return 0;
}

}  // namespace

int send_main(const TransferRequest& request) {
    proto_reset_sender();
    const std::vector<const char*> list = send_list(request, take_request(request, true));
    transfer_begin("*UPLOAD");
    try {
        if (send_files(list) == -1) {
            close_input();
            send_cancel();
            proto.exit_code = kFailCode;
        }
    } catch (const TransferAbort&) {
        close_input();
        send_cancel();
        proto.exit_code = kAbortSendCode;
    }
    if (proto.send_errors) proto.exit_code |= 1;
    line_flush();
    if (proto.exit_code) line_purge();
    transfer_end();
    return proto.exit_code;
}

int send_file(const char* name) {
    const long s = readable_size(name);
    if (s < 1) return skip_file(name, s == 0 ? "empty" : "cannot be read");
    proto.in_file = tap_open(name, "rb");
    if (!proto.in_file) return skip_file(name, "cannot be read");
    proto.files_sent++;
    proto.last_read_pos = 0;
    proto.last_read_len = -1;
    proto.reuse_buffer = 0;
    speed_mark();

    const int r = send_header(name);
    if (r == -1) return -1;
    if (r == ZSKIP) {
        close_input();
        return 0;
    }
    if (!proto.zmodem_receiver && wctx(s) == -1) return -1;
    close_input();
    status_summary(s);
    return 0;
}

int send_header(const char* name) {
    status_blank_row();
    status_new_file();
    status_row("Ready to send %s", name);
    status_file(name);
    const long s = name[0] ? readable_size(name) : -1;
    proto.file_size = s;

    if (proto.mode == PROTO_SINGLE) {
        status_size("%ld bytes (%d sectors)", s, static_cast<int>(s >> 7));
        return 0;
    }

    const char* shown = final_component(name);
    report_error("Awaiting pathname NAK for %s", shown[0] ? shown : "<END>");
    if (!proto.zmodem_receiver && await_start() != 0) return -1;

    uint8_t* h = proto.header;
    std::memset(h, 0, sizeof proto.header);
    // Only the final component travels; the receiver puts it into its own directory.
    const char* component = final_component(name);
    const size_t name_len = strnlen(component, 260);
    std::memcpy(h, component, name_len);
    size_t text_len = 0;
    if (name[0] && s > 0) {
        const int n = std::snprintf(reinterpret_cast<char*>(h) + name_len + 1,
                                    sizeof proto.header - name_len - 2, "%ld 0 0 0 %d %ld", s,
                                    proto.files_left, proto.bytes_left_total);
        text_len = n > 0 ? static_cast<size_t>(n) : 0;
    }

    proto.files_left--;
    proto.bytes_left_total -= s;
    if (proto.files_left <= 0 || proto.bytes_left_total < 0) proto.bytes_left_total = 0;

    const bool long_header = h[125] != 0;
    if (long_header) {
        proto.block_len = 1024;
    } else {
        h[127] = static_cast<uint8_t>((s + 127) / 128);
        h[126] = static_cast<uint8_t>((s + 127) / 32768);
    }

    if (!proto.zmodem_receiver) {
        status_size("%ld bytes (%d sectors)", s, static_cast<int>(s / 128));
    } else {
        status_size("%ld bytes", s);
        status_togo(0, "(%s min to go)", estimate_minutes(1, s));
        return send_file_header(h, static_cast<int>(name_len + 1 + text_len + 1));
    }
    // A header that does not fit into 128 bytes goes as a 1024-byte block 0, so that the
    // receiver gets the whole size text rather than a cut one.
    if (send_block(h, 0, long_header ? 1024 : 128) == -1) return -1;
    return 0;
}

namespace {

// Receives a YModem batch, or a ZModem one when the sender answers in ZModem.
int receive_batch(const char* target) {
    status_row("Waiting for data");
    proto.use_crc = 1;
    const int r = zmodem_start();
    if (r == ZCOMPL) return 0;
    if (r == ZFILE) {
        speed_mark();
        return zmodem_files(target);
    }
    if (r != 0) return -1;
    for (;;) {
        if (receive_pathname(proto.header) == -1) return -1;
        if (proto.header[0] == 0) return 0;
        std::snprintf(proto.pathname, sizeof proto.pathname, "%s", target);
        if (process_header(proto.header) == -1) return -1;
        if (receive_file_blocks() == -1) return -1;
    }
}

int receive_single(const char* target) {
    if (std::strlen(target) >= sizeof proto.pathname) return -1;
    std::snprintf(proto.pathname, sizeof proto.pathname, "%s", target);
    proto.binary = 1;
    proto.bytes_left = SIZE_UNKNOWN;
    proto.file_length = 0;
    status_size("unknown");
    status_blank_row();
    status_new_file();
    status_row("Receiving %s", "");
    status_row("Mode %s %s", "BIN", "write");
    status_file(proto.pathname);
    status_row(" ");
    const bool taken = exists(proto.pathname);
    if (taken) {
        const char* a = ask_buttons("FILE EXISTS!", "OVERWRITE", "SKIP", nullptr);
        if (!a || a[0] == 'S') return -1;
    }
    status_row("Ready to receive %s", final_component(proto.pathname));
    // A name that was free is created exclusively: nothing planted since may be written.
    proto.out_file = tap_open(proto.pathname, taken ? "wb" : "wbx");
    if (!proto.out_file) return -1;
    // What the line still holds from before (a prompt's line end) would be taken for the first
    // block's header and cost the ten-second quiet wait; YModem purges before its first request
    // too.
    line_purge();
    return receive_file_blocks();
}

int receive_files(const char* target) {
    speed_mark();
    const int r = proto.mode == PROTO_SINGLE ? receive_single(target) : receive_batch(target);
    if (r == -1) {
        send_cancel();
        close_output();
    }
    return r;
}

}  // namespace

int receive_main(const TransferRequest& request) {
    proto_reset_receiver();
    const char* name = take_request(request, false);
    const char* target = name ? name : "";
    transfer_begin("*DOWNLOAD");
    try {
        if (receive_files(target) == -1) {
            proto.exit_code = kFailCode;
            send_cancel();
        }
    } catch (const TransferAbort&) {
        send_cancel();
        proto.exit_code = kFailCode;
        close_output();  // the partial file stays on disk
    }
    close_output();
    if (proto.exit_code && !proto.zmodem_seen) send_cancel();
    line_flush();
    if (proto.exit_code) line_purge();
    transfer_end();
    return proto.exit_code;
}

namespace {

// The decimal number that opens the information text; 0 when there is none.
long leading_size(const char* text) {
    long size = 0;
    for (const char* p = text; *p >= '0' && *p <= '9'; p++) {
        if (size > SIZE_UNKNOWN) break;  // far beyond any size a text could mean
        size = size * 10 + (*p - '0');
    }
    return size;
}

bool is_control(unsigned char c) {
    return c < 0x20 || c == DEL;
}

void refuse_open() {
    status_row("Can't open output file!");
}

}  // namespace

int process_header(const unsigned char* buffer) {
    transfer_session.resumed = 0;
    const char* mode = "wb";
    proto.binary = 1;
    if (proto.file_conversion == 1)
        proto.binary = 1;
    else if (proto.file_management == 3)
        mode = "ab";

    // The header may come without its NULs; read it within its 1024 bytes only.
    char received[1025];
    std::memcpy(received, buffer, sizeof proto.header);
    received[1024] = '\0';
    const size_t name_len = std::strlen(received);
    const char* info = name_len < 1024 ? received + name_len + 1 : received + 1024;

    // Only the final component is used, so a received file always lands in the target
    // directory; one that names no file, or a path too long to hold, is refused.
    const char* component = final_component(received);
    const size_t prefix_len = std::strlen(proto.pathname);
    if (!component[0] || std::strcmp(component, ".") == 0 || std::strcmp(component, "..") == 0 ||
        prefix_len + std::strlen(component) >= sizeof proto.pathname) {
        refuse_open();
        return -1;
    }
    // Control bytes in a stored name would act on every terminal that lists the directory.
    char* stored = proto.pathname + prefix_len;
    std::memcpy(stored, component, std::strlen(component) + 1);
    for (char* p = stored; *p; p++)
        if (is_control(static_cast<unsigned char>(*p))) *p = '_';

    bool taken = false;
    for (;;) {
        if (proto.pathname[0]) status_file(proto.pathname);
        taken = exists(proto.pathname);
        if (!taken) break;
        if (proto.file_management == 7) return -1;
        status_size("%ld bytes ", 0L);
        const char* a = proto.mode == PROTO_ZMODEM
                            ? ask_buttons("FILE EXISTS!", "OVERWRITE", "RESUME", "NEW_NAME")
                            : ask_buttons("FILE EXISTS!", "OVERWRITE", "NEW_NAME", "SKIP");
        if (!a || a[0] == 'S') return -1;
        if (a[0] == 'R') {
            transfer_session.resumed = 1;
            mode = "ab";
        } else if (a[0] == 'N') {
            ask_text("Enter new Name", proto.pathname, false);
            continue;
        }
        break;
    }

    const long size = leading_size(info);
    if (size == 0) {
        proto.file_length = 0;
        proto.bytes_left = SIZE_UNKNOWN;
        status_size("unknown");
    } else {
        proto.file_length = proto.bytes_left = size;
        status_size("%ld bytes ", size);
        if (proto.mode == PROTO_ZMODEM) status_togo(0, "(%s min to go)", estimate_minutes(1, size));
    }

    status_blank_row();
    status_new_file();
    status_row("Receiving %s", final_component(proto.pathname));
    status_row("Mode %s %s", proto.binary ? "BIN" : "ASCII", mode[0] == 'w' ? "write" : "append");

    // A name that was free is created exclusively: nothing planted since may be written.
    proto.out_file = tap_open(proto.pathname, taken ? mode : mode[0] == 'w' ? "wbx" : "abx");
    if (!proto.out_file) {
        refuse_open();
        return -1;
    }
    if (transfer_session.resumed) {
        tap_seek(proto.out_file, 0, SEEK_END);
        proto.byte_count = tap_tell(proto.out_file);
    }
    return 0;
}

void proto_reset() {
    std::memset(&proto, 0, sizeof proto);
}
