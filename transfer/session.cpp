// The transfer frame: the session record, the entry points of the commands, key macros,
// scripts and the ZModem autostart with their line settings and file selection, and the
// begin and end of every transfer around the main routines.
#include "transfer/session.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/prompts.h"
#include "platform/shutdown.h"
#include "platform/ui.h"
#include "resources/control_chars.h"
#include "resources/dialog1.h"
#include "resources/strings.h"
#include "screen/output.h"
#include "serial/port.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "transfer/proto.h"
#include "transfer/request.h"
#include "transfer/zmodem.h"

TransferSession transfer_session;
int transfer_active = 0;
int receive_errors = 0;

namespace {

TransferSession& s = transfer_session;

// Stand-ins for the protocol routines (tests).
struct TransferMains {
    TransferMain send = nullptr;  // nullptr: the routines of the protocol table
    TransferMain receive = nullptr;
};
TransferMains g_mains{};

// ---- Helpers of the entry points ----------------------------------------------------------

// A string of the table with its one "%s" replaced by the protocol's name.
std::string select_title(int id, const TransferProtocol* p) {
    std::string t = load_string(id);
    const size_t at = t.find("%s");
    if (at != std::string::npos) t.replace(at, 2, p ? p->select_name : "");
    return t;
}

void set_priority(bool critical) {
    if (critical) {
        errno = 0;
        const int was = getpriority(PRIO_PROCESS, 0);
        s.saved_priority = errno ? 0 : was;
        setpriority(PRIO_PROCESS, 0, -15);  // best effort: needs the privilege
    } else {
        setpriority(PRIO_PROCESS, 0, s.saved_priority);
    }
}

// Runs a main routine; an abort that escaped it still closes the status dialog.
int run_main(TransferMain main, const TransferRequest& request) {
    try {
        return main(request);
    } catch (const TransferAbort&) {
        if (s.dialog) transfer_end();
        return 128;
    }
}

}  // namespace

// ---- Transfer frame -----------------------------------------------------------------------

void transfer_begin(const char* title) {
    // The protocols count in signed rates; no line runs beyond their range.
    s.line_speed = settings.baud > INT32_MAX ? INT32_MAX : static_cast<int>(settings.baud);
    // Bytes per write: 256, or what the line carries in 40 ms when that is more, so that a
    // fast line costs few system calls while no write holds the window system up for longer
    // than 256 bytes take on a slow line.
    const long in_40ms = static_cast<long>(s.line_speed) / 10 * 40 / 1000;
    const long most = static_cast<long>(sizeof s.out_buf[0]);
    s.out_limit = static_cast<int>(in_40ms < 256 ? 256 : in_40ms > most ? most : in_40ms);
    s.out_line_limit = s.out_limit;
    s.out_bytes = 0;
    s.out_since_ms = 0;
    s.in_bytes = 0;
    s.in_since_ms = 0;
    s.in_fast = 0;
    if (title && title[0] == '*') {
        s.protocol_letter = proto.mode == PROTO_ZMODEM   ? 'Z'
                            : proto.mode == PROTO_YMODEM ? 'Y'
                                                         : 'X';
        std::snprintf(s.title, sizeof s.title, "%s %cModem", title + 1, s.protocol_letter);
        s.is_protocol_transfer = 1;
    } else {
        std::snprintf(s.title, sizeof s.title, "%s", title && title[0] ? title + 1 : "");
        s.is_protocol_transfer = 0;
    }
    term_puts("\r\n\n", 3);
    term_puts(s.title, -1);
    term_puts("\r\n\n", 3);
    status_dialog_open();
    s.start_time = get_time_stamp();
    s.list_row = 0;
    s.state = 1;
    s.closing = 0;
    if (settings.time_critical) set_priority(true);
}

void transfer_end() {
    try {
        line_flush();
    } catch (const TransferAbort&) {
        // Cancel during the last flush: the transfer is over anyway.
    }
    status_dialog_finish();
    const UiService& u = ui();
    if (settings.time_critical) set_priority(false);
    if (u.set_frame_title) u.set_frame_title(nullptr);
    term_puts("\n\r", 2);
}

// ---- Entry points -------------------------------------------------------------------------

