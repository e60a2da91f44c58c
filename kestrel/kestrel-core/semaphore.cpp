/*
 * Counts permits, reserved capacity and running tasks for many threads at once. Semaphore and
 * TaskWork each keep one count under a mutex with a condition variable, the first waking sleepers
 * when permits are added, the second when the last held task ends. ResourceCounter takes no mutex
 * and retries compare-exchanges on its atomics instead. A release must match an earlier
 * reservation and an end an earlier begin, since taking back more than was counted breaks an
 * invariant.
 */
#include "kestrel/kestrel-core/semaphore.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"

namespace kestrel {

std::shared_ptr<Semaphore> Semaphore::new_shared(std::uint64_t initial_count, std::uint64_t max_count) {
    return std::make_shared<Semaphore>(initial_count, max_count);
}

Semaphore::~Semaphore() {
    std::lock_guard lock(mutex_);
    count_ = max_count_;
    cv_.notify_all();
}

std::expected<void, SemaphoreFull> Semaphore::signal_multiple(std::uint64_t n) {
    std::lock_guard lock(mutex_);
    // Comparing n with the room, not count_ + n with the maximum, keeps a huge n from wrapping:
    // with 3 of 5 permits present, n = 3 is refused with room 2.
    std::uint64_t room = count_ < max_count_ ? max_count_ - count_ : 0;
    if (n > room) return std::unexpected(SemaphoreFull{room});
    count_ += n;
    cv_.notify_all();
    return {};
}

std::optional<std::uint64_t> Semaphore::try_wait() {
    std::lock_guard lock(mutex_);
    if (count_ == 0) return std::nullopt;
    return --count_;
}

std::uint64_t Semaphore::take_all() {
    std::lock_guard lock(mutex_);
    return std::exchange(count_, 0);
}

std::optional<std::uint64_t> Semaphore::wait_with_timeout(std::uint64_t timeout_ms) {
    std::unique_lock lock(mutex_);
    if (count_ == 0) {
        // One wait only, whatever wakes it.
        auto timeout = std::chrono::milliseconds(std::min<std::uint64_t>(timeout_ms, std::uint64_t{1} << 40));
        // The cap of 2^40 ms is about 1.1e18 ns, which still fits a signed 64-bit nanosecond
        // count, so even the largest timeout_ms cannot overflow the wait.
        cv_.wait_for(lock, timeout);
    }
    if (count_ == 0) return std::nullopt;
    return --count_;
}

std::uint64_t Semaphore::count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

bool ResourceCounter::try_reserve(std::uint64_t n) noexcept {
    std::uint64_t used = used_.load(std::memory_order_relaxed);
    for (;;) {
        std::uint64_t room = capacity_ > used ? capacity_ - used : 0;
        if (room < n) return false;
        // A failed exchange reloads used, so the room is worked out afresh before the next try.
        if (used_.compare_exchange_weak(used, used + n, std::memory_order_acq_rel,
                                        std::memory_order_relaxed)) {
            break;
        }
    }
    std::uint64_t now = used + n;
    std::uint64_t peak = peak_.load(std::memory_order_relaxed);
    // Only ever raises the peak: the loop ends once this thread or another has stored at least
    // now.
    while (peak < now &&
           !peak_.compare_exchange_weak(peak, now, std::memory_order_acq_rel, std::memory_order_relaxed)) {}
    return true;
}

void ResourceCounter::release(std::uint64_t n) {
    std::uint64_t used = used_.load(std::memory_order_relaxed);
    for (;;) {
        // Checked again on each retry, before the subtraction could wrap below zero.
        if (used < n) {
            velmora::invariant_broken(
                fmt::format("ResourceCounter: release of {} more than reserved {}", n, used));
        }
        if (used_.compare_exchange_weak(used, used - n, std::memory_order_acq_rel,
                                        std::memory_order_relaxed)) {
            return;
        }
    }
}

ResourceStatus ResourceCounter::get_resource_status() const noexcept {
    std::uint64_t used = used_.load(std::memory_order_acquire);
    std::uint64_t peak = peak_.load(std::memory_order_acquire);
    return ResourceStatus{name_, capacity_, used, capacity_ > used ? capacity_ - used : 0, peak};
}

void TaskWork::begin() {
    std::lock_guard lock(mutex_);
    ++held_;
}

void TaskWork::end() {
    std::lock_guard lock(mutex_);
    velmora::invariant(held_ > 0, "task work ended twice");
    if (--held_ == 0) none_.notify_all();
}

bool TaskWork::wait_until_none_for(std::chrono::microseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate absorbs spurious wake-ups and returns at once when nothing is held.
    return none_.wait_for(lock, timeout, [&] { return held_ == 0; });
}

std::uint64_t TaskWork::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

TaskWork& task_work() {
    // Never destroyed, like the executor domain: its worker threads live until the process ends,
    // and a task that ends while static objects are destroyed at exit still counts out of it.
    static TaskWork* const work = new TaskWork;
    return *work;
}

}  // namespace kestrel
