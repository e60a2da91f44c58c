// A reader-writer lock in one 32-bit word: the engine's shared records (requests, request lists,
// ledgers, executors, pins) are locked and unlocked several times per node on every pass, almost
// never against another thread. Uncontended, a shared or exclusive lock is one compare-exchange
// and its release one atomic add, inline; waiting goes through the kernel's futex.
//
// Readers are preferred, as with the default pthread lock: a reader gets in whenever no writer
// holds the lock, even while a writer waits, so a thread may take a shared lock it already holds.
// Meets the standard SharedMutex requirements (std::shared_lock, std::unique_lock).
#pragma once

#include <atomic>
#include <cstdint>

namespace kestrel {

class RwMutex {
public:
    RwMutex() = default;
    RwMutex(const RwMutex&) = delete;
    RwMutex& operator=(const RwMutex&) = delete;

    void lock() noexcept {
        std::uint32_t free = 0;
        if (state_.compare_exchange_strong(free, kWriter, std::memory_order_acquire,
                                           std::memory_order_relaxed))
            return;
        acquire_slow(true);
    }
    bool try_lock() noexcept {
        std::uint32_t state = state_.load(std::memory_order_relaxed);
        while ((state & ~kWaiters) == 0) {
            if (state_.compare_exchange_weak(state, state | kWriter, std::memory_order_acquire,
                                             std::memory_order_relaxed))
                return true;
        }
        return false;
    }
    void unlock() noexcept {
        // No reader is in while the writer holds the lock: only the flag of waiters may be set.
        if ((state_.exchange(0, std::memory_order_release) & kWaiters) != 0) wake_all();
    }

    void lock_shared() noexcept {
        std::uint32_t state = state_.load(std::memory_order_relaxed);
        if ((state & kWriter) == 0 &&
            state_.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                         std::memory_order_relaxed))
            return;
        acquire_slow(false);
    }
    bool try_lock_shared() noexcept {
        std::uint32_t state = state_.load(std::memory_order_relaxed);
        while ((state & kWriter) == 0) {
            if (state_.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                             std::memory_order_relaxed))
                return true;
        }
        return false;
    }
    void unlock_shared() noexcept {
        const std::uint32_t before = state_.fetch_sub(1, std::memory_order_release);
        // The last reader out wakes whoever waits (a writer).
        if ((before & kWaiters) != 0 && (before & kReaders) == 1) wake_after_last_reader();
    }

private:
    // A writer holds the lock; someone sleeps (or is about to) until it changes; the readers in.
    static constexpr std::uint32_t kWriter = 1u << 31;
    static constexpr std::uint32_t kWaiters = 1u << 30;
    static constexpr std::uint32_t kReaders = kWaiters - 1;

    // Waits for the lock, exclusive or shared, past a first try that failed.
    void acquire_slow(bool writer) noexcept;
    void wake_after_last_reader() noexcept;
    void wake_all() noexcept;
    // Sleeps while the word still reads `seen` (flag of waiters set).
    void wait(std::uint32_t seen) noexcept;

    std::atomic<std::uint32_t> state_{0};
};

}  // namespace kestrel
