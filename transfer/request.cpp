// The request record of a transfer, its reset and its filling from the settings, and the one
// table of protocols.
#include "transfer/request.h"

#include <cctype>

#include "settings/settings.h"
#include "transfer/mainloop.h"
#include "transfer/proto.h"

namespace {

// XModem, YModem and ZModem share the main routines, which take their mode from the row.
constexpr TransferProtocol kProtocols[] = {
    {kProtocolXmodem, 'x', "XModem", "XMODEM ", PROTO_SINGLE, false, send_main, receive_main},
    {kProtocolYmodem, 'y', "YModem", "YMODEM ", PROTO_YMODEM, true, send_main, receive_main},
    {kProtocolZmodem, 'z', "ZModem", "ZMODEM ", PROTO_ZMODEM, true, send_main, receive_main},
};

}  // namespace

// Returned rows live in a static table, so the pointer stays valid for the whole run.
// transfer_one_file_text walks ids from 1 until nullptr, so ids must stay contiguous from 1.
const TransferProtocol* transfer_protocol(int id) {
    for (const TransferProtocol& p : kProtocols)
        if (p.id == id) return &p;
    return nullptr;
}

const TransferProtocol* transfer_protocol_by_key(char key) {
    // tolower is undefined for negative values other than EOF, hence the cast to unsigned char
    // first.
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(key)));
    for (const TransferProtocol& p : kProtocols)
        if (p.key == lower) return &p;
    return nullptr;
}

const char* transfer_protocol_name(int id) {
    const TransferProtocol* p = transfer_protocol(id);
    return p ? p->name : "#ERROR";
}

void transfer_request_reset(TransferRequest* r) {
    *r = TransferRequest{};
    r->direction = kTransferReceive;
    r->ask = true;
}

void transfer_request_fill(TransferRequest* r, int direction, const char* path) {
    // Callers pass an uninitialised record; the reset gives defined values to fields not set
    // below, such as set_line on an upload.
    transfer_request_reset(r);
    r->direction = direction;
    // May be nullptr; upload and download then show an error box instead of running.
    r->protocol = transfer_protocol(settings.protocol);
    r->crc = settings.xmodem_crc ? 1 : 0;
    r->block_1k = settings.xmodem_block == 1024 ? 1 : 0;
    r->chop = settings.chop_receive ? 1 : 0;
    r->always_discard = settings.always_discard ? 1 : 0;
    // Only nullptr asks: an empty string counts as a given path.
    r->ask = path == nullptr;
    if (path) r->path = path;
    r->download_dir = settings.download_dir;
    r->upload_dir = settings.upload_dir;
    if (direction == kTransferReceive) {
        r->set_line = true;
        r->line = LineFraming{settings.data_bits, settings.parity, 0};
        // 7 data bits with parity become 8 without; 8 data bits keep their parity.
        if (r->line.data_bits != 8) r->line = LineFraming{8, 0, 0};
    }
}
