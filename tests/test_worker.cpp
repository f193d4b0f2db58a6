// Tests of the worker-thread slot table: start, query, requests in order, the queue handshake,
// stop with its end event, workers that end by themselves and restarts, with real threads.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/prompts.h"
#include "platform/ui_script.h"
#include "platform/worker.h"
#include "tests/support/core_reset.h"

namespace {

constexpr int kBrowseStack = 12288;  // what the browse slot asks for
constexpr auto kPatience = std::chrono::seconds(30);

// What the test worker saw; shared with the test thread.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<WorkerMessage> got;
    std::atomic<bool> queue_gate{true};  // false: the worker waits before creating its queue
    std::atomic<bool> end_gate{true};    // false: the worker waits after its loop
    std::atomic<int> entries{0};
    std::atomic<bool> loop_left{false};
    std::atomic<size_t> stack{0};
};

Recorder rec;
std::atomic<int> pump_calls{0};

bool wait_until(const std::atomic<bool>& flag) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!flag && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return flag;
}

// Records every message; request 21 with parameter -7 makes it quit by itself, as a worker
// whose window the user closed.
void recording_worker(WorkerThread* slot) {
    rec.entries++;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        size_t size = 0;
        pthread_attr_getstacksize(&attr, &size);
        rec.stack = size;
        pthread_attr_destroy(&attr);
    }
    wait_until(rec.queue_gate);
    if (worker_begin(slot)) {
        WorkerMessage m;
        bool more = true;
        while (more) {
            more = worker_get_message(slot, &m);
            {
                std::lock_guard<std::mutex> lock(rec.mutex);
                rec.got.push_back(m);
            }
            rec.changed.notify_all();
            if (m.message == kWorkerRequestMessage && m.param1 == 21 && m.param2 == -7)
                worker_post(slot, kWorkerQuitMessage, 0, 0);
        }
    }
    rec.loop_left = true;
    wait_until(rec.end_gate);
    worker_end(slot);
}

std::vector<WorkerMessage> recorded() {
    std::lock_guard<std::mutex> lock(rec.mutex);
    return rec.got;
}

class WorkerTest : public ::testing::Test {
   protected:
    void SetUp() override {
        core_reset();
        rec.got.clear();
        rec.queue_gate = true;
        rec.end_gate = true;
        rec.entries = 0;
        rec.loop_left = false;
        rec.stack = 0;
        pump_calls = 0;
        worker_set_procedure(0, recording_worker, kBrowseStack);
    }
    void TearDown() override {
        rec.queue_gate = true;
        rec.end_gate = true;
        core_reset();
    }
};

TEST_F(WorkerTest, StartsOnceAndStopWaitsForTheEnd) {
    EXPECT_EQ(worker_request(kWorkerQuery, 0, 0), 0);
    EXPECT_EQ(worker_request(kWorkerStart, 0, 0), 0);
    const int id = worker_request(kWorkerQuery, 0, 0);
    EXPECT_NE(id, 0);
    // The small stack the slot asks for is raised to what a thread needs here.
    EXPECT_GE(rec.stack.load(), static_cast<size_t>(PTHREAD_STACK_MIN));

    EXPECT_EQ(worker_request(kWorkerStart, 0, 0), 0);  // already running: nothing
    EXPECT_EQ(worker_request(kWorkerQuery, 0, 0), id);
    EXPECT_EQ(rec.entries.load(), 1);

    EXPECT_EQ(worker_request(kWorkerStop, 0, 0), 0);
    EXPECT_TRUE(rec.loop_left);  // the stop returned only after the worker's end
    EXPECT_EQ(worker_request(kWorkerQuery, 0, 0), 0);
    EXPECT_EQ(worker_table[0].queue.load(), nullptr);
    const auto got = recorded();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, kWorkerRequestMessage);
    EXPECT_EQ(got[0].param1, kRequestClose);
    EXPECT_TRUE(ui_script_texts("info").empty());
}

TEST_F(WorkerTest, RequestsArriveInOrderWithTheirParameters) {
    worker_request(kWorkerStart, 0, 0);
    for (int code = 17; code <= 22; code++)
        EXPECT_EQ(worker_request(code, code * 100 + 1, 0), 0) << code;
    EXPECT_EQ(worker_request(23, 0, 0), -1);  // not a request code
    EXPECT_EQ(worker_request(16, 0, 0), -1);  // close only through the stop operation
    EXPECT_EQ(worker_request(kWorkerStop, 0, 0), 0);

    const auto got = recorded();
    ASSERT_EQ(got.size(), 7u);
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(got[i].message, kWorkerRequestMessage);
        EXPECT_EQ(got[i].param1, 17 + i);
        EXPECT_EQ(got[i].param2, (17 + i) * 100 + 1);
    }
    EXPECT_EQ(got[6].param1, kRequestClose);
}

