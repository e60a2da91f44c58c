// Wake-ups for claimants of a shared budget: one refused for want of room registers the semaphore
// its waiter sleeps on, and the budget's next release signals it once. Without it the claimant
// tries again only when something else wakes its waiter.
//
// A claimant may instead leave a starter: a call that claims the room and starts the work itself.
// A release made on a worker thread leaves the starters to that worker, which runs them between
// two steps, with no lock held, so the room goes straight to the next claimant without waking
// its waiter; a release made on any other thread signals each starter's semaphore instead (the
// claimant's waiter then tries again, as with a plain semaphore).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kestrel {

class Semaphore;

class ReleaseWaiters {
public:
    // Keeps the semaphore (weakly, once however often it is added) until the next wake_all.
    void add(const std::shared_ptr<Semaphore>& semaphore);
    // Keeps `start` (once per owner and key: a later one replaces it) until a release: run by the
    // releasing worker, or, for a release on another thread, replaced by a signal of `fallback`.
    void add_starter(const void* owner, std::uint64_t key, std::function<void()> start,
                     const std::shared_ptr<Semaphore>& fallback);
    // As add_starter, but a starter the owner keeps under the key with the same fallback stands
    // while the owner (`life`, which is the owner's own object) lives: `make` (returning the
    // starter's call) runs only when one is to be kept. A claimant refused on every pass leaves
    // the same starter each time.
    template <class Make>
    void add_starter_once(const void* owner, std::weak_ptr<const void> life, std::uint64_t key,
                          const std::shared_ptr<Semaphore>& fallback, Make&& make) {
        std::lock_guard lock(mutex_);
        if (keeps_starter_locked(owner, life, key, fallback)) return;
        keep_starter_locked(Starter{owner, key, std::forward<Make>(make)(), fallback, std::move(life)});
    }
    // Signals every kept semaphore that is still alive once and forgets them all; the starters as
    // the class comment says.
    void wake_all();
    // Runs the starters a release on this worker left (each once); for the worker loop only.
    void run_released_starters();

    // Marks the calling thread as a worker whose loop runs run_released_starters between steps.
    static void mark_worker_thread();

private:
    struct Starter {
        const void* owner = nullptr;
        std::uint64_t key = 0;
        std::function<void()> start;
        std::weak_ptr<Semaphore> fallback;
        std::weak_ptr<const void> life;  // empty for add_starter's
    };

    // mutex_ held.
    bool keeps_starter_locked(const void* owner, const std::weak_ptr<const void>& life, std::uint64_t key,
                              const std::shared_ptr<Semaphore>& fallback) const;
    void keep_starter_locked(Starter starter);

    std::mutex mutex_;
    std::vector<std::weak_ptr<Semaphore>> waiters_;  // guarded by mutex_
    std::vector<Starter> starters_;                  // guarded by mutex_
    std::vector<Starter> released_;                  // guarded by mutex_: left to a worker
};

// The waiters on the process-wide task executor's slot budget.
ReleaseWaiters& task_slot_release_waiters();

}  // namespace kestrel
