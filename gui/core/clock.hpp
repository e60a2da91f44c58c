// The time source of an App's timers: the monotonic system clock, or a test clock that moves only when told.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <vector>

namespace velmora::gui {

using Duration = std::chrono::nanoseconds;
using Instant = std::chrono::steady_clock::time_point;

namespace detail {
// What a clock needs from an App that uses it: the App's earliest timer and a way to run it.
class ClockListener {
public:
    virtual std::optional<Instant> next_deadline() const = 0;
    virtual void run_until_idle() = 0;

protected:
    ~ClockListener() = default;
};
// t + d, held at the ends of the clock's range instead of overflowing (a timer armed with a
// huge delay lies at the end of time, never in the past).
Instant saturating_add(Instant t, Duration d) noexcept;
}  // namespace detail

// The time source of an App's timers. The real clock reads the monotonic system clock;
// the test clock stands still until a test advances it.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Instant now() const = 0;
    // A manual clock never moves by itself, so waiting for it is pointless.
    virtual bool is_manual() const { return false; }
    virtual void attach(detail::ClockListener*) {}
    virtual void detach(detail::ClockListener*) {}
};

class RealClock final : public Clock {
public:
    Instant now() const override;
};

// A clock that only moves when `advance` is called. Starts at the epoch (time zero).
// Only the UI thread advances it; any thread may read it.
class TestClock final : public Clock {
public:
    Instant now() const override;
    bool is_manual() const override { return true; }
    void attach(detail::ClockListener* listener) override;
    void detach(detail::ClockListener* listener) override;

    // Moves time forward by `by`, stopping at every timer deadline on the way: at each one the
    // due timers fire in deadline order (ties in the order they were armed) and the attached
    // Apps run until idle, so timers armed by those callbacks fire too when they fall inside
    // the step. Ends at now + by with the Apps idle.
    void advance(Duration by);

private:
    std::atomic<Duration::rep> now_{0};
    std::vector<detail::ClockListener*> listeners_;
};

}  // namespace velmora::gui
