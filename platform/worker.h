// The worker-thread slot table: starting, stopping and querying worker threads, the requests
// posted to their queues, and the helpers a worker procedure uses to keep the handshake.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

constexpr int kWorkerSlots = 10;
constexpr int kWorkerRequestMessage = 4105;  // param1 request code, param2 parameter
constexpr int kWorkerQuitMessage = 0;        // posted by a worker to itself to leave its loop

// Request codes of the browse window (slot 0).
constexpr int kRequestClose = 16;
constexpr int kRequestNewLine = 17;
constexpr int kRequestRepaint = 18;
constexpr int kRequestActivate = 19;
constexpr int kRequestDropped = 20;

// Operations of worker_request.
constexpr int kWorkerStart = 1;
constexpr int kWorkerStop = 2;
constexpr int kWorkerQuery = 3;
constexpr int kWorkerWait = 4;

struct WorkerMessage {
    int message = 0;
    int param1 = 0;
    int param2 = 0;
};

struct WorkerQueue;
struct WorkerThread;

// A manual-reset event: reset by the starter, posted once by the ending worker.
struct WorkerEvent {
    std::mutex mutex;
    std::condition_variable changed;
    bool posted = false;
};

using WorkerProcedure = void (*)(WorkerThread* slot);

struct WorkerThread {
    WorkerProcedure procedure = nullptr;  // nullptr: an empty slot, never started
    int stack_size = 0;
    std::atomic<int> thread_id{0};  // 0 while not running; set by the starter, cleared by both
    std::atomic<WorkerQueue*> queue{nullptr};  // created and stored by the worker itself
    std::mutex queue_guard;  // held while posting and while the worker drops its queue
    WorkerEvent end_event;   // posted by the worker as its very last action
    // Window thread only: the system thread still to be joined.
    pthread_t system_thread{};
    bool joinable = false;
};

extern WorkerThread worker_table[kWorkerSlots];

// Operations 1 start, 2 stop, 3 query, 4 wait, 17..22 requests; see the operation constants.
int worker_request(int operation, int parameter, int slot);

// Installs a slot's procedure and stack size (bytes; raised to what the system needs).
void worker_set_procedure(int slot, WorkerProcedure procedure, int stack_size);
// Called in short slices while the window thread waits for a worker to end.
void worker_set_wait_pump(void (*pump)());

// Worker side. worker_begin creates the queue and stores it in the slot (false on failure).
bool worker_begin(WorkerThread* slot);
// Blocks for the next message; false when the loop should end (request 16 or the quit
// message); msg is filled in either case.
bool worker_get_message(WorkerThread* slot, WorkerMessage* msg);
// Posts to a worker's queue; 0 when posted, -1 when it has no queue.
int worker_post(WorkerThread* slot, int message, int param1, int param2);
// Drops the queue, clears the thread id and posts the end event, in that order.
void worker_end(WorkerThread* slot);

// Stops every running slot and empties the table (tests).
void worker_reset();
