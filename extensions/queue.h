// The transfer queues over Unix-domain sequenced-packet sockets: the per-user directory, the
// sender side (connect, one element per datagram with a memfd) and the creator side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The directory of the queues: $XDG_RUNTIME_DIR/qnt, else /tmp/qnt-<uid>; made with mode 0700
// when missing. "" when it cannot be made or is not a directory of ours closed to others.
std::string queue_dir();
// The socket path of a queue letter 'A'..'J'; "" without a directory or for another letter.
std::string queue_path(char letter);

// ---- Sender (the terminal) ----------------------------------------------------------------

// Connects to a queue without waiting; the descriptor, or -1 when no program holds it (or it
// takes no more connections). *owner receives the process id of the program that holds it.
int queue_connect(char letter, int* owner);
// Sends one element: the header, and when n > 0 a fresh memfd holding the n bytes. Never
// waits and never raises SIGPIPE; false when the element could not be sent.
bool queue_send(int fd, int32_t code, int32_t length, const void* data, size_t n);
// The same with the data copied from the first n bytes of the file src_fd.
bool queue_send_file(int fd, int32_t code, int src_fd, size_t n);

// ---- Creator (attached programs) ----------------------------------------------------------

// Binds and listens on the queue of a letter, taking over a socket file whose program is gone.
// The listening descriptor, or -1 when a running program holds the letter or there is no
// directory.
int queue_create(char letter);
// The first letter from 'A' that can be created: its descriptor and *letter, or -1.
int queue_create_first(char* letter);
// Waits for the next connection (one per transfer file); its descriptor, or -1.
int queue_accept(int listen_fd);

struct QueueElement {
    int32_t code = 0;
    int32_t length = 0;
    int memfd = -1;  // the data, owned by the receiver; -1 when the element has none
};
// Waits for the next element of a connection: 1 when one came, 0 when the sender closed the
// connection, -1 on an error. Datagrams that are not elements are skipped.
int queue_receive(int conn_fd, QueueElement* element);
// Reads the element's data into out and closes its memfd; false when it cannot be read.
bool queue_take_data(QueueElement* element, std::vector<uint8_t>* out);
// Closes the listener and removes its socket file.
void queue_remove(char letter, int listen_fd);
