// The serial port driver over the loopback test device and over real pseudo-terminals: reads,
// push-back, translated output, line programming, carrier, report, and the exclusive open.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/device.h"
#include "platform/device_termios.h"
#include "platform/lockfile.h"
#include "platform/prompts.h"
#include "platform/ui_script.h"
#include "screen/capture.h"
#include "screen/output.h"
#include "screen/screen.h"
#include "serial/port.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "tests/support/child.h"
#include "tests/support/core_reset.h"
#include "tests/support/loopback.h"
#include "tests/support/loopdev.h"
#include "tests/support/pty.h"
#include "tests/support/random_bytes.h"
#include "tests/support/tempdir.h"

namespace {

// The last line of every box of a refused open.
const std::string kListLine =
    "\nqnt --list shows the serial devices there are and the network forms";

// Copies the defaults built by set_defaults into the live settings, then clears settings_dirty, so
// a test that checks the flag sees only what the code under test did to it.
void fresh_settings() {
    const char* argv[] = {"qnt", ""};
    set_defaults(2, argv);
    settings = default_settings;
    settings_dirty = 0;
}

// Only stores the name that port_open reads later, so it must come before the open. It neither
// checks the name nor touches a device.
void use_device(const std::string& name) {
    SETTINGS_SET_TEXT(device_name, name.c_str());
}

// Collects n bytes through serial_getc, waiting as long as a loaded machine may need.
std::string serial_read(size_t n, int timeout_ms = 10000) {
    std::string got;
    // waited adds up idle time, not elapsed time: it grows by 100 for each wait that brought
    // nothing, so the default gives up after 100 empty waits. The result is then short, and the
    // caller's comparison shows it.
    for (int waited = 0; got.size() < n && waited < timeout_ms;) {
        const int c = serial_getc();
        // 256 lies outside the byte range, so 0x00 and 0xFF stay ordinary data and "nothing there"
        // can't be mistaken for a byte.
        if (c != 256) {
            got += static_cast<char>(c);
            continue;
        }
        if (!serial_wait_readable(100)) waited += 100;
    }
    return got;
}

// Returns the frequencies of the recorded tones in the order they sounded. Tones pile up until the
// script is reset, so an expected list covers everything since then.
std::vector<int> tones() {
    std::vector<int> hz;
    for (const auto& e : ui_script_events())
        if (e.kind == "tone") hz.push_back(e.id);
    return hz;
}

// Starts each test with a reset core, default settings, the loopback backend and a lock directory
// of its own. The port is still closed after SetUp; tests that need it open do that themselves or
// use a derived fixture.
class SerialTest : public ::testing::Test {
   protected:
    void SetUp() override {
        core_reset();
        fresh_settings();
        loopdev_install();
        lockfile_set_dir(locks_.path().c_str());
    }
    void TearDown() override { core_reset(); }
    // As a member it is destroyed after TearDown has run, so the lock directory still exists while
    // core_reset does its work.
    TempDir locks_{false};
};

// The driver on the loopback device, opened and programmed from the defaults.
class LoopPort : public SerialTest {
   protected:
    // The base SetUp has to run first, because it installs the backend that serves the "loop:"
    // name. The far end is fetched after the open, and a failed assertion here keeps the test body
    // from running.
    void SetUp() override {
        SerialTest::SetUp();
        use_device("loop:a");
        ASSERT_EQ(port_open(), 0);
        remote = loopdev_remote_fd();
        ASSERT_GE(remote, 0);
    }
    // The far end of the line: bytes written here arrive at serial_getc, and bytes the driver
    // sends are read from here.
    int remote = -1;
};

// ---- Reading ----

TEST_F(LoopPort, NothingWaitingReturns256WithoutReading) {
    // An empty queue must be recognised without a read call, so five polls leave the read counter
    // at 0.
    for (int i = 0; i < 5; i++) EXPECT_EQ(serial_getc(), 256);
    EXPECT_EQ(loopdev_record().reads, 0);
    EXPECT_FALSE(serial_data_ready());
}

// A refill takes what the device reports as waiting, up to the 4 KiB of the read buffer.
TEST_F(LoopPort, ReadsTakeWhatWaitsUpToTheBuffer) {
    std::string sent;
    // Stepping by 7 runs through all 256 byte values before repeating, since 7 and 256 share no
    // factor. The data therefore includes NUL and 0xFF, and a lost or swapped piece upsets the
    // pattern.
    for (int i = 0; i < 10000; i++) sent += static_cast<char>(i * 7);
    // The writer needs its own thread: 10000 bytes may not fit the line's queue, and a write that
    // waits for room would never end if the same thread had to do the reading.
    std::thread writer([&] { pty_write_all(remote, sent); });
    EXPECT_EQ(serial_read(sent.size()), sent);
    writer.join();
    EXPECT_LE(loopdev_record().largest_read, 4096);
    // Two full buffers hold 8192 bytes, so 10000 bytes take at least three reads.
    EXPECT_GE(loopdev_record().reads, 3);
    EXPECT_EQ(serial_getc(), 256);
}

TEST_F(LoopPort, PushedBackBytesComeFirstThenLineData) {
    ASSERT_TRUE(pty_write_all(remote, "line"));
    // All four line bytes should be queued before the push-back, because afterwards the count
    // shows the pushed-back bytes and no longer tells whether the line data has arrived.
    for (int i = 0; i < 100 && serial_rx_count() < 4; i++) serial_wait_readable(100);
    const uint8_t start[] = {'*', '*', 0x18, 'B', '0', '1'};
    serial_unget(start, 6);
    EXPECT_EQ(serial_rx_count(), 6) << "the push-back count stands for the queue";
    EXPECT_TRUE(serial_data_ready());
    // The literal is split after \x18 because a hex escape swallows all hex digits that follow,
    // and B, 0 and 1 are such digits. Six pushed-back bytes and four from the line make the ten
    // read here.
    EXPECT_EQ(serial_read(10), std::string("**\x18"
                                           "B01line"));

    // A second push-back replaces the first; more than 32 bytes keep only the first 32.
    serial_unget(start, 6);
    serial_unget(reinterpret_cast<const uint8_t*>("xy"), 2);
    EXPECT_EQ(serial_read(2), "xy");
    EXPECT_EQ(serial_getc(), 256);
    std::string many(40, 'q');
    // A distinct first byte shows which end is cut: the count of 32 alone would also fit a driver
    // that kept the last 32.
    many[0] = 'A';
    serial_unget(reinterpret_cast<const uint8_t*>(many.data()), 40);
    EXPECT_EQ(serial_rx_count(), 32);
    EXPECT_EQ(serial_getc(), 'A');
}

// The span of what has arrived: pushed-back bytes one at a time, then the read buffer as it
// stands, taken in any pieces, in the order serial_getc gives; nothing waiting shows nothing.
TEST_F(LoopPort, PeekShowsWhatGetcWouldGiveAndConsumeTakesIt) {
    const uint8_t* span = nullptr;
    EXPECT_EQ(serial_peek(&span), 0);
    ASSERT_TRUE(pty_write_all(remote, "abcdef"));
    for (int i = 0; i < 100 && serial_rx_count() < 6; i++) serial_wait_readable(100);
    serial_unget(reinterpret_cast<const uint8_t*>("xy"), 2);
    std::string got;
    for (int n; (n = serial_peek(&span)) > 0;) {
        const int take = n > 1 ? n - 1 : 1;  // leave one behind for the next look
        got.append(reinterpret_cast<const char*>(span), take);
        serial_consume(take);
    }
    EXPECT_EQ(got, "xyabcdef");
    EXPECT_EQ(serial_getc(), 256);
    EXPECT_EQ(loopdev_record().reads, 1) << "one refill for the whole buffer";

    ASSERT_TRUE(pty_write_all(remote, "gh"));
    for (int i = 0; i < 100 && serial_rx_count() < 2; i++) serial_wait_readable(100);
    ASSERT_EQ(serial_peek(&span), 2);
    serial_consume(1);
    EXPECT_EQ(serial_getc(), 'h') << "getc goes on where consume stopped";
}

// A failing read returns 256 like an empty queue and loses nothing: once the fault is lifted, the
// same byte is delivered.
TEST_F(LoopPort, ReadFailureCountsAsEmptyQueue) {
    ASSERT_TRUE(pty_write_all(remote, "x"));
    // The byte must be waiting before the fault is set. With an empty queue serial_getc would
    // return 256 without trying to read, and the test would prove nothing.
    for (int i = 0; i < 100 && serial_rx_count() < 1; i++) serial_wait_readable(100);
    loopdev_fail({"read"});
    EXPECT_EQ(serial_getc(), 256);
    loopdev_fail({});
    EXPECT_EQ(serial_getc(), 'x');
}

// The result is 0 when the time runs out and 1 when data is there. The 10000 is only an upper
// limit, as the wait ends with the first byte.
TEST_F(LoopPort, WaitReadableEndsWhenDataArrives) {
    EXPECT_EQ(serial_wait_readable(50), 0);
    ASSERT_TRUE(pty_write_all(remote, "z"));
    EXPECT_EQ(serial_wait_readable(10000), 1);
    EXPECT_EQ(serial_getc(), 'z');
}

// ---- Writing ----

TEST_F(LoopPort, OutputGoesThroughTheSendTable) {
    // The table is indexed by the byte to send and holds the byte that goes out in its place, so
    // this entry turns each 'a' into 'b' and leaves the others as they were.
    settings.tx_table['a'] = 'b';
    EXPECT_EQ(io_serputs("a", 1), 0);
    EXPECT_EQ(pty_read(remote, 1), "b");

    raw_mode = 1;  // a transfer sends its bytes as they are
    io_serputs("a", 1);
    EXPECT_EQ(pty_read(remote, 1), "a");
    raw_mode = 0;

    io_serputs("cab", -1);  // counted up to the NUL
    serial_putc('a');
    // "cab" goes out as "cbb", and serial_putc adds another translated 'a', which shows that
    // single characters pass through the table too.
    EXPECT_EQ(pty_read(remote, 4), "cbbb");
    // Nothing may be left on the line; a counted length that included the terminating NUL would
    // show up here as an extra byte.
    EXPECT_EQ(pty_drain(remote, 100), "");
}

// The device accepts a few kilobytes at a time: a long output must still arrive whole, not
// cut where the output queue was full.
TEST_F(LoopPort, LongOutputIsReportedAndSentWhole) {
    std::string big(70000, '\0');
    // The pattern repeats every 23 bytes, which fits no power-of-two block: a lost block of 4096
    // shifts it by 2, so a gap or swap shows in the content.
    for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>('A' + i % 23);
    std::string got;
    // The reader has to run alongside the output. io_serputs waits for room in the queue, and with
    // nobody draining the far end it would make no progress.
    std::thread reader([&] { got = pty_read(remote, big.size(), 60000); });
    EXPECT_EQ(io_serputs(big.data(), static_cast<int>(big.size())), 0);
    reader.join();
    EXPECT_EQ(got.size(), big.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing both 70000-byte strings.
    EXPECT_TRUE(got == big);
    // The excessive length is reported but not refused: one message with a display time of 5000 ms
    // and one 550 Hz tone, while the return value stays 0 and all bytes are sent.
    EXPECT_EQ(ui_script_texts("info"),
              std::vector<std::string>{"Internal error: io_serputs too long"});
    EXPECT_EQ(ui_script_events().front().ms, 5000);
    EXPECT_EQ(tones(), std::vector<int>{550});
}

// Nobody reads the master side, so the terminal takes part of the 1 MiB and then stalls. After 50
// ms without progress the call still returns 0, so a caller learns of a short write only from the
// written count.
TEST(DeviceWrite, GivesUpAfterTheTimeOutWithoutProgress) {
    Pty line;
    ASSERT_TRUE(line.open());
    std::string big(1 << 20, 'x');
    int written = -1;
    EXPECT_EQ(device_fd_write(line.slave, big.data(), static_cast<int>(big.size()), &written, 50),
              0);
    EXPECT_GT(written, 0);
    EXPECT_LT(written, static_cast<int>(big.size()));
}

// ---- Line programming ----

TEST_F(LoopPort, ApplySendsBlockRateAndFramingInOrder) {
    loopdev_install();  // forget what the open did
    settings.baud = 57600;
    settings.data_bits = 7;
    settings.parity = 2;
    settings.stop_bits = 2;
    port_apply();
    const LoopRecord& r = loopdev_record();
    EXPECT_EQ(r.calls, (std::vector<std::string>{"dcb", "rate", "line"}));
    const DeviceControlBlock& dcb = r.dcbs.at(0);
    EXPECT_EQ(dcb.write_timeout, 250);
    EXPECT_EQ(dcb.read_timeout, 250);
    // 0x01 is the value with all handshakes off; HandshakeFlags shows which bits each setting adds
    // to it.
    EXPECT_EQ(dcb.handshake, 0x01);
    EXPECT_EQ(dcb.flow_replace, 0x00);
    EXPECT_EQ(dcb.timeout_flags, 0x02);
    EXPECT_EQ(dcb.error_char, 0);
    EXPECT_EQ(dcb.break_char, 0);
    // The XON and XOFF characters are filled in even though flow_replace is 0 here and leaves the
    // automatic flow control off.
    EXPECT_EQ(dcb.xon_char, 0x11);
    EXPECT_EQ(dcb.xoff_char, 0x13);
    EXPECT_EQ(r.rates.at(0), 57600u);
    EXPECT_EQ(r.lines.at(0).data_bits, 7);
    EXPECT_EQ(r.lines.at(0).parity, 2);
    EXPECT_EQ(r.lines.at(0).stop_bits, 2) << "two stop bits reach the driver as 2";
    EXPECT_TRUE(tones().empty());
}

// The three requests are independent: a failure beeps once at 1000 Hz and the next request still
// goes out. With two of three failing, all three are recorded and two tones sound, but no message
// box opens.
TEST_F(LoopPort, EveryFailingRequestBeepsAndTheRestAreSent) {
    loopdev_install();
    loopdev_fail({"dcb", "line"});
    port_apply();
    EXPECT_EQ(loopdev_record().calls, (std::vector<std::string>{"dcb", "rate", "line"}));
    EXPECT_EQ(tones(), (std::vector<int>{1000, 1000}));
    EXPECT_TRUE(ui_script_texts("box").empty());
}

TEST_F(LoopPort, HandshakeFlags) {
    // Each setting adds its own bits to the base 0x01: RTS/CTS adds 0x08 to handshake and 0x80 to
    // flow, DSR adds 0x50 to handshake, XON/XOFF adds 0x03 to flow. All together give 0x01 + 0x08
    // + 0x50 = 0x59 and 0x80 + 0x03 = 0x83.
    struct Case {
        int rts_cts, dsr, xon;
        uint8_t modem_input;
        uint8_t handshake, flow;
        const char* why;
    } cases[] = {
        {1, 0, 0, kModemCts, 0x09, 0x80, "CTS present: CTS output and RTS input handshake"},
        {0, 1, 0, 0, 0x51, 0x00, "DSR output handshake and input sensitivity"},
        {0, 0, 1, 0, 0x01, 0x03, "automatic XON/XOFF both ways"},
        {1, 1, 1, kModemCts | kModemDcd, 0x59, 0x83, "all of them"},
    };
    for (const auto& c : cases) {
        // Reinstalling empties the record while the port stays open, so dcbs.at(0) below belongs
        // to this case and not to an earlier one.
        loopdev_install();
        // The modem input has to be in place before port_apply, which looks for CTS when RTS/CTS
        // is on and would otherwise switch the setting off.
        loopdev_set_modem_input(c.modem_input);
        settings.rts_cts = c.rts_cts;
        settings.dsr_handshake = c.dsr;
        settings.xon_xoff = c.xon;
        port_apply();
        const DeviceControlBlock& dcb = loopdev_record().dcbs.at(0);
        EXPECT_EQ(dcb.handshake, c.handshake) << c.why;
        EXPECT_EQ(dcb.flow_replace, c.flow) << c.why;
        EXPECT_EQ(settings.rts_cts, c.rts_cts) << c.why;
    }
    EXPECT_TRUE(ui_script_texts("box").empty());
}

// The first apply finds no CTS, shows the box and clears the setting, so the second has nothing
// left to complain about and the box appears once.
TEST_F(LoopPort, RtsCtsWithoutCtsIsSwitchedOffOnce) {
    loopdev_install();
    settings.rts_cts = 1;
    port_apply();
    port_apply();
    EXPECT_EQ(ui_script_texts("box"),
              std::vector<std::string>{"No CTS from modem, RTS/CTS disabled!"});
    EXPECT_EQ(settings.rts_cts, 0);
    EXPECT_EQ(settings_dirty, 0) << "switching it off marks nothing as changed";
    // Both recorded blocks lack the RTS/CTS bits, so the CTS check comes before the block is
    // built: not even the first request asks for a handshake the modem can't answer.
    for (const auto& dcb : loopdev_record().dcbs) {
        EXPECT_EQ(dcb.handshake, 0x01);
        EXPECT_EQ(dcb.flow_replace, 0x00);
    }
}

TEST_F(LoopPort, ParameterTexts) {
    struct Case {
        const char* text;
        uint32_t baud;
        int data_bits, parity, stop_bits;
        bool applied;
        const char* why;
    } cases[] = {
        {"19200", 19200, 8, 5, 1, true, "speed only"},
        {"2400,8N1", 2400, 8, 0, 1, true, "comma form"},
        {"2400-8n1", 2400, 8, 0, 1, true, "dash form, lower case"},
        {"2400, 7E2", 2400, 7, 2, 2, true, "blank after the comma"},
        {"1200,\t8O1", 1200, 8, 1, 1, true, "tab after the comma, odd"},
        {"300,7M2", 300, 7, 3, 2, true, "mark"},
        {"300,8s", 300, 8, 4, 1, true, "space, no stop bits given"},
        {"2400,8X1", 2400, 8, 5, 1, true, "unknown parity: speed and data bits only"},
        {"2400,9N2", 2400, 8, 5, 1, true, "unknown data bits stop the parse"},
        {"abc", 9600, 8, 5, 1, true, "no number: the speed stays, settings re-applied"},
        {"0,7N1", 9600, 7, 0, 1, true, "zero is no speed"},
        {"3000000,8E1", 3000000, 8, 2, 1, true, "a rate above the standard table"},
        {"4294967295", 4294967295u, 8, 5, 1, true, "the largest 32-bit rate"},
        {"99999999999,7E1", 9600, 7, 2, 1, true, "a speed beyond 32 bits is not cut down"},
        {"", 9600, 8, 5, 1, false, "empty: nothing at all"},
    };
    for (const auto& c : cases) {
        loopdev_install();
        settings.baud = 9600;
        settings.data_bits = 8;
        settings.parity = 5;  // marks "left alone"
        settings.stop_bits = 1;
        settings_dirty = 0;
        port_set_params(c.text);
        EXPECT_EQ(settings.baud, c.baud) << c.why;
        EXPECT_EQ(settings.data_bits, c.data_bits) << c.why;
        EXPECT_EQ(settings.parity, c.parity) << c.why;
        EXPECT_EQ(settings.stop_bits, c.stop_bits) << c.why;
        EXPECT_EQ(settings_dirty, c.applied ? 1 : 0) << c.why;
        const LoopRecord& r = loopdev_record();
        ASSERT_EQ(r.rates.size(), c.applied ? 1u : 0u) << c.why;
        if (!c.applied) continue;
        EXPECT_EQ(r.rates[0], c.baud) << c.why;
        EXPECT_EQ(r.lines[0].data_bits, c.data_bits) << c.why;
        EXPECT_EQ(r.lines[0].parity, c.parity) << c.why;
        EXPECT_EQ(r.lines[0].stop_bits, c.stop_bits == 2 ? 2 : 0) << c.why;
    }
    port_set_params(nullptr);  // missing text: nothing either
}

// ---- Modem lines ----

TEST_F(SerialTest, CarrierFollowsDcdOnlyWhenValid) {
    settings.valid_cd = 0;
    EXPECT_TRUE(serial_carrier()) << "without carrier checking even a closed port has carrier";
    settings.valid_cd = 1;
    EXPECT_FALSE(serial_carrier());

    loopdev_set_modem_input(kModemDcd | kModemCts);
    use_device("loop:b");
    ASSERT_EQ(port_open(), 0);
    EXPECT_EQ(carrier_present, 1) << "refreshed on open";
    EXPECT_EQ(serial_modem_input(), kModemDcd | kModemCts);

    loopdev_set_modem_input(kModemCts);
    EXPECT_FALSE(serial_carrier());
    EXPECT_EQ(carrier_present, 1) << "only a refresh changes the flag";
    serial_rx_count();
    EXPECT_EQ(carrier_present, 0) << "refreshed by the receive count";
    loopdev_set_modem_input(kModemDcd);
    // port_apply returns the carrier state it has just refreshed, so a caller can use the result
    // without asking again.
    EXPECT_EQ(port_apply(), 1);
    EXPECT_EQ(carrier_present, 1);

    // With checking off, port_apply reports a carrier although DCD is down. Closing the port still
    // clears the flag below.
    settings.valid_cd = 0;
    loopdev_set_modem_input(0);
    EXPECT_EQ(port_apply(), 1);

    serial_close();
    EXPECT_EQ(carrier_present, 0);
    EXPECT_EQ(serial_modem_input(), 0);
}

// Reading the line never asks for the modem lines (a pseudo-terminal fails that query on every
// refill); the receive count, which the tick calls every 50 ms, is what refreshes the carrier.
TEST_F(LoopPort, ReadingLeavesTheCarrierToTheReceiveCount) {
    settings.valid_cd = 1;
    loopdev_set_modem_input(kModemDcd);
    ASSERT_EQ(port_apply(), 1);
    loopdev_set_modem_input(0);  // the far side hangs up
    // 5000 bytes exceed the 4096-byte read buffer, so it is refilled at least once more after DCD
    // has dropped; a refill that asked for the modem lines would clear carrier_present.
    ASSERT_TRUE(pty_write_all(remote, std::string(5000, 'd')));
    EXPECT_EQ(serial_read(5000).size(), 5000u);
    EXPECT_FALSE(serial_data_ready());
    EXPECT_EQ(serial_waiting(), 0);
    EXPECT_EQ(carrier_present, 1) << "the reads asked for the modem lines";
    EXPECT_EQ(serial_rx_count(), 0);
    EXPECT_EQ(carrier_present, 0) << "the receive count sees the hang-up";
    loopdev_set_modem_input(kModemDcd);
    serial_rx_count();
    EXPECT_EQ(carrier_present, 1) << "and the carrier that comes back";
}

TEST_F(LoopPort, BreakAndDtr) {
    loopdev_install();
    // The break lasts this many milliseconds between the on and off calls. The order of the calls
    // is checked, not the duration.
    settings.break_ms = 20;
    serial_break();
    EXPECT_EQ(loopdev_record().calls, (std::vector<std::string>{"break_on", "break_off"}));

    EXPECT_EQ(serial_dtr(0), 0);
    EXPECT_EQ(serial_dtr(1), 0);
    using Masks = std::vector<std::pair<uint8_t, uint8_t>>;
    // Each pair holds the bits to set and the mask of bits to keep. {0x00, 0xFE} clears bit 0,
    // which is DTR, and {0x01, 0xFF} sets it; RTS and the rest stay as they are in both cases.
    EXPECT_EQ(loopdev_record().modem_masks, (Masks{{0x00, 0xFE}, {0x01, 0xFF}}));
    loopdev_fail({"modem_control"});
    EXPECT_NE(serial_dtr(0), 0) << "the control call's return code";
}

// ---- Report ----

std::string g_report;
// The observer is a plain function without context, so the text is gathered in g_report, which a
// test has to clear before each report. The length comes with the text, so no terminating NUL is
// relied on.
void catch_output(const char* text, int n) {
    g_report.append(text, static_cast<size_t>(n));
}

TEST_F(LoopPort, ReportShowsTheDriverValues) {
    settings.emulation = 3;  // straight through, so the observer sees the exact text
    g_report.clear();
    output_set_capture_observer(catch_output);
    loopdev_set_status(0x21, 0x01, 0x0105);
    loopdev_set_modem_input(kModemCts | kModemDsr | kModemDcd);
    port_apply();  // raises DTR
    port_report();
    EXPECT_EQ(g_report,
              "\r\nSERIAL REPORT (DosDevIoctl ASYNC Functions 64h,65h,66h,67h,72h)\r\n"
              " COMSTATUS:   21\r\n"
              " XMITSTATUS:  01\r\n"
              " MODEMOUTPUT: 01\r\n"
              " MODEMINPUT:  B0\r\n"
              " COMEVENTS:   0105\r\n"
              " BITRATE:     9600\r\n");

    // A failing query shows the value of the one before it.
    g_report.clear();
    loopdev_fail({"xmit_status", "modem_input", "com_event"});
    port_report();
    EXPECT_NE(g_report.find(" XMITSTATUS:  21\r\n"), std::string::npos) << g_report;
    EXPECT_NE(g_report.find(" MODEMINPUT:  01\r\n"), std::string::npos) << g_report;
    EXPECT_NE(g_report.find(" COMEVENTS:   0000\r\n"), std::string::npos) << g_report;

    g_report.clear();
    serial_close();
    port_report();
    EXPECT_EQ(g_report, "");
    output_set_capture_observer(nullptr);
}

// ---- Closed port and open failures ----

TEST_F(SerialTest, ClosedPortDoesNothing) {
    EXPECT_EQ(serial_getc(), 256);
    EXPECT_EQ(serial_rx_count(), 0);
    EXPECT_FALSE(serial_data_ready());
    EXPECT_EQ(io_serputs("abc", -1), 0);
    EXPECT_EQ(serial_dtr(1), 0);
    serial_break();
    EXPECT_EQ(port_apply(), 0);
    EXPECT_TRUE(loopdev_record().calls.empty());
    EXPECT_TRUE(ui_script_events().empty());
}

TEST_F(SerialTest, NoDeviceNameShowsTheUsage) {
    use_device("");
    EXPECT_EQ(port_open(), 1);
    EXPECT_EQ(ui_script_texts("box"),
              std::vector<std::string>{
                  "qnt needs a parameter (call 'QNT <DEVICE>'or set QNTDEVICE=COMX)" + kListLine});
    EXPECT_TRUE(tones().empty());
}

TEST_F(SerialTest, RefusedOpenBeepsAndSaysWhy) {
    struct Case {
        const char* name;
        const char* box;
        const char* why;
    } cases[] = {
        {"/nonexistent/ttyQ9", "can't open /nonexistent/ttyQ9\nNo such file or directory",
         "missing device"},
        {"loop:refused", "can't open loop:refused\nloop device refused", "backend's reason"},
    };
    loopdev_fail({"open"});
    for (const auto& c : cases) {
        ui_script_reset();
        use_device(c.name);
        EXPECT_NE(port_open(), 0) << c.why;
        EXPECT_EQ(ui_script_texts("box"), std::vector<std::string>{c.box + kListLine}) << c.why;
        EXPECT_EQ(tones(), (std::vector<int>{200, 200})) << c.why;
        EXPECT_EQ(serial_getc(), 256) << c.why;
    }
}

TEST(DeviceReason, Texts) {
    EXPECT_EQ(
        device_open_reason(EBUSY, nullptr, getpid()),
        "device busy: already in use by process " + std::to_string(getpid()) + " (test_serial)");
    EXPECT_EQ(device_open_reason(EBUSY, nullptr, 0), "device busy: already in use");
    EXPECT_EQ(device_open_reason(EACCES, "/nonexistent", 0), "permission denied");
    EXPECT_EQ(device_open_reason(ENOENT, nullptr, 0), std::strerror(ENOENT));
}

// The group a refusal names is the device's own, and only when its mode lets that group in.
TEST(DeviceReason, PermissionNamesTheGroupThatMayOpen) {
    // getgrnam answers in one static record: take each number before the next call.
    const group* g = getgrnam("dialout");
    const gid_t dialout = g ? g->gr_gid : 0;
    g = getgrnam("tty");
    const gid_t tty = g ? g->gr_gid : 0;
    if (!dialout || !tty) GTEST_SKIP() << "no groups dialout and tty here";
    TempDir dir{false};
    const std::string node = dir.file("ttyX");
    write_file(node, "");
    struct Row {
        mode_t mode;
        gid_t group;
        const char* text;
        const char* why;
    } rows[] = {
        {0660, dialout, "permission denied: join the group dialout", "the usual port"},
        {0660, tty, "permission denied: join the group tty", "another group"},
        {0660, 0, "permission denied: join the group root", "group root is named, not dialout"},
        {0600, dialout, "permission denied: its mode 0600 lets no group open it",
         "no group may open it: joining dialout would not help"},
        {0640, dialout, "permission denied: its mode 0640 lets no group open it",
         "the group may only read"},
    };
    for (const Row& r : rows) {
        if (chown(node.c_str(), 0, r.group) != 0) GTEST_SKIP() << "cannot give the file away";
        ASSERT_EQ(chmod(node.c_str(), r.mode), 0);
        EXPECT_EQ(device_open_reason(EACCES, node.c_str(), 0), r.text) << r.why;
    }
}

// ---- termios pieces ----

TEST(Termios, RawModeWatchesNoModemLinesAndKeepsThemOnClose) {
    termios t{};
    t.c_cflag = HUPCL | CS7 | PARENB;
    t.c_lflag = ICANON | ECHO;
    termios_make_raw(&t);
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_TRUE(t.c_cflag & CREAD);
    EXPECT_FALSE(t.c_cflag & HUPCL);
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));
}

