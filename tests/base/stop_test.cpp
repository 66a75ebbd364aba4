// Stop requests filed for threads and honoured by them.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "kernel/platform/platform.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/deadline.h"

namespace host_test {
namespace {

class Stops : public HomeFixture {
protected:
    void SetUp() override {
        HomeFixture::SetUp();
        ASSERT_EQ(MOXEL_Initialize(), 0);
    }
    void TearDown() override {
        MOXEL_Shutdown();
        HomeFixture::TearDown();
    }
};

TEST(StopsBeforeInitialisation, AreRefused) { EXPECT_EQ(MOXEL_RequestStop(12345), -2); }

TEST_F(Stops, ListProtocol) {
    const unsigned long a = 1001, b = 1002;
    EXPECT_FALSE(stop_pending_hint());
    EXPECT_EQ(MOXEL_ClearStop(a), 0);  // empty list
    EXPECT_EQ(MOXEL_RequestStop(a), 0);
    const int64_t filed = stop_requested(a);
    EXPECT_GT(filed, 0);
    EXPECT_EQ(MOXEL_RequestStop(a), filed);  // the earlier request's time
    EXPECT_EQ(stop_requested(0), 1);         // still one node
    EXPECT_EQ(MOXEL_RequestStop(b), 0);
    EXPECT_EQ(stop_requested(0), 2);
    EXPECT_EQ(stop_requested(7), 0);
    EXPECT_EQ(MOXEL_ClearStop(7), 1);  // others exist, none for 7
    EXPECT_EQ(MOXEL_ClearStop(a), 0);
    EXPECT_TRUE(stop_pending_hint());
    EXPECT_EQ(stop_requested(0), 1);
    EXPECT_EQ(MOXEL_ClearStop(b), 0);
    EXPECT_FALSE(stop_pending_hint());
    EXPECT_EQ(stop_requested(0), 0);

    // No memory for a node: -1 and the list unchanged.
    platform_calls.malloc = [](size_t) -> void * { return nullptr; };
    EXPECT_EQ(MOXEL_RequestStop(a), -1);
    platform_calls_reset();
    EXPECT_EQ(stop_requested(0), 0);
    EXPECT_FALSE(stop_pending_hint());

    // Clearing with the null identity and shutting down empty the list.
    MOXEL_RequestStop(a);
    MOXEL_RequestStop(b);
    EXPECT_EQ(MOXEL_ClearStop(0), 0);
    EXPECT_EQ(stop_requested(0), 0);
    MOXEL_RequestStop(a);
    MOXEL_Shutdown();
    EXPECT_EQ(stop_requested(0), 0);
    EXPECT_EQ(MOXEL_RequestStop(a), -2);
}

// Two workers poll for their own requests; each is stopped on its own, and
// a request for one never stops the other.
TEST_F(Stops, TwoThreadsStopSeparately) {
    struct Worker {
        std::atomic<uint64_t> id{0};
        std::atomic<bool> stopped{false};
        std::thread thread;
    };
    Worker w[2];
    for (Worker &wk : w) {
        wk.thread = std::thread([&wk] {
            const uint64_t self = plat_thread_self();
            wk.id = self;
            const auto limit = std::chrono::steady_clock::now() + test_deadline::HANG;
            while (std::chrono::steady_clock::now() < limit) {
                if (stop_pending_hint() && stop_requested(self) != 0) {
                    MOXEL_ClearStop(self);
                    wk.stopped = true;
                    return;
                }
                std::this_thread::yield();
            }
        });
    }
    for (Worker &wk : w)
        while (wk.id == 0) std::this_thread::yield();

    // Two threads file a request for the same thread at once: one files
    // it, the other gets the time of the first.
    const unsigned long idle = 4242;
    long long results[2] = {-9, -9};
    std::thread filer([&] { results[1] = MOXEL_RequestStop(idle); });
    results[0] = MOXEL_RequestStop(idle);
    filer.join();
    EXPECT_EQ(std::min(results[0], results[1]), 0);
    EXPECT_GT(std::max(results[0], results[1]), 0);
    EXPECT_EQ(MOXEL_ClearStop(idle), 0);

    EXPECT_EQ(MOXEL_RequestStop(w[0].id), 0);
    w[0].thread.join();
    EXPECT_TRUE(w[0].stopped);
    EXPECT_FALSE(w[1].stopped);  // its poll never saw a request of its own
    EXPECT_EQ(MOXEL_RequestStop(w[1].id), 0);
    w[1].thread.join();
    EXPECT_TRUE(w[1].stopped);
    EXPECT_EQ(stop_requested(0), 0);
    EXPECT_FALSE(stop_pending_hint());
}

}  // namespace
}  // namespace host_test
