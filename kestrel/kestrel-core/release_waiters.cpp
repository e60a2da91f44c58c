/*
 * Keeps semaphores and start callbacks until wake_all announces a release, then empties both
 * lists, so a waiter that wants the next release has to register again. On a thread marked as a
 * worker, the starters move to a second list that run_released_starters later runs; on other
 * threads their fallback semaphores are signalled instead and the callbacks dropped. One mutex
 * guards the lists, and signals and callbacks happen outside it.
 */
#include "kestrel/kestrel-core/release_waiters.hpp"

#include <algorithm>

#include "kestrel/kestrel-core/semaphore.hpp"

namespace kestrel {

namespace {

// Set per thread and not reset here, so a marked thread stays a worker until it ends.
thread_local bool on_worker_thread = false;

}  // namespace

void ReleaseWaiters::mark_worker_thread() { on_worker_thread = true; }

void ReleaseWaiters::add(const std::shared_ptr<Semaphore>& semaphore) {
    if (!semaphore) return;
    std::lock_guard lock(mutex_);
    const bool known = std::ranges::any_of(waiters_, [&](const std::weak_ptr<Semaphore>& waiter) {
        // Neither pointer ordering before the other means both share a control block. This also
        // works on expired entries, without locking them.
        return !waiter.owner_before(semaphore) && !semaphore.owner_before(waiter);
    });
    if (!known) waiters_.push_back(semaphore);
}

void ReleaseWaiters::add_starter(const void* owner, std::uint64_t key, std::function<void()> start,
                                 const std::shared_ptr<Semaphore>& fallback) {
    std::lock_guard lock(mutex_);
    // The empty life matches no live owner, so keeps_starter_locked does not report a starter
    // added this way.
    keep_starter_locked(Starter{owner, key, std::move(start), fallback, {}});
}

// Reads starters_ without locking, so the caller must hold mutex_.
bool ReleaseWaiters::keeps_starter_locked(const void* owner, const std::weak_ptr<const void>& life,
                                          std::uint64_t key,
                                          const std::shared_ptr<Semaphore>& fallback) const {
    // An owner gone and another at its address: the kept starter is the gone one's.
    if (life.expired()) return false;
    auto same_owner = [](const auto& a, const auto& b) { return !a.owner_before(b) && !b.owner_before(a); };
    return std::ranges::any_of(starters_, [&](const Starter& kept) {
        return kept.owner == owner && kept.key == key && same_owner(kept.life, life) &&
               same_owner(kept.fallback, fallback);
    });
}

void ReleaseWaiters::keep_starter_locked(Starter starter) {
    // Life and fallback are left out on purpose of the match: a new starter for the same owner and
    // key replaces the old one, even from an earlier owner at that address.
    auto same = [&](const Starter& kept) { return kept.owner == starter.owner && kept.key == starter.key; };
    if (auto kept = std::ranges::find_if(starters_, same); kept != starters_.end()) {
        *kept = std::move(starter);
    } else {
        starters_.push_back(std::move(starter));
    }
}

void ReleaseWaiters::wake_all() {
    std::vector<std::weak_ptr<Semaphore>> woken;
    {
        std::lock_guard lock(mutex_);
        if (waiters_.empty() && starters_.empty()) return;
        woken.swap(waiters_);
        if (on_worker_thread) {
            // Here the fallbacks are not signalled; the starters wait for run_released_starters.
            for (Starter& starter : starters_) released_.push_back(std::move(starter));
        } else {
            // Each semaphore once, whether kept plainly or by several starters.
            for (const Starter& starter : starters_) {
                const bool known = std::ranges::any_of(woken, [&](const std::weak_ptr<Semaphore>& waiter) {
                    return !waiter.owner_before(starter.fallback) && !starter.fallback.owner_before(waiter);
                });
                if (!known) woken.push_back(starter.fallback);
            }
        }
        starters_.clear();
    }
    // Signalled after the lock is gone, so a woken thread can register again at once. Semaphores
    // destroyed meanwhile are skipped.
    for (const std::weak_ptr<Semaphore>& waiter : woken) {
        if (std::shared_ptr<Semaphore> semaphore = waiter.lock()) (void)semaphore->signal();
    }
}

void ReleaseWaiters::run_released_starters() {
    // A starter may give a slot back in turn (a finished handle it replaces), which leaves the
    // starters kept since: they run in the next round rather than wait for another step.
    for (;;) {
        // The batch is swapped out so that callbacks run without mutex_ and may add starters or
        // call wake_all themselves.
        std::vector<Starter> released;
        {
            std::lock_guard lock(mutex_);
            if (released_.empty()) return;
            released.swap(released_);
        }
        for (Starter& starter : released) starter.start();
    }
}

// One instance for the whole process, built on the first call.
ReleaseWaiters& task_slot_release_waiters() {
    static ReleaseWaiters waiters;
    return waiters;
}

}  // namespace kestrel