TEST(Termios, LineControl) {
    // Parity codes run from 0 to 4: none, odd, even, mark, space. Mark and space both use CMSPAR,
    // and PARODD tells them apart: set means mark, clear means space.
    struct Case {
        LineControl line;
        int rc;
        tcflag_t flags;
        const char* why;
    } cases[] = {
        {{8, 0, 0}, 0, CS8, "8N1"},
        {{7, 2, 2}, 0, CS7 | PARENB | CSTOPB, "7E2"},
        {{8, 1, 0}, 0, CS8 | PARENB | PARODD, "odd"},
        {{7, 3, 0}, 0, CS7 | PARENB | CMSPAR | PARODD, "mark"},
        {{7, 4, 0}, 0, CS7 | PARENB | CMSPAR, "space"},
        {{9, 0, 0}, EINVAL, 0, "nine data bits do not exist"},
        {{8, 5, 0}, EINVAL, 0, "parity beyond space"},
        {{8, 0, 1}, EINVAL, 0, "one and a half stop bits has no termios form"},
    };
    // Limits the comparison to the framing bits, since the other control flags are meant to pass
    // through untouched.
    const tcflag_t mask = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    for (const auto& c : cases) {
        termios t{};
        // The start value has the wrong size, parity and two stop bits, so 8N1 passes only if old
        // bits are cleared and not just new ones added. CLOCAL stands for the flags that must
        // survive.
        t.c_cflag = CS5 | PARENB | CSTOPB | CLOCAL;
        const termios before = t;
        EXPECT_EQ(termios_from_line(c.line, &t), c.rc) << c.why;
        if (c.rc != 0) {
            // A refused framing must leave the flags exactly as they were, so a caller never
            // programs a half-converted line.
            EXPECT_EQ(t.c_cflag, before.c_cflag) << c.why;
            continue;
        }
        EXPECT_EQ(t.c_cflag & mask, c.flags) << c.why;
        EXPECT_TRUE(t.c_cflag & CLOCAL) << c.why;
    }
}

