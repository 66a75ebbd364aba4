// The readers-writer lock's admission rules, and a stress run. Waits are
// bounded; "still waiting" is checked after a pause, which can let a fault
// slip by but never fails a correct lock.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/engine_fixture.h"
#include "tests/support/deadline.h"

namespace host_test {
namespace {

using namespace std::chrono_literals;

bool wait_for(auto pred) { return test_deadline::eventually(pred); }

int32_t waiting_writers(rw_lock &lock) {
    std::lock_guard<std::mutex> guard(lock.mutex);
    return lock.waiting_writers;
}

// Records the order in which threads got the lock.
struct Trail {
    std::mutex mutex;
    std::string events;
    void add(char c) {
        std::lock_guard<std::mutex> guard(mutex);
        events += c;
    }
    std::string get() {
        std::lock_guard<std::mutex> guard(mutex);
        return events;
    }
};

class RwLock : public ::testing::Test {
protected:
    void SetUp() override { rwlock_init(&lock); }
    void TearDown() override {
        for (auto &t : threads) t.join();
        rwlock_destroy(&lock);
    }
    rw_lock lock;
    std::vector<std::thread> threads;
};

TEST_F(RwLock, ReadersJoinActiveReadersWhileAWriterWaits) {
    std::atomic<int> holding{0};
    std::atomic<bool> release{false}, writer_in{false}, late_reader_in{false};
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&] {
            rwlock_read_lock(&lock);
            ++holding;
            wait_for([&] { return release.load(); });
            rwlock_unlock(&lock);
        });
    ASSERT_TRUE(wait_for([&] { return holding == 2; }));
    threads.emplace_back([&] {
        rwlock_write_lock(&lock);
        writer_in = true;
        rwlock_unlock(&lock);
    });
    ASSERT_TRUE(wait_for([&] { return waiting_writers(lock) == 1; }));
    threads.emplace_back([&] {
        rwlock_read_lock(&lock);
        late_reader_in = true;
        rwlock_unlock(&lock);
    });
    EXPECT_TRUE(wait_for([&] { return late_reader_in.load(); }));
    EXPECT_FALSE(writer_in);
    release = true;
    EXPECT_TRUE(wait_for([&] { return writer_in.load(); }));
}

