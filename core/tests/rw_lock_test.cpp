#include "core/src/rw_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vesk_core::RwLock;

// Waits until `flag` is set or a generous deadline passes.
bool eventually(const std::atomic<bool>& flag) {
    for (int i = 0; i < 2000 && !flag; ++i) std::this_thread::sleep_for(1ms);
    return flag;
}

TEST(RwLock, ReadersShareAndWritersExclude) {
    RwLock lock;
    lock.lock_shared();
    EXPECT_TRUE(lock.try_lock_shared());
    EXPECT_FALSE(lock.try_lock());
    lock.unlock_shared();
    lock.unlock_shared();
    EXPECT_TRUE(lock.try_lock());
    EXPECT_FALSE(lock.try_lock_shared());
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();
    EXPECT_TRUE(lock.try_lock_shared());
    lock.unlock_shared();
}

TEST(RwLock, WaitingWriterKeepsNewReadersOut) {
    RwLock lock;
    lock.lock_shared();  // a reader holds the lock
    std::atomic<bool> writer_in{false}, writer_started{false}, late_reader_in{false};
    std::thread writer([&] {
        writer_started = true;
        std::unique_lock guard(lock);
        writer_in = true;
        std::this_thread::sleep_for(20ms);
        // The late reader must not have got in while the writer held the lock.
        EXPECT_FALSE(late_reader_in.load());
    });
    ASSERT_TRUE(eventually(writer_started));
    std::this_thread::sleep_for(20ms);  // let the writer reach its wait
    // A writer waits: a new reader may not join the current one.
    EXPECT_FALSE(lock.try_lock_shared());
    std::thread late_reader([&] {
        std::shared_lock guard(lock);
        late_reader_in = true;
        EXPECT_TRUE(writer_in.load());
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(writer_in.load());
    EXPECT_FALSE(late_reader_in.load());
    lock.unlock_shared();  // the writer goes first, then the late reader
    writer.join();
    late_reader.join();
    EXPECT_TRUE(writer_in);
    EXPECT_TRUE(late_reader_in);
}

TEST(RwLock, ManyThreadsKeepACounterConsistent) {
    RwLock lock;
    long value = 0;
    std::atomic<long> bad_reads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if (t % 2 == 0) {
                    std::unique_lock guard(lock);
                    value += 1;
                    value += 1;
                } else {
                    std::shared_lock guard(lock);
                    if (value % 2 != 0) ++bad_reads;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(value, 4 * 2000 * 2);
    EXPECT_EQ(bad_reads, 0);
}

}  // namespace