// Unlike the framing conversion, this one is not all or nothing: with ENOTSUP the supported part
// is still set, so 0x51 with 0x03 fails for its DSR bits and turns on XON/XOFF all the same.
TEST(Termios, FlowControl) {
    struct Case {
        uint8_t handshake, flow;
        int rc;
        bool crtscts, ixon, ixoff;
        const char* why;
    } cases[] = {
        {0x01, 0x00, 0, false, false, false, "none"},
        {0x09, 0x80, 0, true, false, false, "RTS/CTS"},
        {0x01, 0x03, 0, false, true, true, "XON/XOFF"},
        {0x51, 0x03, ENOTSUP, false, true, true, "DSR handshake: the rest still set"},
        {0x02, 0x00, ENOTSUP, false, false, false, "DTR input handshake"},
    };
    for (const auto& c : cases) {
        DeviceControlBlock dcb;
        dcb.handshake = c.handshake;
        dcb.flow_replace = c.flow;
        termios t{};
        // CRTSCTS and IXANY are set beforehand to show that the conversion clears them; otherwise
        // a handshake from an earlier setup would stay active.
        t.c_cflag = CRTSCTS;
        t.c_iflag = IXANY;
        EXPECT_EQ(termios_from_dcb(dcb, &t), c.rc) << c.why;
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.crtscts) << c.why;
        EXPECT_EQ((t.c_iflag & IXON) != 0, c.ixon) << c.why;
        EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.ixoff) << c.why;
        EXPECT_FALSE(t.c_iflag & IXANY) << c.why;
        EXPECT_EQ(t.c_cc[VSTART], 0x11) << c.why;
        EXPECT_EQ(t.c_cc[VSTOP], 0x13) << c.why;
    }
}