TEST_F(RwLock, WriteUnlockPrefersAWaitingWriter) {
    Trail trail;
    rwlock_write_lock(&lock);
    threads.emplace_back([&] {
        rwlock_write_lock(&lock);
        trail.add('W');
        std::this_thread::sleep_for(20ms);
        trail.add('w');
        rwlock_unlock(&lock);
    });
    ASSERT_TRUE(wait_for([&] { return waiting_writers(lock) == 1; }));
    // No reader holds the lock and a writer waits: the reader waits too.
    threads.emplace_back([&] {
        rwlock_read_lock(&lock);
        trail.add('R');
        rwlock_unlock(&lock);
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(trail.get(), "");
    rwlock_unlock(&lock);
    ASSERT_TRUE(wait_for([&] { return trail.get().size() == 3; }));
    EXPECT_EQ(trail.get(), "WwR");
}

TEST_F(RwLock, WriterReentry) {
    std::atomic<bool> reader_in{false};
    for (int i = 0; i < 3; ++i) rwlock_write_lock(&lock);
    threads.emplace_back([&] {
        rwlock_read_lock(&lock);
        reader_in = true;
        rwlock_unlock(&lock);
    });
    for (int i = 0; i < 2; ++i) {
        rwlock_unlock(&lock);
        std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(reader_in) << "after " << i + 1 << " releases";
    }
    rwlock_unlock(&lock);
    EXPECT_TRUE(wait_for([&] { return reader_in.load(); }));
    std::lock_guard<std::mutex> guard(lock.mutex);
    EXPECT_EQ(lock.writer_depth, 0);
    EXPECT_EQ(lock.owner, std::thread::id());
}

// Runs body on a thread of its own; a body that waits for its own thread
// never comes back, and ends the test program at the deadline.
void on_own_thread(const std::function<void()> &body) {
    std::future<void> done = std::async(std::launch::async, body);
    if (done.wait_for(test_deadline::HANG) != std::future_status::ready) {
        ADD_FAILURE() << "the thread waited for itself";
        std::abort();
    }
    done.get();
}

// The writing thread's read nests in its write hold: the lock is free once
// both are released, and nobody else got in between.
TEST_F(RwLock, TheWriterReadsUnderItsOwnHold) {
    std::atomic<bool> reader_in{false};
    on_own_thread([&] {
        rwlock_write_lock(&lock);
        EXPECT_EQ(rwlock_read_lock(&lock), 0);
        EXPECT_TRUE(rwlock_held_by_caller(&lock));
        threads.emplace_back([&] {
            rwlock_read_lock(&lock);
            reader_in = true;
            rwlock_unlock(&lock);
        });
        rwlock_unlock(&lock);
        {
            // The nested read's release took one level of the write hold:
            // the other is still this thread's, and no reader is inside.
            std::lock_guard<std::mutex> guard(lock.mutex);
            EXPECT_EQ(lock.writer_depth, 1) << "the write hold was gone after the nested read's release";
            EXPECT_EQ(lock.owner, std::this_thread::get_id());
            EXPECT_EQ(lock.active_readers, 0);
        }
        EXPECT_FALSE(reader_in);
        rwlock_unlock(&lock);
        EXPECT_FALSE(rwlock_held_by_caller(&lock));
    });
    EXPECT_TRUE(wait_for([&] { return reader_in.load(); }));
    std::lock_guard<std::mutex> guard(lock.mutex);
    EXPECT_EQ(lock.writer_depth, 0);
    EXPECT_EQ(lock.owner, std::thread::id());
}

// A reader that asks to write would wait for itself: refused at once, with
// the lock as it was; held by another thread's read, a write still waits.
TEST_F(RwLock, AWriteOverTheCallersOwnReadIsRefused) {
    on_own_thread([&] {
        rwlock_read_lock(&lock);
        rwlock_read_lock(&lock);
        EXPECT_EQ(rwlock_write_lock(&lock), RWLOCK_HELD_BY_CALLER);
        EXPECT_TRUE(rwlock_held_by_caller(&lock));
        {
            std::lock_guard<std::mutex> guard(lock.mutex);
            EXPECT_EQ(lock.active_readers, 2);
            EXPECT_EQ(lock.waiting_writers, 0);
            EXPECT_EQ(lock.writer_depth, 0);
        }
        rwlock_unlock(&lock);
        EXPECT_EQ(rwlock_write_lock(&lock), RWLOCK_HELD_BY_CALLER);
        rwlock_unlock(&lock);
        EXPECT_FALSE(rwlock_held_by_caller(&lock));
        EXPECT_EQ(rwlock_write_lock(&lock), 0);
        rwlock_unlock(&lock);
    });
    std::atomic<bool> writer_in{false}, release{false};
    threads.emplace_back([&] {
        rwlock_read_lock(&lock);
        wait_for([&] { return release.load(); });
        rwlock_unlock(&lock);
    });
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard<std::mutex> guard(lock.mutex);
        return lock.active_readers == 1;
    }));
    on_own_thread([&] { EXPECT_FALSE(rwlock_held_by_caller(&lock)); });
    threads.emplace_back([&] {
        EXPECT_EQ(rwlock_write_lock(&lock), 0);
        writer_in = true;
        rwlock_unlock(&lock);
    });
    ASSERT_TRUE(wait_for([&] { return waiting_writers(lock) == 1; }));
    EXPECT_FALSE(writer_in);
    release = true;
    EXPECT_TRUE(wait_for([&] { return writer_in.load(); }));
}

// Many threads mix nested writes and reads; inside, a writer is alone and
// readers never meet a writer. Everything must finish.
TEST_F(RwLock, Stress) {
    std::atomic<int> readers{0}, writers{0}, violations{0}, done{0};
    constexpr int THREADS = 8, ROUNDS = 2000;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < ROUNDS; ++i) {
                if ((i + t) % 3 == 0) {
                    rwlock_write_lock(&lock);
                    if (i % 2 == 0) rwlock_write_lock(&lock);
                    if (++writers != 1 || readers != 0) ++violations;
                    --writers;
                    if (i % 2 == 0) rwlock_unlock(&lock);
                    rwlock_unlock(&lock);
                } else {
                    rwlock_read_lock(&lock);
                    ++readers;
                    if (writers != 0) ++violations;
                    --readers;
                    rwlock_unlock(&lock);
                }
            }
            ++done;
        });
    ASSERT_TRUE(wait_for([&] { return done == THREADS; })) << "lock never let every thread finish";
    EXPECT_EQ(violations, 0);
}

}  // namespace
}  // namespace host_test