TEST_F(WorkerTest, RequestBeforeTheQueueExistsIsRefusedAndLost) {
    rec.queue_gate = false;
    worker_request(kWorkerStart, 0, 0);
    EXPECT_NE(worker_request(kWorkerQuery, 0, 0), 0);
    EXPECT_EQ(worker_request(17, 5, 0), -1);

    rec.queue_gate = true;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    int posted = -1;
    while (posted != 0 && std::chrono::steady_clock::now() < deadline) {
        posted = worker_request(18, 6, 0);
        if (posted != 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(posted, 0);
    EXPECT_EQ(worker_request(kWorkerStop, 0, 0), 0);

    const auto got = recorded();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].param1, 18);
    EXPECT_EQ(got[0].param2, 6);
    EXPECT_EQ(got[1].param1, kRequestClose);
}

TEST_F(WorkerTest, StoppedAndEmptySlotsRefuseRequests) {
    EXPECT_EQ(worker_request(17, 0, 0), -1);  // never started
    EXPECT_EQ(worker_request(kWorkerStop, 0, 0), -1);
    EXPECT_EQ(worker_request(kWorkerWait, 0, 0), 0);

    worker_request(kWorkerStart, 0, 0);
    worker_request(kWorkerStop, 0, 0);
    EXPECT_EQ(worker_request(19, 0, 0), -1);  // stopped
    EXPECT_EQ(worker_request(kWorkerStop, 0, 0), -1);

    // Slot 5 has no procedure: a stop does nothing, a start cannot start anything.
    EXPECT_EQ(worker_request(kWorkerStop, 0, 5), -1);
    EXPECT_EQ(worker_request(20, 0, 5), -1);
    EXPECT_EQ(worker_request(kWorkerStart, 0, 5), 0);
    EXPECT_EQ(worker_request(kWorkerQuery, 0, 5), 0);
    EXPECT_EQ(ui_script_texts("info"), std::vector<std::string>{"Can't start task"});

    EXPECT_EQ(worker_request(kWorkerQuery, 0, kWorkerSlots), -1);
    EXPECT_EQ(worker_request(kWorkerQuery, 0, -1), -1);
}

TEST_F(WorkerTest, WorkerEndingByItselfFreesItsSlotAndCanBeRestarted) {
    worker_request(kWorkerStart, 0, 0);
    const int first = worker_request(kWorkerQuery, 0, 0);
    EXPECT_EQ(worker_request(21, -7, 0), 0);  // the worker quits on this one
    ASSERT_TRUE(wait_until(rec.loop_left));
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (worker_request(kWorkerQuery, 0, 0) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(worker_request(kWorkerQuery, 0, 0), 0);
    EXPECT_EQ(worker_request(17, 0, 0), -1);
    EXPECT_EQ(worker_request(kWorkerStop, 0, 0), -1);

    rec.loop_left = false;
    worker_request(kWorkerStart, 0, 0);
    const int second = worker_request(kWorkerQuery, 0, 0);
    EXPECT_NE(second, 0);
    EXPECT_NE(second, first);
    EXPECT_EQ(rec.entries.load(), 2);
    EXPECT_EQ(worker_request(17, 3, 0), 0);
    EXPECT_EQ(worker_request(kWorkerStop, 0, 0), 0);
    EXPECT_TRUE(rec.loop_left);
    EXPECT_EQ(worker_request(kWorkerQuery, 0, 0), 0);
}

// The worker below finishes only after the window thread served its events at least once.
void pump() {
    pump_calls++;
    rec.end_gate = true;
}

TEST_F(WorkerTest, StopKeepsPumpingWhileTheWorkerFinishes) {
    worker_set_wait_pump(pump);
    rec.end_gate = false;
    worker_request(kWorkerStart, 0, 0);
    EXPECT_EQ(worker_request(kWorkerStop, 0, 0), 0);
    EXPECT_GT(pump_calls.load(), 0);
    EXPECT_EQ(worker_request(kWorkerQuery, 0, 0), 0);
}

}  // namespace