TEST(Termios, RatesLinesAndEvents) {
    EXPECT_EQ(termios_standard_speed(115200), speed_t(B115200));
    EXPECT_EQ(termios_standard_speed(300), speed_t(B300));
    // 0 means that no standard constant exists for the rate. 250000 then has to go another way,
    // which AnyRateThroughTermios2 exercises.
    EXPECT_EQ(termios_standard_speed(250000), speed_t(0));
    EXPECT_EQ(termios_standard_speed(0), speed_t(0));

    // DTR is an output and must not leak into the input byte; the four inputs alone fill the upper
    // half, 0xF0. In the output byte below, CTS is ignored the same way, leaving DTR and RTS as
    // 0x03.
    EXPECT_EQ(termios_modem_input(TIOCM_CTS | TIOCM_DSR | TIOCM_RI | TIOCM_CD | TIOCM_DTR), 0xF0);
    EXPECT_EQ(termios_modem_input(TIOCM_CTS), 0x10);
    EXPECT_EQ(termios_modem_output(TIOCM_DTR | TIOCM_RTS | TIOCM_CTS), 0x03);

    // Events come from comparing two snapshots of the line counters. Equal snapshots give 0, and a
    // counter that moved sets its bit once however far it moved, so two rings look like one.
    LineCounts a{}, b{};
    EXPECT_EQ(termios_events(a, b), 0);
    b.rx = 5;
    b.dcd = 1;
    b.overrun = 1;
    b.rng = 2;
    EXPECT_EQ(termios_events(a, b), kEventReceived | kEventDcd | kEventError | kEventRing);
}

