// The viewer's queue stream: the transfer queue it creates, and the bytes of each downloaded
// file taken from the elements the terminal sends while the download runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct GifQueue {
    std::mutex lock;  // guards the descriptors against gif_queue_close on another thread
    int listen_fd = -1;
    char letter = 0;
    int conn_fd = -1;  // the terminal's connection for the current transfer file
    bool closing = false;
    std::string name;           // the file name of the last open element
    std::vector<uint8_t> data;  // the current write element's bytes
    size_t pos = 0;
    bool ended = false;     // the current file's data has ended
    int64_t delivered = 0;  // bytes of the current file handed out so far
};
extern GifQueue gif_queue;

// Creates the first free queue from A to J. 0, or -1 when none can be created.
int gif_queue_create();
// Forgets the current element, then waits for an element with the code (elements with other
// codes are dropped); for an open element the name is kept and the file's bytes start after
// it. False once the queue is closed.
bool gif_queue_wait_for(int code);
// The decoder's source (GifRead): the bytes of write elements, counting one block for the
// repaint threshold per element fetched. The file ends with its close element, the end of the
// connection, or a seek anywhere but the position already reached (a resume's seek to the end
// of what was sent continues the file).
size_t gif_queue_read(void* ctx, uint8_t* buf, size_t cap);
// Wakes a reader waiting on the queue; every later wait fails. Any thread.
void gif_queue_close();
// Removes the queue's socket (after the reader has stopped).
void gif_queue_remove();
