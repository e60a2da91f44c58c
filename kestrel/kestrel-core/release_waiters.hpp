// Wake-ups for claimants of a shared budget: one refused for want of room registers the semaphore
// its waiter sleeps on, and the budget's next release signals it once. Without it the claimant
// tries again only when something else wakes its waiter.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace kestrel {

class Semaphore;

class ReleaseWaiters {
public:
    // Keeps the semaphore (weakly, once however often it is added) until the next wake_all.
    void add(const std::shared_ptr<Semaphore>& semaphore);
    // Signals every kept semaphore that is still alive once and forgets them all.
    void wake_all();

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<Semaphore>> waiters_;  // guarded by mutex_
};

// The waiters on the process-wide task executor's slot budget.
ReleaseWaiters& task_slot_release_waiters();

}  // namespace kestrel