namespace {

void download(const TransferRequest& in) {
    const TransferProtocol* p = in.protocol;
    TransferRequest r = in;
    if (p && p->mode != PROTO_SINGLE) {
        r.path = r.download_dir + "/";  // a batch names its own files
    } else if (r.ask) {
        const char* chosen =
            select_file(select_title(kStrSelectDownloadFmt, p).c_str(), r.download_dir.c_str());
        if (!chosen) return;
        r.path = chosen;
    }
    if (r.set_line) {
        serial_set_framing(&r.line);
        port_apply();
    }
    if (!p) {
        error_box("Internal error, protocol not found");
    } else {
        if (run_main(g_mains.receive ? g_mains.receive : p->receive, r) != 0) serial_putc(CR);
    }
    if (r.set_line) {
        serial_set_framing(nullptr);
        port_apply();
    }
}

void upload(const TransferRequest& in) {
    const TransferProtocol* p = in.protocol;
    if (!p) {
        error_box("Internal error, protocol not found");
        return;
    }
    TransferRequest r = in;
    const bool batch = p->mode != PROTO_SINGLE;
    if (!p->batch && r.files.size() > 1) {
        info_box(transfer_one_file_text(p).c_str());
        return;
    }
    if (r.ask) {
        const std::string title = select_title(kStrSelectUploadFmt, p);
        // A batch protocol carries every file chosen at once in one transfer.
        if (p->batch) {
            r.files = select_files(title.c_str(), r.upload_dir.c_str());
        } else if (const char* chosen = select_file(title.c_str(), r.upload_dir.c_str())) {
            r.files = {chosen};
        }
        if (r.files.empty()) {
            if (batch) line_purge();
            return;
        }
        r.path = r.files[0];
    }
    // Batch senders take no typed wildcard: such a name reaches the sender as no file at all.
    // Names from the file dialog or a drop name real files, whatever characters they hold.
    if (batch && r.files.empty() && r.path.find_first_of("*?") != std::string::npos) r.path.clear();
    run_main(g_mains.send ? g_mains.send : p->send, r);
}

}  // namespace

void transfer_run(const TransferRequest& request) {
    if (shutdown_requested()) return;  // nothing new starts while the program ends
    transfer_active = 1;
    if (request.direction == kTransferSend)
        upload(request);
    else
        download(request);
    transfer_active = 0;
}

void transfer_download(const char* path) {
    TransferRequest r;
    transfer_request_fill(&r, kTransferReceive, path);
    transfer_run(r);
}

void transfer_upload(const char* path) {
    TransferRequest r;
    transfer_request_fill(&r, kTransferSend, path);
    transfer_run(r);
}

void transfer_autostart(int id) {
    if (!settings.auto_transfer) return;
    TransferRequest r;
    if (id == kCmdAutoDownload) {
        transfer_request_fill(&r, kTransferReceive, settings.download_dir);
    } else {
        transfer_request_fill(&r, kTransferSend, nullptr);
        const uint8_t start[] = {'*', '*', ZDLE, 'B', '0', '1'};
        serial_unget(start, sizeof start);
    }
    r.protocol = transfer_protocol(kProtocolZmodem);
    transfer_run(r);
}

std::string transfer_one_file_text(const TransferProtocol* p) {
    std::string several;
    for (int id = 1; const TransferProtocol* q = transfer_protocol(id); id++)
        if (q->batch) several += std::string(several.empty() ? "" : " or ") + q->name;
    return std::string(p->name) + " sends one file at a time: send the files one by one" +
           (several.empty() ? "" : ", or choose " + several + " to send them together") + ".";
}

void transfer_offer_upload(const std::vector<std::string>& files) {
    if (files.empty() || shutdown_requested()) return;
    // A drop that arrives while a transfer pumps the window system must not hold it up.
    if (transfer_active) {
        beep_busy(1);
        info_line_failure("A transfer is running: the dropped files were not sent");
        return;
    }
    if (!serial_is_open()) {
        error_box("No line is open: the dropped files cannot be sent.");
        return;
    }
    const TransferProtocol* p = transfer_protocol(settings.protocol);
    if (!p) {
        error_box("Internal error, protocol not found");
        return;
    }
    if (!p->batch && files.size() > 1) {
        info_box(transfer_one_file_text(p).c_str());
        return;
    }
    const std::string& one = files[0];
    const std::string question =
        files.size() == 1
            ? "Upload " + one.substr(one.find_last_of('/') + 1) + " with " + p->name + "?"
            : "Upload these " + std::to_string(files.size()) + " files with " + p->name + "?";
    if (!ask_yes_no(question.c_str()) || transfer_active) return;
    TransferRequest r;
    transfer_request_fill(&r, kTransferSend, files[0].c_str());
    r.files = files;
    transfer_run(r);
}

void transfer_set_main_routines(TransferMain send, TransferMain receive) {
    g_mains.send = send;
    g_mains.receive = receive;
}

void transfer_reset() {
    if (s.dialog && ui().dialog_close) ui().dialog_close(s.dialog);
    std::memset(&s, 0, sizeof s);
    s.line_mode = 1;
    s.percent = -1;
    s.shown_percent = -1;
    s.bar_percent = -1;
    receive_errors = 0;
    transfer_active = 0;
    g_mains = TransferMains{};
    transfer_status_reset();
}