// ---- Real pseudo-terminals ----

class RealPty : public SerialTest {
   protected:
    // Prepares the terminal and its name but leaves the port closed, because several tests change
    // settings or plant lock files before the open.
    void SetUp() override {
        SerialTest::SetUp();
        ASSERT_TRUE(line.open());
        use_device(line.slave_path);
    }
    // Reads the attributes through the test's own descriptor. They belong to the terminal and not
    // to a descriptor, so this shows what the driver set through its own.
    termios current() {
        termios t{};
        EXPECT_EQ(tcgetattr(line.slave, &t), 0);
        return t;
    }
    Pty line;
};

TEST_F(RealPty, SettingsReachTheDevice) {
    settings.baud = 115200;
    settings.data_bits = 8;
    settings.parity = 0;
    settings.stop_bits = 1;
    ASSERT_EQ(port_open(), 0);
    port_apply();
    termios t = current();
    EXPECT_EQ(cfgetospeed(&t), speed_t(B115200));
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_FALSE(t.c_cflag & (PARENB | CSTOPB | HUPCL | CRTSCTS));
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));

    port_set_params("2400,8N2");
    t = current();
    EXPECT_EQ(cfgetospeed(&t), speed_t(B2400));
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t(CS8 | CSTOPB));

    // Changing the setting alone does nothing to the line; it takes effect with the port_apply
    // that follows.
    settings.xon_xoff = 1;
    port_apply();
    t = current();
    EXPECT_TRUE(t.c_iflag & IXON);
    EXPECT_TRUE(t.c_iflag & IXOFF);
    EXPECT_EQ(t.c_cc[VSTART], 0x11);
    EXPECT_EQ(t.c_cc[VSTOP], 0x13);
    EXPECT_TRUE(tones().empty()) << "a pseudo-terminal takes all of it";

    // A pseudo-terminal carries 8-bit bytes only: the kernel refuses 7-bit and parity framing,
    // and that refusal is the request's failure.
    port_set_params("2400,7E1");
    // A single tone means that the framing was the one request to fail; the block and the rate
    // went through.
    EXPECT_EQ(tones(), std::vector<int>{1000});
}

