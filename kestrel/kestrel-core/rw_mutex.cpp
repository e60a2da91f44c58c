#include "kestrel/kestrel-core/rw_mutex.hpp"

#include <climits>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestrel {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the futex waits on the atomic word itself");

void RwMutex::wait(std::uint32_t seen) noexcept {
    // Returns at once when the word has moved on; a spurious return only costs another look.
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&state_), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr,
            0);
}

void RwMutex::wake_all() noexcept {
    // Everyone waiting tries again; those who lose set the flag anew before sleeping.
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&state_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
            nullptr, 0);
}

void RwMutex::wake_after_last_reader() noexcept {
    // Nobody holds the lock now unless someone got in meanwhile: that one's release sees the flag.
    std::uint32_t flagged = kWaiters;
    if (state_.compare_exchange_strong(flagged, 0, std::memory_order_relaxed, std::memory_order_relaxed))
        wake_all();
}

void RwMutex::acquire_slow(bool writer) noexcept {
    // A writer gets in when nobody holds the lock, a reader when no writer does.
    const std::uint32_t blocking = writer ? ~kWaiters : kWriter;
    std::uint32_t state = state_.load(std::memory_order_relaxed);
    for (;;) {
        if ((state & blocking) == 0) {
            // The flag of waiters stays: someone else may still be on the way to sleep.
            const std::uint32_t entered = writer ? state | kWriter : state + 1;
            if (state_.compare_exchange_weak(state, entered, std::memory_order_acquire,
                                             std::memory_order_relaxed))
                return;
            continue;
        }
        if ((state & kWaiters) == 0) {
            if (!state_.compare_exchange_weak(state, state | kWaiters, std::memory_order_relaxed,
                                              std::memory_order_relaxed))
                continue;
            state |= kWaiters;
        }
        wait(state);
        state = state_.load(std::memory_order_relaxed);
    }
}

}  // namespace kestrel
