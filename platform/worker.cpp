// The worker-thread slot table: thread start with its stack size, the stop handshake over the
// end event, and the request FIFO each worker creates for itself.
#include "platform/worker.h"

#include <unistd.h>

#include <chrono>
#include <climits>
#include <deque>
#include <new>

#include "platform/prompts.h"
#include "resources/strings.h"

// A browse window renders text into an image on its own thread; the 12 K the slot asks for was
// sized for another system and is far too small for that here.
constexpr size_t kMinimumStack = 1024 * 1024;

struct WorkerQueue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<WorkerMessage> messages;
};

WorkerThread worker_table[kWorkerSlots];

// The last thread id handed out, and the window pump a wait for a worker's end runs.
struct WorkerState {
    int last_id = 0;
    void (*wait_pump)() = nullptr;
};
static WorkerState g_workers{};

static size_t stack_bytes(int requested) {
    size_t bytes = requested > 0 ? static_cast<size_t>(requested) : 0;
    if (bytes < kMinimumStack) bytes = kMinimumStack;
    if (bytes < static_cast<size_t>(PTHREAD_STACK_MIN)) bytes = PTHREAD_STACK_MIN;
    const long page = sysconf(_SC_PAGESIZE);
    const size_t p = page > 0 ? static_cast<size_t>(page) : 4096;
    return (bytes + p - 1) / p * p;
}

static int next_thread_id() {
    g_workers.last_id = g_workers.last_id == INT_MAX ? 1 : g_workers.last_id + 1;
    return g_workers.last_id;
}

static void event_reset(WorkerEvent& e) {
    std::lock_guard<std::mutex> lock(e.mutex);
    e.posted = false;
}

static void event_post(WorkerEvent& e) {
    std::lock_guard<std::mutex> lock(e.mutex);
    e.posted = true;
    e.changed.notify_all();
}

// Without a pump the wait has no time limit; with one, the window thread keeps serving its
// own events between short slices.
static void event_wait(WorkerEvent& e) {
    std::unique_lock<std::mutex> lock(e.mutex);
    while (!e.posted) {
        void (*pump)() = g_workers.wait_pump;
        if (!pump) {
            e.changed.wait(lock, [&] { return e.posted; });
            break;
        }
        if (e.changed.wait_for(lock, std::chrono::milliseconds(10), [&] { return e.posted; }))
            break;
        lock.unlock();
        pump();
        lock.lock();
    }
}

// A thread that ended by itself still has to be joined before its slot starts another.
static void join_finished(WorkerThread& s) {
    if (!s.joinable) return;
    pthread_join(s.system_thread, nullptr);
    s.joinable = false;
}

static void* thread_entry(void* arg) {
    auto* slot = static_cast<WorkerThread*>(arg);
    slot->procedure(slot);
    return nullptr;
}

static void start_thread(WorkerThread& s) {
    if (s.thread_id != 0) return;
    join_finished(s);
    bool started = false;
    if (s.procedure) {
        event_reset(s.end_event);
        // Stored before the thread runs, so that a worker ending at once clears it for good.
        s.thread_id = next_thread_id();
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) == 0) {
            if (pthread_attr_setstacksize(&attr, stack_bytes(s.stack_size)) == 0 &&
                pthread_create(&s.system_thread, &attr, thread_entry, &s) == 0) {
                started = true;
                s.joinable = true;
            }
            pthread_attr_destroy(&attr);
        }
        if (!started) s.thread_id = 0;
    }
    if (started)
        sleep_ticks(25);
    else
        info_line(load_string(kStrCantStartTask));
}

static void wait_thread(WorkerThread& s) {
    if (s.thread_id != 0) {
        event_wait(s.end_event);
        s.thread_id = 0;
    }
    join_finished(s);
}

int worker_post(WorkerThread* slot, int message, int param1, int param2) {
    std::lock_guard<std::mutex> guard(slot->queue_guard);
    WorkerQueue* q = slot->queue;
    if (!q) return -1;
    std::lock_guard<std::mutex> lock(q->mutex);
    q->messages.push_back(WorkerMessage{message, param1, param2});
    q->ready.notify_one();
    return 0;
}

int worker_request(int operation, int parameter, int slot) {
    if (slot < 0 || slot >= kWorkerSlots) return -1;
    WorkerThread& s = worker_table[slot];
    switch (operation) {
        case kWorkerStart:
            start_thread(s);
            return 0;
        case kWorkerStop: {
            int posted = -1;
            if (s.thread_id != 0) posted = worker_post(&s, kWorkerRequestMessage, kRequestClose, 0);
            wait_thread(s);
            return posted;
        }
        case kWorkerQuery:
            return s.thread_id;
        case kWorkerWait:
            wait_thread(s);
            return 0;
        default:
            break;
    }
    if (operation >= 17 && operation <= 22) {
        if (s.thread_id == 0) return -1;
        return worker_post(&s, kWorkerRequestMessage, operation, parameter);
    }
    return -1;
}

void worker_set_procedure(int slot, WorkerProcedure procedure, int stack_size) {
    if (slot < 0 || slot >= kWorkerSlots) return;
    worker_table[slot].procedure = procedure;
    worker_table[slot].stack_size = stack_size;
}

void worker_set_wait_pump(void (*pump)()) {
    g_workers.wait_pump = pump;
}

bool worker_begin(WorkerThread* slot) {
    auto* q = new (std::nothrow) WorkerQueue;
    if (!q) return false;
    std::lock_guard<std::mutex> guard(slot->queue_guard);
    slot->queue = q;
    return true;
}

bool worker_get_message(WorkerThread* slot, WorkerMessage* msg) {
    WorkerQueue* q = slot->queue;  // only this thread replaces it
    if (!q) {
        *msg = WorkerMessage{kWorkerQuitMessage, 0, 0};
        return false;
    }
    std::unique_lock<std::mutex> lock(q->mutex);
    q->ready.wait(lock, [&] { return !q->messages.empty(); });
    *msg = q->messages.front();
    q->messages.pop_front();
    if (msg->message == kWorkerQuitMessage) return false;
    return !(msg->message == kWorkerRequestMessage && msg->param1 == kRequestClose);
}

void worker_end(WorkerThread* slot) {
    WorkerQueue* q;
    {
        std::lock_guard<std::mutex> guard(slot->queue_guard);
        q = slot->queue;
        slot->queue = nullptr;
    }
    delete q;
    slot->thread_id = 0;
    event_post(slot->end_event);
}

void worker_reset() {
    for (WorkerThread& s : worker_table) {
        if (s.thread_id != 0) worker_request(kWorkerStop, 0, static_cast<int>(&s - worker_table));
        join_finished(s);
        s.procedure = nullptr;
        s.stack_size = 0;
        s.thread_id = 0;
        event_reset(s.end_event);
    }
    g_workers = WorkerState{};
}