TEST_F(RealPty, AnyRateThroughTermios2) {
    settings.baud = 250000;
    ASSERT_EQ(port_open(), 0);
    port_apply();
    uint32_t out = 0, in = 0;
    ASSERT_EQ(termios2_get_rate(line.slave, &out, &in), 0);
    EXPECT_EQ(out, 250000u);
    // termios2 keeps output and input rates apart, so both have to be checked.
    EXPECT_EQ(in, 250000u);
    // Later framing changes keep the rate.
    port_set_params(",8N2");
    // The text starts with the comma and names no speed, so the 250000 in the settings must be
    // sent again and survive the new framing.
    ASSERT_EQ(termios2_get_rate(line.slave, &out, &in), 0);
    EXPECT_EQ(out, 250000u);
    EXPECT_TRUE(current().c_cflag & CSTOPB);
    EXPECT_TRUE(tones().empty());
}

// Every rate goes to the pseudo-terminal for both directions, standard ones as their own codes,
// the others through termios2; the test reads the line's termios2 from its own side.
TEST_F(RealPty, EveryRateReachesTheLineBothWays) {
    const struct {
        uint32_t rate;
        const char* why;
    } rows[] = {
        {230400, "standard, above the old nine"},
        {460800, "standard"},
        {921600, "standard"},
        {74880, "the odd rate of a boot ROM"},
        {250000, "the rate of DMX and printer boards"},
        {1000000, "standard"},
        {3000000, "standard, of today's adapters"},
        {4000000, "the largest standard rate"},
        {12000000, "beyond the standard table"},
        {9600, "a standard rate after a custom one: the input side follows too"},
        {1, "the smallest rate"},
        {115200, "standard after the smallest"},
        {4294967295u, "the largest 32-bit rate: a pseudo-terminal takes it"},
    };
    settings.baud = 9600;
    ASSERT_EQ(port_open(), 0);
    port_apply();
    for (const auto& r : rows) {
        ui_script_reset();
        settings.baud = r.rate;
        port_apply();
        uint32_t out = 0, in = 0;
        ASSERT_EQ(termios2_get_rate(line.slave, &out, &in), 0);
        EXPECT_EQ(out, r.rate) << r.why;
        EXPECT_EQ(in, r.rate) << r.why;
        EXPECT_EQ(serial_rate().running, r.rate) << r.why << ": read back from the driver";
        EXPECT_EQ(settings.baud, r.rate) << r.why;
        EXPECT_TRUE(tones().empty()) << r.why;
        EXPECT_TRUE(ui_script_texts("info").empty()) << r.why << ": nothing to say";
    }
}

// A rate the device refuses is said with the driver's reason, and the settings then hold the
// rate the line still runs at; a rate the driver rounds stays as asked, the difference said once
// and shown in the Serial Report.
TEST_F(LoopPort, ARefusedOrRoundedRateIsSaidWithWhatTheLineRunsAt) {
    settings.baud = 115200;
    port_apply();
    ui_script_reset();

    loopdev_fail({"rate"});
    loopdev_set_running_rate(115200);
    settings.baud = 3000000;
    port_apply();
    EXPECT_EQ(ui_script_texts("info"),
              std::vector<std::string>{"loop:a refused 3000000 bit/s: Input/output error; the "
                                       "line runs at 115200 bit/s"});
    EXPECT_EQ(tones(), std::vector<int>{1000});
    EXPECT_EQ(settings.baud, 115200u) << "the status line shows what the line runs at";

    ui_script_reset();
    loopdev_fail({});
    loopdev_set_running_rate(249600);
    settings.baud = 250000;
    port_apply();
    EXPECT_EQ(ui_script_texts("info"),
              std::vector<std::string>{"loop:a runs at 249600 bit/s, not the 250000 asked: that "
                                       "is the rate its driver set"});
    EXPECT_EQ(settings.baud, 250000u) << "the rate asked for stays the user's";
    port_apply();
    EXPECT_EQ(ui_script_texts("info").size(), 1u) << "said once, not at every programming";
    EXPECT_TRUE(tones().empty());

    settings.emulation = 3;
    g_report.clear();
    output_set_capture_observer(catch_output);
    port_report();
    output_set_capture_observer(nullptr);
    EXPECT_NE(g_report.find(" BITRATE:     250000, running 249600\r\n"), std::string::npos)
        << g_report;

    ui_script_reset();
    loopdev_fail({"rate"});
    loopdev_set_running_rate(0);  // the driver tells the rate asked, but refused it
    settings.baud = 0;
    port_apply();
    EXPECT_EQ(ui_script_texts("info").size(), 1u);
    EXPECT_NE(ui_script_texts("info")[0].find("refused 0 bit/s: Input/output error"),
              std::string::npos);
}

TEST_F(RealPty, DataBothWays) {
    ASSERT_EQ(port_open(), 0);
    port_apply();
    EXPECT_EQ(io_serputs("ATZ\r", -1), 0);
    EXPECT_EQ(pty_read(line.master, 4), "ATZ\r");
    // The length of 8 is needed because of the NUL inside. 0xFF, NUL, 0x11 and 0x13 are the bytes
    // a terminal outside raw mode may alter or swallow, so their arrival shows that input is
    // passed through unchanged.
    const std::string reply("OK\r\n\xff\x00\x11\x13", 8);
    ASSERT_TRUE(pty_write_all(line.master, reply));
    EXPECT_EQ(serial_read(reply.size()), reply);
}

