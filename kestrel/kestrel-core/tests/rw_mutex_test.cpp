#include "kestrel/kestrel-core/rw_mutex.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kestrel {
namespace {

using namespace std::chrono_literals;

// Waits (up to a generous bound) until `done` holds; false when it never did.
template <class Done>
bool eventually(Done&& done) {
    for (int i = 0; i < 20000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(100us);
    }
    return done();
}

TEST(RwMutex, TryLocksFollowWhoHoldsTheLock) {
    RwMutex mutex;
    // Free: both kinds get in.
    ASSERT_TRUE(mutex.try_lock());
    // Held exclusively: neither kind gets in.
    EXPECT_FALSE(mutex.try_lock());
    EXPECT_FALSE(mutex.try_lock_shared());
    mutex.unlock();
    // Shared: more readers get in, a writer does not, until the last reader leaves.
    ASSERT_TRUE(mutex.try_lock_shared());
    ASSERT_TRUE(mutex.try_lock_shared());
    EXPECT_FALSE(mutex.try_lock());
    mutex.unlock_shared();
    EXPECT_FALSE(mutex.try_lock());
    mutex.unlock_shared();
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();
}

TEST(RwMutex, AWaitingWriterGetsInWhenTheLastReaderLeavesAndReadersWaitForIt) {
    RwMutex mutex;
    mutex.lock_shared();
    mutex.lock_shared();
    std::atomic<bool> writer_in{false};
    std::atomic<bool> reader_in{false};
    std::thread writer([&] {
        mutex.lock();
        writer_in = true;
        std::this_thread::sleep_for(20ms);
        writer_in = false;
        mutex.unlock();
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(writer_in.load());
    // Readers are preferred: a thread holding the lock shared takes it again while a writer waits.
    ASSERT_TRUE(mutex.try_lock_shared());
    mutex.unlock_shared();
    mutex.unlock_shared();
    EXPECT_FALSE(writer_in.load());
    mutex.unlock_shared();
    ASSERT_TRUE(eventually([&] { return writer_in.load(); }));
    // A reader arriving while the writer holds the lock sleeps until the writer is out.
    std::thread reader([&] {
        mutex.lock_shared();
        reader_in = !writer_in.load();
        mutex.unlock_shared();
    });
    writer.join();
    reader.join();
    EXPECT_TRUE(reader_in.load());
}

TEST(RwMutex, WritersExcludeEveryoneUnderContention) {
    RwMutex mutex;
    // Two words a writer changes together: a reader or writer who ever sees them apart got in
    // while another writer was inside.
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    std::atomic<int> torn{0};
    constexpr int kWriters = 3;
    constexpr int kReaders = 3;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                std::unique_lock guard(mutex);
                if (first != second) ++torn;
                ++first;
                if (i % 64 == 0) std::this_thread::yield();
                ++second;
            }
        });
    }
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                std::shared_lock guard(mutex);
                if (first != second) ++torn;
                if (i % 64 == 0) std::this_thread::yield();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(first, static_cast<std::uint64_t>(kWriters) * kRounds);
    EXPECT_EQ(second, first);
    // Nobody is left holding the lock.
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();
}

}  // namespace
}  // namespace kestrel
