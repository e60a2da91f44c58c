#include "kestrel/kestrel-core/semaphore.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-core/release_waiters.hpp"

namespace kestrel {
namespace {

using namespace std::chrono_literals;

TEST(Semaphore, SignalRespectsMaximum) {
    auto s = Semaphore::new_shared(0, 1);
    EXPECT_TRUE(s->signal().has_value());
    auto refused = s->signal();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().room, 0u);
    EXPECT_EQ(s->count(), 1u);

    auto m = Semaphore::new_shared(1, 5);
    auto too_many = m->signal_multiple(5);
    ASSERT_FALSE(too_many.has_value());
    EXPECT_EQ(too_many.error().room, 4u);
    EXPECT_EQ(m->count(), 1u);
    EXPECT_TRUE(m->signal_multiple(4).has_value());
    EXPECT_EQ(m->count(), 5u);
    // A count near the 64-bit limit never wraps around.
    auto wide = Semaphore::new_shared(1, UINT64_MAX);
    EXPECT_FALSE(wide->signal_multiple(UINT64_MAX).has_value());
}

TEST(Semaphore, TryWait) {
    auto empty = Semaphore::new_shared(0, 4);
    EXPECT_EQ(empty->try_wait(), std::nullopt);
    auto two = Semaphore::new_shared(2, 4);
    EXPECT_EQ(two->try_wait(), std::optional<std::uint64_t>(1));
    EXPECT_EQ(two->try_wait(), std::optional<std::uint64_t>(0));
    EXPECT_EQ(two->try_wait(), std::nullopt);
}

TEST(Semaphore, TakeAllEmptiesTheCount) {
    auto three = Semaphore::new_shared(3, 4);
    EXPECT_EQ(three->take_all(), 3u);
    EXPECT_EQ(three->count(), 0u);
    EXPECT_EQ(three->try_wait(), std::nullopt);
    EXPECT_EQ(three->take_all(), 0u);
    // The room it made is there again: a full signal fits.
    EXPECT_TRUE(three->signal_multiple(4).has_value());
    EXPECT_EQ(three->take_all(), 4u);
}

TEST(Semaphore, WaitWithTimeoutFailsWithoutSignal) {
    auto s = Semaphore::new_shared(0, 1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s->wait_with_timeout(40), std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 35ms);
}

TEST(Semaphore, SignalDuringWaitSucceeds) {
    auto s = Semaphore::new_shared(0, 1);
    std::thread signaller([&] {
        std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(s->signal().has_value());
    });
    EXPECT_EQ(s->wait_with_timeout(5000), std::optional<std::uint64_t>(0));
    signaller.join();
}

TEST(Semaphore, OneSignalTwoWaitersExactlyOneSucceeds) {
    auto s = Semaphore::new_shared(0, 1);
    std::atomic<int> succeeded{0};
    std::atomic<int> failed{0};
    std::atomic<int> started{0};
    auto waiter = [&] {
        started.fetch_add(1);
        if (s->wait_with_timeout(10000)) {
            succeeded.fetch_add(1);
        } else {
            failed.fetch_add(1);
        }
    };
    auto begin = std::chrono::steady_clock::now();
    std::thread a(waiter);
    std::thread b(waiter);
    while (started.load() < 2) std::this_thread::yield();
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(s->signal().has_value());
    a.join();
    b.join();
    EXPECT_EQ(succeeded.load(), 1);
    EXPECT_EQ(failed.load(), 1);
    // The loser failed at its wake-up rather than waiting out its 10 s.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
}

// Each waiter is signalled once per wake, however often it was added; a wake forgets them all,
// and a waiter gone meanwhile is skipped.
TEST(ReleaseWaiters, EachWaiterIsSignalledOncePerWake) {
    ReleaseWaiters waiters;
    auto first = Semaphore::new_shared(0, 10);
    auto second = Semaphore::new_shared(0, 10);
    waiters.add(first);
    waiters.add(first);
    waiters.add(second);
    waiters.add(Semaphore::new_shared(0, 10));
    waiters.add(nullptr);
    EXPECT_EQ(first->count(), 0u);
    waiters.wake_all();
    EXPECT_EQ(first->count(), 1u);
    EXPECT_EQ(second->count(), 1u);
    waiters.wake_all();
    EXPECT_EQ(first->count(), 1u);
    waiters.add(second);
    waiters.wake_all();
    EXPECT_EQ(second->count(), 2u);
}

// A starter runs on the worker whose release left it, once, and a release on any other thread
// signals its fallback instead; a starter left again under the same owner and key replaces the
// one kept.
TEST(ReleaseWaiters, StartersRunOnTheReleasingWorkerOrFallBackToTheirSemaphore) {
    ReleaseWaiters waiters;
    auto fallback = Semaphore::new_shared(0, 10);
    int owner = 0;
    int first = 0;
    int second = 0;
    waiters.add_starter(
        &owner, 1, [&] { ++first; }, fallback);
    waiters.add_starter(
        &owner, 1, [&] { first += 10; }, fallback);
    waiters.add_starter(
        &owner, 2, [&] { ++second; }, fallback);

    waiters.wake_all();  // not a worker: the starters' semaphore, once, and nothing runs
    waiters.run_released_starters();
    EXPECT_EQ(fallback->count(), 1u);
    EXPECT_EQ(first + second, 0);

    waiters.add_starter(
        &owner, 1, [&] { first += 10; }, fallback);
    waiters.add_starter(
        &owner, 2, [&] { ++second; }, fallback);
    std::thread worker([&] {
        ReleaseWaiters::mark_worker_thread();
        waiters.wake_all();
        EXPECT_EQ(first + second, 0);  // left for the loop, not run inside the release
        waiters.run_released_starters();
        waiters.run_released_starters();
    });
    worker.join();
    EXPECT_EQ(first, 10);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(fallback->count(), 1u);

    waiters.wake_all();  // nothing kept any more
    EXPECT_EQ(fallback->count(), 1u);
}

// A starter left once per owner, key and fallback stands while its owner lives: the call that
// builds it runs only when a new one is kept, for another fallback, or for an owner gone and
// another at its address.
TEST(ReleaseWaiters, AStarterLeftOnceStandsWhileItsOwnerAndFallbackAreTheSame) {
    ReleaseWaiters waiters;
    auto fallback = Semaphore::new_shared(0, 10);
    auto other_fallback = Semaphore::new_shared(0, 10);
    int owner = 0;
    int built = 0;
    std::vector<int> ran;
    auto leave = [&](const std::shared_ptr<const void>& life, const std::shared_ptr<Semaphore>& to, int tag) {
        waiters.add_starter_once(&owner, life, 1, to, [&, tag]() -> std::function<void()> {
            ++built;
            return [&ran, tag] { ran.push_back(tag); };
        });
    };
    auto run_on_worker = [&] {
        std::thread worker([&] {
            ReleaseWaiters::mark_worker_thread();
            waiters.wake_all();
            waiters.run_released_starters();
        });
        worker.join();
    };

    auto life = std::make_shared<int>(0);
    leave(life, fallback, 1);
    leave(life, fallback, 2);
    leave(life, fallback, 3);
    EXPECT_EQ(built, 1);
    run_on_worker();
    EXPECT_EQ(ran, std::vector<int>{1});

    // Released, it is left anew; another fallback replaces it.
    leave(life, fallback, 4);
    leave(life, other_fallback, 5);
    leave(life, other_fallback, 6);
    EXPECT_EQ(built, 3);
    run_on_worker();
    EXPECT_EQ(ran, (std::vector<int>{1, 5}));

    // The owner's life ends with a starter kept: the next one left under the same address is kept
    // instead of standing aside for it.
    leave(life, fallback, 7);
    life.reset();
    leave(std::make_shared<int>(1), fallback, 8);
    EXPECT_EQ(built, 5);
    run_on_worker();
    EXPECT_EQ(ran, (std::vector<int>{1, 5, 8}));
    EXPECT_EQ(fallback->count(), 0u);
}

TEST(ResourceCounter, StatusReserveAndRelease) {
    ResourceCounter c("host-cache", 8);
    EXPECT_TRUE(c.try_reserve(5));
    EXPECT_FALSE(c.try_reserve(4));  // room 3
    EXPECT_EQ(c.get_resource_status(), (ResourceStatus{"host-cache", 8, 5, 3, 5}));
    c.release(2);
    EXPECT_EQ(c.get_resource_status(), (ResourceStatus{"host-cache", 8, 3, 5, 5}));
    EXPECT_TRUE(c.try_reserve(5));
    EXPECT_EQ(c.get_resource_status().peak, 8u);

    ResourceCounter over("heap", 8);
    over.set_used_for_testing(10);
    EXPECT_EQ(over.get_resource_status().available, 0u);
    EXPECT_FALSE(over.try_reserve(1));
}

TEST(ResourceCounter, ReleasingMoreThanReservedStops) {
    ResourceCounter c("slots", 4);
    ASSERT_TRUE(c.try_reserve(1));
    EXPECT_DEATH(c.release(2), "ResourceCounter: release of 2 more than reserved 1");
}

TEST(ResourceCounter, ConcurrentReservationsNeverOvercommit) {
    ResourceCounter c("slots", 100);
    std::atomic<int> granted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                if (c.try_reserve(1)) granted.fetch_add(1);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(granted.load(), 100);
    EXPECT_EQ(c.get_resource_status().used, 100u);
    EXPECT_EQ(c.get_resource_status().peak, 100u);
}

}  // namespace
}  // namespace kestrel