// A pseudo-terminal has no modem lines: no carrier, no CTS, and the line settings that only
// move modem lines are no failure; a DSR handshake is one, since nothing here can honour it.
TEST_F(RealPty, NoModemLines) {
    ASSERT_EQ(port_open(), 0);
    settings.valid_cd = 1;
    EXPECT_EQ(port_apply(), 0);
    EXPECT_TRUE(tones().empty());

    settings.rts_cts = 1;
    port_apply();
    EXPECT_EQ(ui_script_texts("box"),
              std::vector<std::string>{"No CTS from modem, RTS/CTS disabled!"});
    EXPECT_EQ(settings.rts_cts, 0);

    settings.dsr_handshake = 1;
    port_apply();
    // Tones add up over the whole test, so the single one also proves that switching RTS/CTS off
    // above made no sound.
    EXPECT_EQ(tones(), std::vector<int>{1000});
    EXPECT_EQ(serial_modem_input(), 0);
}

// The far side goes away in the middle of a flood: what the read buffer already holds is read,
// then the next refill finds the line gone, as a poll with nothing buffered does.
TEST_F(RealPty, ALineThatGoesAwayDuringAFloodIsFoundLost) {
    ASSERT_EQ(port_open(), 0);
    const std::string sent(10000, 'f');
    ASSERT_TRUE(pty_write_all(line.master, sent.substr(0, 3000)));
    // Reading 100 bytes forces a refill, which may take far more than that into the buffer. Those
    // bytes must outlive the line.
    ASSERT_EQ(serial_read(100), std::string(100, 'f'));
    line.close();
    std::string rest;
    // 256 ends the loop both for an empty queue and for a lost line; serial_line_lost is what
    // tells the two apart.
    for (int c; (c = serial_getc()) != 256;) rest += static_cast<char>(c);
    // At most 3000 - 100 bytes can follow. The exact number depends on how much the refill had
    // taken before the close, so only the limit is checked.
    EXPECT_LE(rest.size(), 2900u);
    EXPECT_NE(serial_line_lost(), 0);
    EXPECT_EQ(serial_getc(), 256);
    EXPECT_EQ(serial_waiting(), 0);
    EXPECT_EQ(carrier_present, 0);
}

