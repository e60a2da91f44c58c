/*
 * Reads real time, and moves a test clock through the deadlines of its attached listeners. advance
 * repeatedly jumps to the earliest deadline and lets the listeners run, then settles on the
 * target.
 */
#include "gui/core/clock.hpp"

#include <algorithm>
#include <type_traits>

#include "base/error.hpp"
#include "base/numbers.hpp"

namespace velmora::gui {

Instant detail::saturating_add(Instant t, Duration d) noexcept {
    static_assert(std::is_same_v<Instant::duration, Duration>);
    // Works on raw nanosecond counts, which the assertion above guarantees both types share.
    return Instant(Duration(num::saturating_add(t.time_since_epoch().count(), d.count())));
}

Instant RealClock::now() const { return std::chrono::steady_clock::now(); }

Instant TestClock::now() const { return Instant(Duration(now_.load(std::memory_order_acquire))); }

void TestClock::attach(detail::ClockListener* listener) { listeners_.push_back(listener); }

void TestClock::detach(detail::ClockListener* listener) { std::erase(listeners_, listener); }

void TestClock::advance(Duration by) {
    if (by < Duration::zero()) invariant_broken("a test clock only moves forward");
    const Instant target = detail::saturating_add(now(), by);
    for (;;) {
        std::optional<Instant> next;
        for (auto* listener : listeners_) {
            auto deadline = listener->next_deadline();
            if (deadline && (!next || *deadline < *next)) next = deadline;
        }
        // Deadlines are queried afresh each round: advancing 10 from 0 with a timer at 3 that arms
        // another 2 later stops at 3, 5 and 10. The loop ends only if running the listeners clears
        // their due deadlines.
        if (!next || *next > target) break;
        // An overdue deadline still runs but must not turn time back.
        if (*next > now()) now_.store(next->time_since_epoch().count(), std::memory_order_release);
        // A copy: a callback may create or destroy an App on this clock.
        auto listeners = listeners_;
        for (auto* listener : listeners) {
            // The copy may hold a listener destroyed by an earlier callback, so only pointers
            // still attached are called.
            if (std::ranges::find(listeners_, listener) != listeners_.end()) listener->run_until_idle();
        }
    }
    now_.store(target.time_since_epoch().count(), std::memory_order_release);
    auto listeners = listeners_;
    for (auto* listener : listeners) {
        if (std::ranges::find(listeners_, listener) != listeners_.end()) listener->run_until_idle();
    }
}

}  // namespace velmora::gui
