// The test line's model of a UART's transmit side: what the program writes waits in a driver
// buffer of about 4 KiB that holds the writer back, and the program's output flush empties it
// but for the bytes the UART's FIFO has taken.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/pty.h"
#include "tests/support/relay.h"
#include "tests/support/tempdir.h"

namespace {

constexpr int kBitRate = 9600;     // slow, so that the driver buffer fills and stays full
constexpr size_t kWritten = 8192;  // twice the buffer

// Bytes that show their place, so that a gap or a reordering is seen.
std::string pattern(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) s += static_cast<char>(i % 251);
    return s;
}

// Writes the bytes as a program does on a slow non-blocking line: a little at a time, as far
// as the line takes them, waiting for room in between.
bool write_waiting(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            write(fd, bytes.data() + done, std::min<size_t>(256, bytes.size() - done));
        if (n > 0) {
            done += static_cast<size_t>(n);
            usleep(2000);
            continue;
        }
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 60000) <= 0) return false;
    }
    return true;
}

// The program writes twice the driver buffer into a slow line, flushes its output and writes
// an end mark. The writer was held back while the buffer was full, so at the flush about 4 KiB
// waited, and that is gone but the FIFO's 16 bytes: the peer sees an unbroken start of the
// data, then the mark.
TEST(Relay, UartModelHoldsTheWriterAndDropsTheQueueOnAnOutputFlush) {
    TempDir dir(false);
    Relay relay;
    RelayOptions options;
    options.bit_rate = kBitRate;
    options.uart = true;
    ASSERT_TRUE(relay.start(options));
    const pid_t peer = relay.spawn_peer({"sh", "-c", "stty min 1 time 0 && exec cat > got.bin"},
                                        dir.path(), dir.file("peer.log"));
    ASSERT_GT(peer, 0);
    const int fd = open(relay.program_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(pty_set_raw(fd));
    const std::string data = pattern(kWritten);
    ASSERT_TRUE(write_waiting(fd, data));
    // A real driver has all of it queued the moment the write returns; the relay has it once it
    // read it, and what it had not read by the flush would survive the flush in the kernel.
    for (int waited = 0; relay.counts().taken < static_cast<long>(kWritten) && waited < 60000;
         waited += 1)
        usleep(1000);
    ASSERT_EQ(relay.counts().taken, static_cast<long>(kWritten));
    ASSERT_EQ(tcflush(fd, TCOFLUSH), 0);
    ASSERT_TRUE(write_waiting(fd, "END"));
    std::string got;
    for (int waited = 0; waited < 60000; waited += 50) {
        got = read_file(dir.file("got.bin"));
        if (got.size() >= 3 && got.compare(got.size() - 3, 3, "END") == 0) break;
        usleep(50000);
    }
    kill(peer, SIGTERM);
    wait_for_exit(peer, 10000);
    close(fd);
    EXPECT_EQ(relay.counts().output_flushes, 1);
    EXPECT_GT(relay.counts().flushed, 0) << "the flush found a queue";
    ASSERT_GE(got.size(), 3u);
    ASSERT_EQ(got.substr(got.size() - 3), "END") << "the mark arrives, last";
    const std::string before = got.substr(0, got.size() - 3);
    EXPECT_TRUE(before == data.substr(0, before.size())) << "an unbroken start of the data";
    EXPECT_EQ(static_cast<long>(before.size()) + relay.counts().flushed,
              static_cast<long>(kWritten))
        << "nothing is lost but what the flush dropped";
    // Slack for writes that landed before the relay stopped the writer, and for line time
    // between the last write and the flush on a busy machine.
    EXPECT_GE(before.size(), kWritten - 4096 - 2048) << "the writer was held back, not queued";
    EXPECT_LE(before.size(), kWritten - 2048) << "the queue was dropped at the flush";
}

}  // namespace
