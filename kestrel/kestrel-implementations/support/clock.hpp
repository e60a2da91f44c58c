// The engine's clocks: the interface a playback run measures media time with, the system
// stop-watch clock, and a clock that follows an audio device's played position.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "kestrel/kestrel-core/time.hpp"

namespace kestrel::support::clock {

using Instant = std::chrono::steady_clock::time_point;
// Where a clock reads the monotonic time; the steady clock unless a test scripts it.
using MonotonicSource = std::function<Instant()>;
MonotonicSource steady_source();

// A playback run's clock. `get_time` answers microseconds.
class Clock {
public:
    virtual ~Clock() = default;
    virtual void start() = 0;
    virtual Timestamp get_time() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
};

// Where a device clock reads the device's played position (in the device's own time base);
// nothing when the device cannot tell.
class DeviceClockSource {
public:
    virtual ~DeviceClockSource() = default;
    virtual std::optional<Timestamp> raw_position() = 0;
};

// A stop-watch over the monotonic time.
class SystemClock final : public Clock {
public:
    explicit SystemClock(MonotonicSource now = steady_source()) : now_(std::move(now)) {}
    void start() override;
    Timestamp get_time() override;
    void pause() override;
    void resume() override;

private:
    MonotonicSource now_;
    std::shared_mutex mutex_;
    std::optional<Instant> run_start_;
    std::uint64_t accumulated_us_ = 0;
    bool started_ = false;
};

// A clock that follows a device's played position through a phase-locked loop: it drifts toward
// the device by 5 % of each error, trims its rate within ±2 % of real time, jumps to the device
// when it is more than 100 ms away, and never runs backwards.
class VirtualDeviceClock final : public Clock {
public:
    static constexpr double kMinRate = 980000.0;
    static constexpr double kMaxRate = 1020000.0;

    // `rate_us_per_s` is clamped to the loop's range.
    explicit VirtualDeviceClock(std::shared_ptr<DeviceClockSource> source,
                                MonotonicSource now = steady_source(), double rate_us_per_s = 1000000.0);
    void start() override;
    Timestamp get_time() override;
    void pause() override;
    void resume() override;

    // The loop's rate, in media microseconds per second.
    double rate_us_per_s();

private:
    std::shared_ptr<DeviceClockSource> source_;
    MonotonicSource now_;
    std::mutex mutex_;
    std::optional<std::int64_t> last_device_us_;
    std::optional<Instant> anchor_instant_;
    double anchor_us_ = 0.0;
    double rate_us_per_s_;
    double floor_us_ = 0.0;
    std::int64_t offset_us_ = 0;
    bool started_ = false;
    bool paused_ = false;
    bool needs_offset_ = false;
};

}  // namespace kestrel::support::clock
