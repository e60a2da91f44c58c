// The system stop-watch clock and the device-following clock, on scripted time.
#include "kestrel/kestrel-implementations/support/clock.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace kestrel::support::clock {
namespace {

using namespace std::chrono_literals;

// Time moves only when a test changes `now`, so readings are exact. The function from source()
// captures `this`: the FakeTime must outlive the clock that uses it and must not be moved.
struct FakeTime {
    Instant now{std::chrono::seconds(1000)};
    MonotonicSource source() {
        return [this] { return now; };
    }
};

struct ScriptedDevice final : DeviceClockSource {
    std::optional<Timestamp> position;
    std::optional<Timestamp> raw_position() override { return position; }
    void at_us(std::int64_t us) { position = Timestamp::from_microseconds(us); }
};

// For VirtualDeviceClock this is more than a getter: a reading also takes in the device position
// and adjusts the rate, so where the us() calls stand is part of a test's script.
std::int64_t us(Clock& clock) { return clock.get_time().microseconds(); }

struct VirtualFixture {
    FakeTime time;
    std::shared_ptr<ScriptedDevice> device = std::make_shared<ScriptedDevice>();
    // Members are initialised in declaration order, so `time` and `device` must stay above the
    // clock built from them.
    VirtualDeviceClock clock{device, time.source()};

    // Started with the device at 0 and one second played in step, so the loop has a reading.
    void start_in_step() {
        clock.start();
        device->at_us(0);
        EXPECT_EQ(us(clock), 0);
        time.now += 1s;
        device->at_us(1'000'000);
        EXPECT_EQ(us(clock), 1'000'000);
    }
};

// The device stays at 5 s throughout, so the 250 ms check also shows that the virtual clock starts
// at zero whatever the device reads, and runs on when the same position is reported again.
TEST(Clocks, ReportZeroUntilStartedAndIgnorePauseBeforeStart) {
    FakeTime time;
    SystemClock system(time.source());
    auto device = std::make_shared<ScriptedDevice>();
    device->at_us(5'000'000);
    VirtualDeviceClock virtual_clock(device, time.source());
    for (Clock* clock : std::vector<Clock*>{&system, &virtual_clock}) {
        EXPECT_EQ(us(*clock), 0);
        clock->pause();
        clock->resume();
        time.now += 1s;
        EXPECT_EQ(us(*clock), 0);
        clock->start();
        EXPECT_EQ(us(*clock), 0);
        time.now += 250ms;
        EXPECT_EQ(us(*clock), 250'000);
    }
    EXPECT_EQ(system.get_time().timebase.ticks_per_second, 1'000'000u);
}

TEST(SystemClock, PausedStretchesDoNotCountAndStartCountsFromZero) {
    FakeTime time;
    SystemClock clock(time.source());
    clock.start();
    time.now += 2s;
    clock.pause();
    time.now += 1s;
    EXPECT_EQ(us(clock), 2'000'000);
    clock.resume();
    clock.resume();  // a running clock is not restarted
    // The 999 ns are less than one microsecond and are dropped: 2 s before the pause plus 1 s
    // after it read 3'000'000, not 3'000'001.
    time.now += 1s + 999ns;
    EXPECT_EQ(us(clock), 3'000'000);
    clock.start();
    time.now += 10ms;
    EXPECT_EQ(us(clock), 10'000);
}

TEST(VirtualDeviceClock, FollowsTheDeviceThroughTheLoop) {
    struct Case {
        const char* name;
        std::int64_t device_error_us;
        std::int64_t expected_us;  // read at the same instant
        double expected_rate;
    };
    // At 50 ms the reading moves by 5 % of 50'000, which is 2'500 us, and the rate by 31.25. At
    // 150 ms the whole error is taken at once and the rate stays nominal.
    for (const Case& c : std::vector<Case>{
             {"in step", 0, 2'000'000, 1'000'000.0},
             {"150 ms ahead: re-anchored at once", 150'000, 2'150'000, 1'000'000.0},
             {"50 ms ahead: 5 % of it", 50'000, 2'002'500, 1'000'000.0 + 50'000 * 0.000625},
             {"50 ms behind: 5 % of it", -50'000, 1'997'500, 1'000'000.0 - 50'000 * 0.000625}}) {
        VirtualFixture f;
        f.start_in_step();
        f.time.now += 1s;
        f.device->at_us(2'000'000 + c.device_error_us);
        EXPECT_EQ(us(f.clock), c.expected_us) << c.name;
        EXPECT_DOUBLE_EQ(f.clock.rate_us_per_s(), c.expected_rate) << c.name;
    }
}

TEST(VirtualDeviceClock, RateStaysWithinTwoPercent) {
    for (std::int64_t error : {90'000, -90'000}) {
        VirtualFixture f;
        f.start_in_step();
        // The short gap is what drives the rate into its limit: after a full second, an error of
        // 50 ms moves it by just 31.25 us per second.
        f.time.now += 1ms;
        f.device->at_us(1'001'000 + error);
        f.clock.get_time();
        EXPECT_DOUBLE_EQ(f.clock.rate_us_per_s(), error > 0 ? 1'020'000.0 : 980'000.0);
    }
}

TEST(VirtualDeviceClock, NeverRunsBackwards) {
    VirtualFixture f;
    f.start_in_step();
    std::int64_t last = us(f.clock);
    // The device steps back by 300 ms and then by small amounts.
    for (std::int64_t device : {700'000, 650'000, 900'000, 880'000, 1'000'000, 2'500'000}) {
        f.time.now += 20ms;
        f.device->at_us(device);
        const std::int64_t now = us(f.clock);
        // Equality is allowed, so the clock may stand still while the device is behind it.
        EXPECT_GE(now, last) << device;
        last = now;
    }
}

TEST(VirtualDeviceClock, RunsFreeWithoutPositionsAndMeasuresItsOffsetAfterResume) {
    VirtualFixture f;
    f.start_in_step();
    f.device->position.reset();
    f.time.now += 500ms;
    EXPECT_EQ(us(f.clock), 1'500'000);

    f.clock.pause();
    f.time.now += 3s;
    EXPECT_EQ(us(f.clock), 1'500'000);
    f.clock.start();  // start keeps a paused clock frozen
    EXPECT_EQ(us(f.clock), 0);
    f.clock.resume();
    // The device's position after the resume is far away: it becomes the offset, not a jump.
    f.device->at_us(42'000'000);
    f.time.now += 100ms;
    EXPECT_EQ(us(f.clock), 100'000);
    f.time.now += 100ms;
    // The reading at 100'000 fixed the offset at 42'000'000 - 100'000 = 41'900'000, so this
    // position maps to 200'000 and agrees with the elapsed time.
    f.device->at_us(42'100'000);
    EXPECT_EQ(us(f.clock), 200'000);
}

TEST(VirtualDeviceClock, ReadsPositionsInTheDeviceTimebase) {
    VirtualFixture f;
    f.clock.start();
    f.device->position = Timestamp{0.0, Timebase{1, 48000}};
    EXPECT_EQ(us(f.clock), 0);
    f.time.now += 1s;
    // 55'200 ticks at 1/48000 s are 1.15 s. An error this large is taken over whole, so the
    // reading shows the converted position directly.
    f.device->position = Timestamp{48000.0 + 7200.0, Timebase{1, 48000}};  // 150 ms ahead
    EXPECT_EQ(us(f.clock), 1'150'000);
}

}  // namespace
}  // namespace kestrel::support::clock
