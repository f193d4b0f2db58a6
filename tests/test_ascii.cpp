// The ASCII send over a real pseudo-terminal: what reaches the far end for each kind of text
// file and line-end setting, the pacing seen in the arrival times, the chunk steps of the
// dialog, Cancel and closing in the middle of a chunk, the capture and the untouched settings.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/ui_script.h"
#include "resources/dialog1.h"
#include "resources/dialog2.h"
#include "screen/capture.h"
#include "screen/output.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "tests/support/core_reset.h"
#include "tests/support/printable.h"
#include "tests/support/pty.h"
#include "tests/support/tempdir.h"
#include "transfer/ascii.h"

namespace {

using Clock = std::chrono::steady_clock;

class AsciiSend : public ::testing::Test {
   protected:
    void SetUp() override {
        core_reset();
        settings.baud = 115200;
        settings.ascii_delay_ms = 0;
        settings.ascii_crlf = 0;
        ASSERT_TRUE(line_.open());
        SETTINGS_SET_TEXT(device_name, line_.slave_path.c_str());
        ASSERT_EQ(serial_open(), 0);
        line_.close_slave();
    }
    void TearDown() override {
        ui_script_set_pump_hook(nullptr);
        clock_skip_sleeps(false);
        core_reset();
    }
    std::string file(const std::string& bytes) {
        const std::string path = dir_.file("up.txt");
        write_file(path, bytes);
        return path;
    }
    // Sends the file and returns everything the far end received.
    std::string send(const std::string& bytes) {
        const std::string path = file(bytes);
        std::string got;
        std::thread peer([&] { got = pty_drain(line_.master, 250); });  // the line never fills
        ascii_send(path.c_str());
        peer.join();
        return got;
    }

