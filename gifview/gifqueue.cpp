// The viewer's queue stream: creates the transfer queue, accepts the terminal's connection per
// transfer file and turns its elements into the file's bytes; the data of every element is
// owned here and freed once it is no longer current.
#include "gifview/gifqueue.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "extensions/queue.h"
#include "gifview/gifbitmap.h"
#include "include/tap_queue.h"

GifQueue gif_queue;

namespace {

void drop(QueueElement* e) {
    if (e->memfd >= 0) ::close(e->memfd);
    e->memfd = -1;
}

void end_connection() {
    std::lock_guard<std::mutex> hold(gif_queue.lock);
    if (gif_queue.conn_fd >= 0) ::close(gif_queue.conn_fd);
    gif_queue.conn_fd = -1;
}

// The next element of the terminal, accepting its next connection when needed. A connection
// that ends (or fails) without a close element gives a close element, so the file ends there.
bool receive(QueueElement* e) {
    int conn;
    {
        std::lock_guard<std::mutex> hold(gif_queue.lock);
        if (gif_queue.closing) return false;
        conn = gif_queue.conn_fd;
    }
    if (conn < 0) {
        const int fd = queue_accept(gif_queue.listen_fd);
        std::lock_guard<std::mutex> hold(gif_queue.lock);
        if (fd < 0 || gif_queue.closing) {
            if (fd >= 0) ::close(fd);
            return false;
        }
        conn = gif_queue.conn_fd = fd;
    }
    *e = QueueElement{};
    if (queue_receive(conn, e) == 1) return true;
    end_connection();
    *e = QueueElement{};
    e->code = kTapClose;
    return true;
}

}  // namespace

int gif_queue_create() {
    char letter = 0;
    const int fd = queue_create_first(&letter);
    if (fd < 0) return -1;
    std::lock_guard<std::mutex> hold(gif_queue.lock);
    gif_queue.listen_fd = fd;
    gif_queue.letter = letter;
    gif_queue.closing = false;
    return 0;
}

bool gif_queue_wait_for(int code) {
    gif_queue.data.clear();
    gif_queue.pos = 0;
    for (;;) {
        QueueElement e;
        if (!receive(&e)) return false;
        if (e.code != code) {
            drop(&e);
            continue;
        }
        std::vector<uint8_t> data;
        if (e.memfd >= 0) queue_take_data(&e, &data);
        if (code == kTapOpenRead || code == kTapOpenWrite) {
            // The name, not content: the file's bytes come in the write elements after it.
            gif_queue.name.assign(data.begin(), data.end());
            gif_queue.name = gif_queue.name.c_str();
        } else {
            gif_queue.data = std::move(data);
        }
        gif_queue.ended = false;
        gif_queue.delivered = 0;
        return true;
    }
}

size_t gif_queue_read(void*, uint8_t* buf, size_t cap) {
    while (!gif_queue.ended && gif_queue.pos >= gif_queue.data.size()) {
        gif_bitmap.repaint_count.fetch_add(1, std::memory_order_relaxed);
        gif_queue.data.clear();
        gif_queue.pos = 0;
        QueueElement e;
        if (!receive(&e)) {
            gif_queue.ended = true;
            break;
        }
        if (e.code == kTapWrite) {
            if (e.memfd >= 0) queue_take_data(&e, &gif_queue.data);
        } else if (e.code == kTapClose || (e.code == kTapSeek && e.length != gif_queue.delivered)) {
            gif_queue.ended = true;
        }
        drop(&e);
    }
    if (gif_queue.ended) return 0;
    size_t n = gif_queue.data.size() - gif_queue.pos;
    if (n > cap) n = cap;
    std::memcpy(buf, gif_queue.data.data() + gif_queue.pos, n);
    gif_queue.pos += n;
    gif_queue.delivered += static_cast<int64_t>(n);
    return n;
}

void gif_queue_close() {
    std::lock_guard<std::mutex> hold(gif_queue.lock);
    gif_queue.closing = true;
    if (gif_queue.listen_fd >= 0) ::shutdown(gif_queue.listen_fd, SHUT_RDWR);
    if (gif_queue.conn_fd >= 0) ::shutdown(gif_queue.conn_fd, SHUT_RDWR);
}

void gif_queue_remove() {
    std::lock_guard<std::mutex> hold(gif_queue.lock);
    if (gif_queue.conn_fd >= 0) ::close(gif_queue.conn_fd);
    gif_queue.conn_fd = -1;
    if (gif_queue.listen_fd >= 0) queue_remove(gif_queue.letter, gif_queue.listen_fd);
    gif_queue.listen_fd = -1;
}
