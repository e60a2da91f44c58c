#include "kestrel/kestrel-core/release_waiters.hpp"

#include <algorithm>

#include "kestrel/kestrel-core/semaphore.hpp"

namespace kestrel {

void ReleaseWaiters::add(const std::shared_ptr<Semaphore>& semaphore) {
    if (!semaphore) return;
    std::lock_guard lock(mutex_);
    const bool known = std::ranges::any_of(waiters_, [&](const std::weak_ptr<Semaphore>& waiter) {
        return !waiter.owner_before(semaphore) && !semaphore.owner_before(waiter);
    });
    if (!known) waiters_.push_back(semaphore);
}

void ReleaseWaiters::wake_all() {
    std::vector<std::weak_ptr<Semaphore>> woken;
    {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) return;
        woken.swap(waiters_);
    }
    for (const std::weak_ptr<Semaphore>& waiter : woken) {
        if (std::shared_ptr<Semaphore> semaphore = waiter.lock()) (void)semaphore->signal();
    }
}

ReleaseWaiters& task_slot_release_waiters() {
    static ReleaseWaiters waiters;
    return waiters;
}

}  // namespace kestrel