    TempDir dir_{false};
    Pty line_;
};

TEST_F(AsciiSend, WhatArrivesForEachKindOfFile) {
    clock_skip_sleeps(true);  // no delay is set; the closing beeps need not be heard
    const std::string long_line(10000, 'x');
    struct Case {
        const char* why;
        int crlf;
        std::string in, out;
    };
    const Case cases[] = {
        {"without conversion every byte goes as it is", 0, "a\rb\nc\r\nd", "a\rb\nc\r\nd"},
        {"LF line ends become CR LF", 1, "a\nb\n", "a\r\nb\r\n"},
        {"CR LF line ends are sent the same as LF ones", 1, "a\r\nb\r\n", "a\r\nb\r\n"},
        {"CR-only line ends become CR LF", 1, "a\rb\r", "a\r\nb\r\n"},
        {"LF CR is one line end", 1, "a\n\rb", "a\r\nb"},
        {"two CRs in a row are two line ends", 1, "a\r\rb", "a\r\n\r\nb"},
        {"a first line end is kept whatever was received before", 1, "\nz", "\r\nz"},
        {"NUL bytes are not sent, and what follows them is", 0,
         std::string("ab\0\0\0cd", 7) + std::string(200, '\0') + "ef", "abcdef"},
        {"a file of NULs sends nothing and ends", 0, std::string(1000, '\0'), ""},
        {"no line end at the end", 1, "last", "last"},
        {"a 10 000-character line arrives whole", 1, long_line + "\n", long_line + "\r\n"},
        {"an empty file sends nothing", 1, "", ""},
    };
    for (const Case& c : cases) {
        settings.ascii_crlf = c.crlf;
        // Received data that ended in CR leaves the conversion expecting a LF to drop.
        uint8_t out[2];
        convert_line_end('\r', 1, out);
        EXPECT_EQ(show_bytes(send(c.in)), show_bytes(c.out)) << c.why;
    }
    EXPECT_TRUE(ui_script_texts("box").empty()) << "no box for a file sent whole";
}

TEST_F(AsciiSend, DialogCountsUpInChunksOfTheirLength) {
    clock_skip_sleeps(true);  // the pacing itself is timed below
    struct Case {
        const char* why;
        int delay, baud, size;
        std::vector<std::string> counts;  // the "Bytes sent" texts, in order
    };
    const Case cases[] = {
        {"no delay, fast line: 64 per chunk", 0, 9600, 130, {"64", "128", "130"}},
        {"no delay at 1200 bit/s: 16", 0, 1200, 40, {"16", "32", "40"}},
        {"no delay at 300 bit/s: 7", 0, 300, 15, {"7", "14", "15"}},
        {"the smallest delay, 1 ms, already takes the delay's 16", 1, 9600, 40, {"16", "32", "40"}},
        {"the same at 300 bit/s, whose no-delay chunk is 7", 1, 300, 20, {"16", "20"}},
        {"a delay below 100 ms: 16", 50, 9600, 20, {"16", "20"}},
        {"99 ms is still below 100: 16", 99, 9600, 20, {"16", "20"}},
        {"a delay of 100 ms or more: 4", 100, 9600, 9, {"4", "8", "9"}},
        {"299 ms is still below 300: 4", 299, 9600, 9, {"4", "8", "9"}},
        {"a delay of 300 ms or more: 2", 300, 9600, 5, {"2", "4", "5"}},
        {"a file that fills its last chunk exactly ends with an empty one",
         0,
         9600,
         64,
         {"64", "64"}},
    };
    for (const Case& c : cases) {
        ui_script_reset();
        settings.ascii_delay_ms = c.delay;
        settings.baud = c.baud;
        const std::string sent = send(std::string(c.size, 'q'));
        EXPECT_EQ(sent.size(), static_cast<size_t>(c.size)) << c.why;
        const UiModeless d = ui_script_modeless(kDlgAsciiSend);
        std::vector<std::string> counts;
        for (const auto& [id, text] : d.sets)
            if (id == kAsBytesSent) counts.push_back(text);
        EXPECT_EQ(counts, c.counts) << c.why;
        EXPECT_EQ(d.dialog.text(kAsFilesize), std::to_string(c.size)) << c.why;
        EXPECT_FALSE(d.open) << c.why << ": the dialog is gone at the end";
    }
}

// Arrival time of every byte at the far end, from the start of the send.
struct Arrivals {
    std::vector<std::pair<char, double>> bytes;  // byte, milliseconds
};

void record_arrivals(int fd, size_t n, Clock::time_point start, Arrivals* out) {
    while (out->bytes.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return;
        char b[64];
        const ssize_t got = read(fd, b, sizeof b);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        for (ssize_t i = 0; i < got; i++) out->bytes.push_back({b[i], ms});
    }
}

TEST_F(AsciiSend, PacesEveryCharacterAndFourTimesAfterALineEnd) {
    settings.ascii_delay_ms = 40;
    settings.ascii_crlf = 1;
    const std::string path = file("ab\ncd");  // a b CR LF c d
    Arrivals got;
    const Clock::time_point start = Clock::now();
    std::thread peer(record_arrivals, line_.master, 6, start, &got);
    ascii_send(path.c_str());
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    peer.join();
    ASSERT_EQ(got.bytes.size(), 6u);
    std::string text;
    for (auto& [b, ms] : got.bytes) text += b;
    EXPECT_EQ(show_bytes(text), show_bytes("ab\r\ncd"));
    // 40 + 40 + 160 + 160 + 40 + 40 ms of pauses: a busy machine only makes it slower.
    EXPECT_GE(took, 0.8 * 480);
    EXPECT_LT(took, 480 + 4000);
    // The pause after CR is four character times: the LF comes no sooner.
    EXPECT_GE(got.bytes[3].second - got.bytes[2].second, 0.8 * 160);
    EXPECT_GE(got.bytes[4].second - got.bytes[3].second, 0.8 * 160);
}

int g_cancel_after = 0;  // bytes the far end must have before the user acts
int g_cancel_command = 0;
int g_far_end = -1;
std::string g_far_seen;

void cancel_when_far_end_has_enough() {
    char b[64];
    for (ssize_t n; (n = read(g_far_end, b, sizeof b)) > 0;) g_far_seen.append(b, n);
    if (g_cancel_command && static_cast<int>(g_far_seen.size()) >= g_cancel_after) {
        ui_script_queue_command(kDlgAsciiSend, g_cancel_command);
        g_cancel_command = 0;
    }
}

TEST_F(AsciiSend, CancelAndClosingStopWithinOneCharacter) {
    settings.ascii_delay_ms = 30;  // chunks of 16 characters
    for (int command : {kCtlCancel, kDidClose}) {
        ui_script_reset();
        g_far_end = line_.master;
        g_far_seen.clear();
        g_cancel_after = 5;
        g_cancel_command = command;
        ui_script_set_pump_hook(cancel_when_far_end_has_enough);
        const Clock::time_point start = Clock::now();
        ascii_send(file(std::string(100, 'k')).c_str());
        const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        ui_script_set_pump_hook(nullptr);
        g_far_seen += pty_drain(line_.master, 200);
        // The command is seen during the pause after the fifth character at the latest.
        EXPECT_GE(g_far_seen.size(), 5u) << command;
        EXPECT_LE(g_far_seen.size(), 7u) << command << ": stops inside the first chunk";
        EXPECT_LT(took, 100 * 30) << command;
        EXPECT_EQ(ui_script_texts("box"),
                  std::vector<std::string>{"Upload aborted: Operatorrequest"})
            << command;
        EXPECT_EQ(ascii_abort, 0) << "cleared when the send ends";
    }
}

TEST_F(AsciiSend, CaptureAndEchoFollowTheDelay) {
    struct Case {
        const char* why;
        int delay;
        const char* captured;
    };
    const Case cases[] = {
        {"without a delay the text sent is captured", 0, "hello"},
        {"with a delay what comes back is captured", 5, "ECHO"},
    };
    for (const Case& c : cases) {
        capture_clear();
        capture_resize();
        settings.ascii_delay_ms = c.delay;
        pty_write_all(line_.master, "ECHO");  // the far end has answered before the send
        send("hello");
        const std::string_view captured = capture_text();
        EXPECT_NE(captured.find(c.captured), std::string_view::npos)
            << c.why << ": " << show_bytes(std::string(captured));
    }
}

TEST_F(AsciiSend, SettingsStayAndAMissingFileSendsNothing) {
    settings.ascii_delay_ms = 1;
    settings.ascii_crlf = 1;
    settings.xon_xoff = 1;
    settings.data_bits = 7;
    Settings before;
    std::memcpy(&before, &settings, sizeof settings);
    send("line one\nline two\n");
    EXPECT_EQ(std::memcmp(&before, &settings, sizeof settings), 0) << "no setting is changed";

    ascii_send(dir_.file("absent.txt").c_str());
    EXPECT_EQ(ui_script_texts("box"), std::vector<std::string>{"Can't open uploadfile"});
    EXPECT_EQ(pty_drain(line_.master, 200), "");

    ui_script_answer_file("");  // the file dialog cancelled
    ascii_send(nullptr);
    EXPECT_EQ(ui_script_texts("file").size(), 1u);
    EXPECT_EQ(ui_script_texts("box").size(), 1u) << "a cancelled choice says nothing";
}

}  // namespace
