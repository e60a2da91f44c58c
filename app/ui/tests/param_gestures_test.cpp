// The parameter gesture's arithmetic: the value the pointer's travel reaches (180 points over
// the whole range, steps, clamping), when a gesture counts as moved, and the 16-bit level sent.
#include "app/ui/chain_panel/param_gestures.hpp"

#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "model/devices/device.hpp"
#include "model/devices/scanning.hpp"
#include "model/session/session.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace {

using automation::ParamRef;
using velmora::testing::SessionBuilder;

constexpr TrackId kTrack = 2;
constexpr DeviceId kSampler = 40;
constexpr DeviceId kHosted = 50;
constexpr plugins::ParamId kStart = 0;  // the sampler's continuous start
constexpr plugins::ParamId kFour = 9;   // a hosted parameter of 4 steps
constexpr plugins::ParamId kThree = 8;  // and one of 3 steps

// A sampler (continuous "start") and a hosted device whose parameter 9 has 4 steps, stored at 0.
Session session() {
    devices::Device hosted;
    hosted.id = kHosted;
    hosted.name = "Steps";
    devices::HostedPlugin plugin;
    plugin.set_param(kFour, 0.0);
    plugin.set_param(kThree, 0.0);
    hosted.kind = plugin;
    hosted.inputs = {{"in", devices::Domain::Audio}};
    hosted.outputs = {{"out", devices::Domain::Audio}};
    plugins::PluginReading reading;
    reading.params.push_back({kFour, "mode", "", {}, 0.0, 4, true, false, false});
    reading.params.push_back({kThree, "shape", "", {}, 0.0, 3, true, false, false});
    return SessionBuilder()
        .lane(kTrack, "KEYS", devices::Domain::Events)
        .catalog_device(kTrack, 3, kSampler)
        .device(kTrack, hosted)
        .with([&](Session& s) {
            s.device_readings[kHosted] = std::make_shared<const plugins::PluginReading>(reading);
        })
        .build();
}

// A gesture as a press at y 500 begins it.
ParamDrag drag_of(DeviceId device, plugins::ParamId param, double value) {
    ParamDrag d;
    d.target = ParamRef::device_param(kTrack, device, param);
    d.device = device;
    d.param = param;
    d.start_value = value;
    d.value = value;
    d.start_y = 500.0f;
    return d;
}

TEST(ParamGestures, TravelCoversTheRangeIn180PointsAndIsClamped) {
    struct Case {
        double start;
        float travel;  // upward
        double value;
        std::uint16_t level;
    };
    const Case cases[] = {
        {0.25, 90.0f, 0.75, 49151},  // 0.75 × 65535 = 49151.25
        {0.5, 180.0f, 1.0, 65535},   //
        {0.5, -180.0f, 0.0, 0},      //
        {0.5, 400.0f, 1.0, 65535},   // beyond the top stays at it
        {0.0, 45.0f, 0.25, 16384},   // 16383.75
    };
    const Session s = session();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.travel);
        ParamDrag d = drag_of(kSampler, kStart, c.start);
        const auto level = follow_pointer(d, d.start_y - c.travel, s);
        ASSERT_TRUE(level);
        EXPECT_EQ(*level, c.level);
        EXPECT_EQ(d.value, c.value);
        EXPECT_EQ(d.start_value, c.start);
    }
}

TEST(ParamGestures, AStepOfFourIsReachedAtHalfItsTravel) {
    const Session s = session();
    ParamDrag d = drag_of(kHosted, kFour, 0.0);
    // 22.4 points make 0.1244…, which four steps round back to 0: nothing to send.
    EXPECT_FALSE(follow_pointer(d, d.start_y - 22.4f, s));
    EXPECT_EQ(d.value, 0.0);
    // 22.5 points make 0.125, whose half goes up to 0.25: one move.
    EXPECT_EQ(follow_pointer(d, d.start_y - 22.5f, s), std::optional<std::uint16_t>(16384));
    EXPECT_EQ(d.value, 0.25);
    // The same value again sends nothing.
    EXPECT_FALSE(follow_pointer(d, d.start_y - 30.0f, s));
}

// 150 / 180 in 32-bit floating point is 0.83333331…, which makes just under 2.5 steps of 3;
// formed in 64-bit it would be 2.5 exactly and round up to the top.
TEST(ParamGestures, TheTravelsShareIsFormedIn32BitFloatingPoint) {
    const Session s = session();
    ParamDrag d = drag_of(kHosted, kThree, 0.0);
    const auto level = follow_pointer(d, d.start_y - 150.0f, s);
    ASSERT_TRUE(level);
    EXPECT_EQ(d.value, 2.0 / 3.0);
    EXPECT_EQ(*level, 43690);
}

TEST(ParamGestures, MovedIsSetBeyondFourPointsAndNeverCleared) {
    struct Case {
        float out;
        bool moved;
    };
    const Case cases[] = {{3.0f, false}, {-4.0f, false}, {4.5f, true}, {5.0f, true}, {-5.0f, true}};
    const Session s = session();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        ParamDrag d = drag_of(kSampler, kStart, 0.5);
        (void)follow_pointer(d, d.start_y - c.out, s);
        (void)follow_pointer(d, d.start_y, s);
        EXPECT_EQ(d.moved, c.moved);
    }
}

TEST(ParamGestures, AnUnknownParameterChangesNothing) {
    const Session s = session();
    for (ParamDrag d : {drag_of(999, kStart, 0.5), drag_of(kHosted, 77, 0.5)}) {
        EXPECT_FALSE(follow_pointer(d, d.start_y - 90.0f, s));
        EXPECT_EQ(d.value, 0.5);
        EXPECT_TRUE(d.moved);
    }
}

TEST(ParamGestures, LevelsRoundHalvesAwayFromZero) {
    const ParamDrag d = drag_of(kSampler, kStart, 0.0);
    EXPECT_EQ(param_level(d, 1.0), 65535);
    EXPECT_EQ(param_level(d, 0.5), 32768);  // 32767.5
    EXPECT_EQ(param_level(d, 0.0), 0);
}

TEST(ParamGestures, DrivesOnlyItsOwnDeviceAndParameter) {
    const std::optional<ParamDrag> d = drag_of(kSampler, kStart, 0.0);
    EXPECT_TRUE(drives(d, kSampler, kStart));
    EXPECT_FALSE(drives(d, kSampler, 1));
    EXPECT_FALSE(drives(d, kHosted, kStart));
    EXPECT_FALSE(drives(std::nullopt, kSampler, kStart));
}

}  // namespace
}  // namespace velmora::ui
