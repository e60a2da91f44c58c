/*
 * Measures media time in microseconds, either as a stop-watch or by a phase-locked loop that
 * follows a device's position. Both clocks read the monotonic source before taking their mutex and
 * answer 0 until started. The stop-watch adds the current running stretch to the time banked by
 * earlier pauses. The device clock extrapolates from an anchor (instant, media time, rate), and
 * its corrections happen inside get_time, so the loop advances only when it is polled.
 */
#include "kestrel/kestrel-implementations/support/clock.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "base/numbers.hpp"

namespace kestrel::support::clock {
namespace {

// Whole microseconds between two instants (0 when `to` is earlier).
std::uint64_t elapsed_us(Instant from, Instant to) {
    // Callers read the time before locking, so another thread may have stored a later start; the
    // unsigned cast below would turn that negative span into a huge one.
    if (to <= from) return 0;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
    // Seconds and remainder are converted apart: 1,234,567,890 ns gives 1,000,000 + 234,567 us,
    // and the last 890 ns are dropped.
    return static_cast<std::uint64_t>(ns / 1'000'000'000) * 1'000'000u +
           static_cast<std::uint64_t>(ns % 1'000'000'000) / 1000u;
}

// Signed, unlike elapsed_us: an earlier `to` gives a negative result.
double elapsed_seconds(Instant from, Instant to) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
    return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}

Timestamp microseconds(double us) {
    return Timestamp::from_microseconds(velmora::num::saturating_cast<std::int64_t>(us));
}

}  // namespace

MonotonicSource steady_source() {
    return [] { return std::chrono::steady_clock::now(); };
}

void SystemClock::start() {
    const Instant now = now_();
    std::unique_lock lock(mutex_);
    run_start_ = now;
    accumulated_us_ = 0;
    started_ = true;
}

void SystemClock::pause() {
    const Instant now = now_();
    std::unique_lock lock(mutex_);
    // Emptying run_start_ while reading it makes a second pause, or one before start, add nothing.
    if (auto since = std::exchange(run_start_, std::nullopt))
        accumulated_us_ = velmora::num::saturating_add(accumulated_us_, elapsed_us(*since, now));
}

void SystemClock::resume() {
    const Instant now = now_();
    std::unique_lock lock(mutex_);
    // Ignored while running, since a new start instant would lose the stretch not yet banked.
    if (started_ && !run_start_) run_start_ = now;
}

Timestamp SystemClock::get_time() {
    const Instant now = now_();
    std::shared_lock lock(mutex_);
    if (!started_) return Timestamp::from_microseconds(0);
    std::uint64_t us = accumulated_us_;
    if (run_start_) us = velmora::num::saturating_add(us, elapsed_us(*run_start_, now));
    return Timestamp::from_microseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(us, INT64_MAX)));
}

VirtualDeviceClock::VirtualDeviceClock(std::shared_ptr<DeviceClockSource> source, MonotonicSource now,
                                       double rate_us_per_s)
    : source_(std::move(source)),
      now_(std::move(now)),
      rate_us_per_s_(std::clamp(rate_us_per_s, kMinRate, kMaxRate)) {}

// Time restarts at 0 with the floor dropped, but the rate the loop has learned is kept.
void VirtualDeviceClock::start() {
    const Instant now = now_();
    std::lock_guard lock(mutex_);
    anchor_instant_ = now;
    anchor_us_ = 0.0;
    last_device_us_.reset();
    floor_us_ = 0.0;
    started_ = true;
    needs_offset_ = true;
}

void VirtualDeviceClock::pause() {
    const Instant now = now_();
    std::lock_guard lock(mutex_);
    if (!started_ || paused_) return;
    if (!anchor_instant_) {
        anchor_instant_ = now;
    } else {
        // Freezes time at the extrapolated value without asking the device; get_time repeats this
        // floor until resume.
        floor_us_ = std::max(anchor_us_ + elapsed_seconds(*anchor_instant_, now) * rate_us_per_s_, floor_us_);
    }
    paused_ = true;
}

void VirtualDeviceClock::resume() {
    const Instant now = now_();
    std::lock_guard lock(mutex_);
    if (!started_ || !paused_) return;
    // Anchoring the frozen time at the present instant leaves the paused span out.
    anchor_instant_ = now;
    anchor_us_ = floor_us_;
    last_device_us_.reset();
    paused_ = false;
    needs_offset_ = true;
}

double VirtualDeviceClock::rate_us_per_s() {
    std::lock_guard lock(mutex_);
    return rate_us_per_s_;
}

Timestamp VirtualDeviceClock::get_time() {
    const Instant now = now_();
    std::lock_guard lock(mutex_);
    if (!started_) return Timestamp::from_microseconds(0);
    if (paused_) return microseconds(floor_us_);

    if (const std::optional<Timestamp> position = source_->raw_position()) {
        const std::int64_t device_us = position->microseconds();
        if (needs_offset_) {
            needs_offset_ = false;
            const double predicted =
                anchor_instant_ ? anchor_us_ + elapsed_seconds(*anchor_instant_, now) * rate_us_per_s_
                                : anchor_us_;
            // Maps the device's time base onto media time: a device at 5,000,000 with 20,000
            // predicted gives offset 4,980,000, so playback continues from 20,000.
            offset_us_ = velmora::num::saturating_sub(device_us,
                                                      velmora::num::saturating_cast<std::int64_t>(predicted));
        }
        const std::int64_t adjusted = velmora::num::saturating_sub(device_us, offset_us_);
        // A repeated position carries no news, so the clock just extrapolates. The first one after
        // start or resume is only recorded, as the offset was just derived from it.
        if (last_device_us_ != adjusted) {
            if (last_device_us_) {
                const double since = anchor_instant_ ? elapsed_seconds(*anchor_instant_, now) : 0.0;
                const double predicted = anchor_us_ + since * rate_us_per_s_;
                const double error = static_cast<double>(adjusted) - predicted;
                anchor_instant_ = now;
                // Beyond 100,000 us the anchor jumps and the rate stays. Otherwise, an error of
                // 20,000 us after 1 s moves the anchor by 1,000 and raises the rate by 12.5.
                if (std::abs(error) > 100000.0) {
                    anchor_us_ = static_cast<double>(adjusted);
                } else {
                    anchor_us_ = predicted + 0.05 * error;
                    // Guards the division: two polls can share an instant, or arrive out of order.
                    if (since > 1e-6)
                        rate_us_per_s_ =
                            std::clamp(rate_us_per_s_ + error * 0.000625 / since, kMinRate, kMaxRate);
                }
            }
            last_device_us_ = adjusted;
        }
    }

    if (!anchor_instant_) {
        anchor_instant_ = now;
        return microseconds(floor_us_);
    }
    // After a backward correction the answer holds still until extrapolation passes the floor
    // again.
    floor_us_ = std::max(anchor_us_ + elapsed_seconds(*anchor_instant_, now) * rate_us_per_s_, floor_us_);
    return microseconds(floor_us_);
}

}  // namespace kestrel::support::clock