// A host of one connection on a loopback port that sends the bytes at once and stays connected
// until told to go.
class SendingHost {
   public:
    explicit SendingHost(const std::string& bytes) {
        int port = 0;
        listen_ = loopback_listen(&port);
        name_ = "tcp://127.0.0.1:" + std::to_string(port);
        thread_ = std::thread([this, bytes] {
            const int c = accept(listen_, nullptr, nullptr);
            for (size_t at = 0; c >= 0 && at < bytes.size();) {
                const ssize_t w = send(c, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
                if (w <= 0) break;
                at += static_cast<size_t>(w);
            }
            while (!done_) {
                pollfd p{c, POLLIN, 0};
                poll(&p, 1, 50);
            }
            if (c >= 0) close(c);
        });
    }
    ~SendingHost() {
        done_ = true;
        thread_.join();
        close(listen_);
    }
    const std::string& name() const { return name_; }

   private:
    int listen_ = -1;
    std::string name_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// More than the read buffer written at once: each read is as full as the line allows (a
// terminal's line discipline hands over 4095 bytes at most, a network host's queue fills all
// 4 KiB), and every byte arrives, the last one of each full read too.
TEST_F(SerialTest, MoreThanAFullReadWrittenAtOnceArrivesByteForByte) {
    const std::string sent = random_bytes(40000, 5);
    const char* reasons[] = {"a pseudo-terminal", "a network host"};
    for (const char* reason : reasons) {
        SCOPED_TRACE(reason);
        Pty line;
        std::unique_ptr<SendingHost> host;
        std::thread writer;
        if (reason == reasons[0]) {
            ASSERT_TRUE(line.open());
            use_device(line.slave_path);
            ASSERT_EQ(serial_open(), 0);
            writer = std::thread([&] { pty_write_all(line.master, sent); });
        } else {
            host = std::make_unique<SendingHost>(sent);
            use_device(host->name());
            ASSERT_EQ(serial_open(), 0);
        }
        const std::string got = serial_read(sent.size());
        if (writer.joinable()) writer.join();
        size_t same = 0;
        while (same < got.size() && got[same] == sent[same]) ++same;
        EXPECT_EQ(got.size(), sent.size());
        EXPECT_EQ(same, sent.size()) << "the first byte that differs";
        serial_close();
    }
}

// A lost line is opened again under its name only when the name leads to the kind of device it
// was (major number and driver), and a pseudo-terminal only through a link name: a bare
// /dev/pts/N is soon another program's new terminal, which must not be taken over.
TEST_F(SerialTest, ALostLineIsOpenedAgainOnlyAsTheSameKindOfDevice) {
    struct Row {
        const char* reason;
        bool by_link;         // opened through a link name, else by the bare /dev/pts/N
        const char* back_as;  // the link then points to: "pty" a new pseudo-terminal, or a node
        bool reopened;
    };
    const Row table[] = {
        {"a bare pseudo-terminal name, whose number a new terminal takes", false, "pty", false},
        {"a link name that leads to a new pseudo-terminal (socat's link=)", true, "pty", true},
        {"a link name that leads to a device of another major number", true, "/dev/ptmx", false},
    };
    TempDir dir(false);
    for (const Row& row : table) {
        SCOPED_TRACE(row.reason);
        core_reset();
        lockfile_set_dir(locks_.path().c_str());
        const std::string link = dir.file("line");
        std::filesystem::remove(link);
        auto first = std::make_unique<Pty>();
        ASSERT_TRUE(first->open());
        const std::string bare = first->slave_path;
        if (row.by_link) std::filesystem::create_symlink(bare, link);
        use_device(row.by_link ? link : bare);
        ASSERT_EQ(serial_open(), 0);
        first->close();
        serial_rx_count();
        ASSERT_NE(serial_line_lost(), 0);

        // The new terminal: for the bare name one with the same number, as the kernel gives the
        // lowest free one (other terminals opened meanwhile are kept open till the end).
        std::vector<std::unique_ptr<Pty>> others;
        std::unique_ptr<Pty> next;
        if (std::string(row.back_as) == "pty") {
            for (int i = 0; i < 64 && !next; ++i) {
                auto p = std::make_unique<Pty>();
                ASSERT_TRUE(p->open());
                if (row.by_link || p->slave_path == bare)
                    next = std::move(p);
                else
                    others.push_back(std::move(p));
            }
            // Tests run side by side: another program's new terminal may take the number first,
            // which is the case the rule is for all the same.
            if (!next && !row.by_link)
                ASSERT_TRUE(std::filesystem::exists(bare)) << "nobody took the number " << bare;
            else
                ASSERT_TRUE(next) << "no new terminal took the number " << bare;
            if (row.by_link) {
                std::filesystem::remove(link);
                std::filesystem::create_symlink(next->slave_path, link);
            }
        } else {
            std::filesystem::remove(link);
            std::filesystem::create_symlink(row.back_as, link);
        }
        EXPECT_EQ(port_reopens_by_itself(), row.by_link);
        EXPECT_EQ(port_reopen() == 0, row.reopened);
        EXPECT_EQ(serial_line_lost() == 0, row.reopened);
        if (row.reopened) {
            ASSERT_TRUE(pty_write_all(next->master, "back"));
            EXPECT_EQ(serial_read(4), "back");
        } else if (next) {
            // Nobody took the other program's terminal: it can still be opened exclusively.
            const int fd = ::open(next->slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << "the terminal was opened by us";
            ::close(fd);
        }
        serial_close();
    }
}

TEST_F(RealPty, ReportRunsOnAPseudoTerminal) {
    ASSERT_EQ(port_open(), 0);
    settings.emulation = 3;
    g_report.clear();
    output_set_capture_observer(catch_output);
    io_serputs("x", 1);
    port_report();
    output_set_capture_observer(nullptr);
    EXPECT_NE(g_report.find(" COMEVENTS:   0004\r\n"), std::string::npos)
        << "a byte was sent since the open\n"
        << g_report;
}

// ---- Exclusive open ----

// Runs the open path in a child process; returns its message box text, or "opened". With
// greet, the child then sends the modem's greeting as start-up would. A child caught in a
// blocking open is ended by its alarm and answers "".
std::string open_in_child(bool greet = false) {
    return run_in_child([greet] {
        // The child starts with a copy of the parent's recorded events; dropping them leaves only
        // the boxes of its own open in the answer.
        ui_script_reset();
        std::string answer = port_open() == 0 ? "opened" : "";
        // Sent even when the open failed, so a caller can check that a refused device receives
        // nothing.
        if (greet) io_serputs("ATZ\r", -1);
        for (const auto& t : ui_script_texts("box")) answer += t;
        serial_close();
        return answer;
    });
}

// The lock is named after the last part of the path: "/dev/pts/3" gives "LCK..3".
std::string lock_name(const Pty& line) {
    return "LCK.." + line.slave_path.substr(line.slave_path.rfind('/') + 1);
}

TEST_F(RealPty, LockFileCarriesOurPidUntilClose) {
    const std::string lock = locks_.file(lock_name(line));
    ASSERT_EQ(port_open(), 0);
    char expected[16];
    // The number is right-aligned in ten columns and ends with a newline: process 4321 gives six
    // blanks, the digits and the newline, 11 characters in all.
    std::snprintf(expected, sizeof expected, "%10d\n", static_cast<int>(getpid()));
    EXPECT_EQ(read_file(lock), expected);
    serial_close();
    EXPECT_EQ(access(lock.c_str(), F_OK), -1) << "removed at close";
}

TEST_F(RealPty, SecondOpenerIsRefused) {
    struct Case {
        bool lock_dir;
        const char* why;
    } cases[] = {
        {true, "the lock file names us"},
        {false, "without a lock directory the flock still refuses (root ignores TIOCEXCL)"},
    };
    for (const auto& c : cases) {
        if (!c.lock_dir) lockfile_set_dir("/nonexistent/locks");
        Device* held = nullptr;
        std::string reason;
        ASSERT_EQ(device_open(line.slave_path.c_str(), &held, &reason), 0) << c.why;
        EXPECT_EQ(open_in_child(), "can't open " + line.slave_path +
                                       "\ndevice busy: already in use by process " +
                                       std::to_string(getpid()) + " (test_serial)" + kListLine)
            << c.why;
        device_close(held);
        EXPECT_EQ(open_in_child(), "opened") << c.why << ": free again after close";
    }
}

TEST_F(RealPty, StaleLockIsTakenOver) {
    const pid_t gone = fork();
    // _exit leaves at once, without running the exit handlers and stream flushes copied from the
    // test program.
    if (gone == 0) _exit(0);
    // Until it has been waited for, the ended child still occupies its process number and the lock
    // would not look stale.
    waitpid(gone, nullptr, 0);
    const std::string lock = locks_.file(lock_name(line));
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(gone));
    write_file(lock, text);

    ASSERT_EQ(port_open(), 0);
    EXPECT_EQ(lockfile_read_pid(lock), getpid());
    EXPECT_TRUE(ui_script_events().empty());
}

TEST_F(RealPty, LiveLockOfAnotherProgramRefuses) {
    write_file(locks_.file(lock_name(line)), "         1\n");
    EXPECT_EQ(port_open(), EBUSY);
    // The holder is named with its program, whatever process 1 runs here.
    std::string init = read_file("/proc/1/comm");
    if (!init.empty() && init.back() == '\n') init.pop_back();
    EXPECT_EQ(ui_script_texts("box"),
              std::vector<std::string>{"can't open " + line.slave_path +
                                       "\ndevice busy: already in use by process 1 (" + init + ")" +
                                       kListLine});
    EXPECT_EQ(lockfile_read_pid(locks_.file(lock_name(line))), 1) << "not ours to remove";
}

// Only a terminal device is a line: anything else named as the device is refused with the
// reason, before a byte is written and before a lock is made for it.
TEST_F(SerialTest, WhatIsNoTerminalIsRefusedUntouched) {
    TempDir dir{false};
    const std::string notes = dir.file("notes.txt");
    write_file(notes, "my notes");
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A reader on the FIFO sees whatever would be sent to it.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    struct Case {
        std::string device;
        const char* why_text;
        const char* why;
    } cases[] = {
        {notes, "not a serial device: it is a regular file", "the greeting would overwrite it"},
        {fifo, "not a serial device: it is a FIFO", "a FIFO must neither hang nor be written"},
        {dir.path(), "not a serial device: it is a directory", "a directory cannot be a line"},
        {"/dev/null", "not a serial device: a character device that is not a terminal",
         "a character device without termios cannot be programmed"},
    };
    for (const auto& c : cases) {
        use_device(c.device);
        EXPECT_EQ(open_in_child(true), "can't open " + c.device + "\n" + c.why_text + kListLine)
            << c.why;
    }
    EXPECT_EQ(read_file(notes), "my notes");
    char byte;
    EXPECT_EQ(read(reader, &byte, 1), 0) << "nothing reached the FIFO";
    close(reader);
    EXPECT_TRUE(std::filesystem::is_empty(locks_.path())) << "no lock was made for any of them";
}

// A lock file that no serial program would write (here a FIFO another user planted) holds
// the device for an unknown program: the open is refused at once, with that reason.
TEST_F(RealPty, LockThatIsNoRegularFileRefusesWithoutHanging) {
    const std::string lock = locks_.file(lock_name(line));
    ASSERT_EQ(mkfifo(lock.c_str(), 0666), 0);
    EXPECT_EQ(open_in_child(), "can't open " + line.slave_path +
                                   "\ndevice busy: locked by an unknown program (" + lock +
                                   " is not a regular file)" + kListLine);
    struct stat st {};
    ASSERT_EQ(lstat(lock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "not ours to remove";
}

}  // namespace
