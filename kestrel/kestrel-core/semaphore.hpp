// A bounded counting semaphore with a timed wait, the capacity ledger of a resource domain, and
// the gauge of the work the process's task executors hold.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace kestrel {

// Why a signal was refused: the count would pass the maximum; `room` is max - count.
struct SemaphoreFull {
    std::uint64_t room = 0;
    friend bool operator==(const SemaphoreFull&, const SemaphoreFull&) = default;
};

class Semaphore {
public:
    static std::shared_ptr<Semaphore> new_shared(std::uint64_t initial_count, std::uint64_t max_count);

    Semaphore(std::uint64_t initial_count, std::uint64_t max_count)
        : count_(initial_count), max_count_(max_count) {}
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;
    // Releases every waiter: the count goes to the maximum and all are woken.
    ~Semaphore();

    std::expected<void, SemaphoreFull> signal() { return signal_multiple(1); }
    // Adds n permits and wakes all waiters, or refuses with the room left, count unchanged.
    std::expected<void, SemaphoreFull> signal_multiple(std::uint64_t n);
    // Takes one permit without waiting: the count after taking it, or nothing when there is none.
    std::optional<std::uint64_t> try_wait();
    // Takes every permit without waiting, under one lock: how many there were.
    std::uint64_t take_all();
    // Waits once, at most `timeout_ms`, when no permit is available; then takes one if there is
    // one. The wait is not repeated after a wake-up that finds no permit.
    std::optional<std::uint64_t> wait_with_timeout(std::uint64_t timeout_ms);

    std::uint64_t count() const;
    std::uint64_t max_count() const noexcept { return max_count_; }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::uint64_t count_;  // guarded by mutex_
    const std::uint64_t max_count_;
};

struct ResourceStatus {
    std::string_view name;
    std::uint64_t capacity = 0;
    std::uint64_t used = 0;
    std::uint64_t available = 0;  // capacity - used, 0 when used exceeds capacity
    std::uint64_t peak = 0;
    friend bool operator==(const ResourceStatus&, const ResourceStatus&) = default;
};

// How much of a fixed capacity is in use, and the highest use seen. Lock-free.
class ResourceCounter {
public:
    ResourceCounter(std::string_view name, std::uint64_t capacity) : name_(name), capacity_(capacity) {}

    std::string_view name() const noexcept { return name_; }
    std::uint64_t capacity() const noexcept { return capacity_; }

    // Reserves n when the room left (capacity - used, at least 0) is at least n, raising the peak;
    // false otherwise. A refused reservation never shows in `used`, even briefly.
    bool try_reserve(std::uint64_t n) noexcept;
    // Returns n to the pool. Releasing more than is reserved stops the program.
    void release(std::uint64_t n);
    ResourceStatus get_resource_status() const noexcept;

    // For domains and tests that restore a known state.
    void set_used_for_testing(std::uint64_t used) noexcept { used_.store(used); }

private:
    std::string_view name_;
    std::uint64_t capacity_;
    std::atomic<std::uint64_t> used_{0};
    std::atomic<std::uint64_t> peak_{0};
};

// How many tasks the process's task executors hold, from their submission until they end, and a
// wait for the moment none is held. A consumer that waits for its producers' signals can stop
// waiting once no task is left to send one: where the producers share its core, it would otherwise
// leave the core idle for the rest of its wait. One per process (task_work()): every executor
// counts into it, so a wait ends only when all of them are idle.
class TaskWork {
public:
    void begin();
    void end();
    // Waits until no task is held, at most `timeout`: whether none is.
    bool wait_until_none_for(std::chrono::microseconds timeout);
    std::uint64_t held() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable none_;
    std::uint64_t held_ = 0;  // guarded by mutex_
};

TaskWork& task_work();

}  // namespace kestrel
