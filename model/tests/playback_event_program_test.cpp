/*
 * Checks how an event program turns resolved notes and controls into what is played. Events pass
 * through the stages in order: native stages change them, hosted stages hand them to a runner
 * given by the caller, and splits send them through branches chosen by key or velocity. Other
 * tests cover curve interpolation, automation that prefers the clip over the track, and the
 * building of stages from a device chain. Small builders at the top make the notes and stages that
 * the tests combine.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "model/devices/device.hpp"
#include "model/playback/event_program.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora {
namespace {

using playback::EventBranch;
using playback::EventProgram;
using playback::EventStage;
using playback::PlaybackPoint;

// Length is fixed at 100 and the default velocity is mid-range, so a test states only what it
// cares about.
ResolvedNote note(std::uint32_t id, std::uint64_t start, std::uint8_t semitone,
                  std::uint16_t velocity = 40000) {
    ResolvedNote n;
    n.instance.source = NoteId{id};
    n.start = Samples{start};
    n.length = Samples{100};
    n.pitch.semitone = semitone;
    n.velocity = Level{velocity};
    return n;
}

EventStage transposer(DeviceId device, std::int8_t semitones) {
    effects::NativeEventProcessor p;
    p.value = effects::Transposer{semitones, effects::Scale::Chromatic};
    return EventStage{EventStage::Native{device, p}};
}

EventStage hosted(DeviceId device) {
    return EventStage{
        EventStage::Hosted{playback::HostedEventPlugin{plugins::PluginId::vst3({}), {}, {}, {}}, device}};
}

// Branches are taken by value and moved in, so callers can pass temporary lists.
EventStage split(std::vector<EventBranch> branches) {
    return EventStage{EventStage::Split{std::move(branches)}};
}

TEST(CurveValueAtTest, EdgeCases) {
    // Each point is a time, a value, a shape and a bend amount. The shape belongs to the segment
    // that starts at the point, so the last point's shape matters only for what follows it.
    const std::vector<PlaybackPoint> ramp = {{0, 0.0f, Shape::Linear, 0}, {100, 1.0f, Shape::Linear, 0}};
    const std::vector<PlaybackPoint> one = {{50, 0.7f, Shape::Linear, 0}};
    const std::vector<PlaybackPoint> hold = {{0, 0.2f, Shape::Hold, 0}, {100, 0.9f, Shape::Hold, 0}};
    const std::vector<PlaybackPoint> up = {{0, 0.0f, Shape::Bend, 50}, {100, 1.0f, Shape::Hold, 0}};
    const std::vector<PlaybackPoint> down = {{0, 0.0f, Shape::Bend, -50}, {100, 1.0f, Shape::Hold, 0}};
    const std::vector<PlaybackPoint> same = {
        {10, 0.1f, Shape::Linear, 0}, {10, 0.6f, Shape::Linear, 0}, {20, 0.8f, Shape::Linear, 0}};
    struct Case {
        const std::vector<PlaybackPoint>* points;
        std::uint64_t at;
        float value;
    };
    const std::vector<PlaybackPoint> none;
    // The fraction along a segment is rounded to steps of 1/65535 after the bend is applied.
    // Halfway along the ramp is 0.5 * 65535 = 32767.5, rounded to 32768, which is why the expected
    // values are written as quotients. An empty curve gives 0, and times outside the points take
    // the nearest end value.
    const Case cases[] = {
        {&none, 5, 0.0f},
        {&one, 0, 0.7f},
        {&one, 50, 0.7f},
        {&one, 1000000, 0.7f},
        {&ramp, 100, 1.0f},                                // on a point: the next segment
        {&ramp, 50, 0.0f + (32768.0f / 65535.0f) * 1.0f},  // 0.50000763
        {&ramp, 0, 0.0f},
        {&ramp, 500, 1.0f},
        {&hold, 99, 0.2f},
        {&hold, 100, 0.9f},
        {&up, 50, 16384.0f / 65535.0f},    // f squared: 0.25
        {&down, 25, 32768.0f / 65535.0f},  // square root of 0.25: 0.5
        {&same, 10, 0.6f},                 // two points at one time: the later starts its segment
        {&same, 15, 0.6f + (32768.0f / 65535.0f) * (0.8f - 0.6f)},
    };
    for (const auto& c : cases) {
        // Compared exactly, so the expected values must follow the same float steps as the code
        // under test.
        EXPECT_EQ(playback::curve_value_at(*c.points, c.at), c.value) << "at " << c.at;
    }
    EXPECT_FLOAT_EQ(playback::curve_value_at(ramp, 50), 0.50000763f);
}

TEST(EventProgramTest, SplitSendsNotesToTheirBranches) {
    // The ranges meet without overlapping at 59 and 60, and the branches shift in opposite
    // directions. Note 60 becomes 72 and note 59 becomes 47, so a note sent to the wrong branch or
    // to both would show.
    EventBranch low{{transposer(1, -12)}, std::pair<std::uint8_t, std::uint8_t>{0, 59}, std::nullopt};
    EventBranch high{{transposer(2, 12)}, std::pair<std::uint8_t, std::uint8_t>{60, 127}, std::nullopt};
    EventProgram program;
    program.stages = {split({low, high})};
    program.events.notes = {note(1, 0, 60), note(2, 0, 59)};
    ResolvedControl per_note;
    // This control is tied to the first note, so it must follow that note into the high branch.
    // The other one belongs to no note and must not be doubled by having two branches.
    per_note.target = ResolvedTarget::for_note(program.events.notes[0].instance);
    ResolvedControl cc;
    cc.target = ResolvedTarget::for_cc(7);
    cc.at = Samples{5};
    program.events.controls = {per_note, cc};

    const auto out = program.realize({});
    ASSERT_EQ(out.notes.size(), 2u);
    EXPECT_EQ(out.notes[0].instance.source, NoteId{1}) << "sorted by start, then note identity";
    EXPECT_EQ(out.notes[0].pitch.semitone, 72) << "middle C goes to the high branch only";
    EXPECT_EQ(out.notes[1].pitch.semitone, 47);
    ASSERT_EQ(out.controls.size(), 2u) << "the shared value once, the per-note value from its branch";
    EXPECT_EQ(out.controls[0].target.kind, ResolvedTarget::Note);
    EXPECT_EQ(out.controls[1].target.kind, ResolvedTarget::Cc);
}

TEST(EventProgramTest, VelocityFilterAndEmptyWalk) {
    EventBranch loud{{}, std::nullopt, std::pair<std::uint8_t, std::uint8_t>{127, 127}};
    EXPECT_TRUE(loud.takes(note(1, 0, 60, 65535))) << "a level of 65535 counts as velocity 127";
    // 65000 * 127 / 65535 is about 125.96, which rounds to 126 and falls just short of the range.
    EXPECT_FALSE(loud.takes(note(1, 0, 60, 65000)));  // 126.0
    EventBranch any{{}, std::nullopt, std::nullopt};
    // Missing ranges take everything, including key 0 at velocity 0.
    EXPECT_TRUE(any.takes(note(1, 0, 0, 0)));

    EventProgram program;
    program.events.notes = {note(3, 10, 64)};
    // The empty runner is fine here because there is no hosted stage that would call it.
    EXPECT_EQ(program.realize({}), program.events) << "no stages: the input unchanged";
}

TEST(EventProgramTest, HostedStagesRunThroughTheRunner) {
    EventProgram program;
    program.stages = {hosted(4), transposer(5, 1)};
    program.events.notes = {note(1, 0, 60)};
    int runs = 0;
    const auto out = program.realize([&](const EventStage::Hosted& stage, ResolvedEvents events) {
        ++runs;
        EXPECT_EQ(stage.device, DeviceId{4});
        // The added note comes out as 41, not 40, which shows that the runner's result goes on to
        // the transposer after it. It starts at 50, so it is second in the output.
        events.notes.push_back(note(2, 50, 40));
        return events;
    });
    EXPECT_EQ(runs, 1);
    ASSERT_EQ(out.notes.size(), 2u);
    EXPECT_EQ(out.notes[1].pitch.semitone, 41);
}

TEST(EventProgramTest, HasHosted) {
    EXPECT_FALSE(transposer(1, 0).has_hosted());
    EXPECT_TRUE(hosted(1).has_hosted());
    EXPECT_FALSE(split({EventBranch{{transposer(1, 0)}, {}, {}}, EventBranch{}}).has_hosted());
    EXPECT_FALSE(split({}).has_hosted());
    // The hosted stage sits two splits down and in the second branch, so a search that stops at
    // the first branch or the first level would miss it.
    const auto deep = split({EventBranch{{transposer(1, 0)}, {}, {}},
                             EventBranch{{split({EventBranch{{hosted(2)}, {}, {}}})}, {}, {}}});
    EXPECT_TRUE(deep.has_hosted());
}

TEST(EventProgramTest, ParametersWalkNativeStagesAndBranches) {
    const std::vector<EventStage> stages = {transposer(1, 0), hosted(2),
                                            split({EventBranch{{transposer(3, 0)}, {}, {}}})};
    const auto params = EventProgram::parameters(stages);
    const auto per = effects::Transposer{}.params().size();
    // Only the two transposers contribute, the one inside the branch included; the hosted stage
    // adds none. The order follows the walk, so device 1 comes first and device 3 last.
    ASSERT_EQ(params.size(), 2 * per);
    EXPECT_EQ(params.front().first, DeviceId{1});
    EXPECT_EQ(params.back().first, DeviceId{3});
}

TEST(EventProgramTest, AutomatedValuesWithDepth) {
    EventProgram program;
    // The two origins differ, so clip and track curves are read at different times for the same
    // position.
    program.clip_origin = 1000;
    program.track_origin = 5000;
    const automation::Curve full({automation::Breakpoint{1, Samples{0}, Level{65535}, Shape::Hold}});
    const automation::Curve late({automation::Breakpoint{1, Samples{2000}, Level{0}, Shape::Hold}});
    // Device 7, parameter 0 has a clip binding at full depth and a track binding at about half
    // depth. Both are set at first, to show which one wins.
    program.automation = {
        {7, 0, playback::EventBinding{automation::ParamRef::track_pan(1), late, 65535},
         playback::EventBinding{automation::ParamRef::track_pan(1), full, 32768}},
    };
    // The clip curve holds its first value before its first point, so it answers first.
    EXPECT_EQ(program.automated_value(7, 0, 0), 0.0);
    // With the clip binding gone, the track curve is used.
    program.automation[0].clip.reset();
    const auto pan = program.automated_value(7, 0, 0);
    ASSERT_TRUE(pan.has_value());
    EXPECT_NEAR(*pan, 0.75, 0.0001) << "depth 32768 on a pan moves 65535 to about 0.75";
    // In steps of 65535 this is 32767.5 + 16384 = 49151.5, rounded to 49152.
    EXPECT_EQ(*pan, 49152.0 / 65535.0) << "0.5 + 0.5 * 32768 / 65535, quantized";
    // Both the device and the parameter must match; otherwise there is no value, which differs
    // from a value of 0.
    EXPECT_EQ(program.automated_value(7, 1, 0), std::nullopt);
    EXPECT_EQ(program.automated_value(8, 0, 0), std::nullopt);
}

TEST(EventProgramTest, ProjectsHostedDevices) {
    devices::Device device;
    device.id = 3;
    devices::HostedPlugin plugin;
    plugin.id = plugins::StoredPluginId::known(plugins::PluginId::vst3({}));
    plugin.path = "/plugins/arp.vst3";
    plugin.params = {{1, 0.25}, {4, 0.5}};
    device.kind = plugin;
    const auto projected = playback::HostedEventPlugin::project(device);
    ASSERT_TRUE(projected.has_value());
    EXPECT_EQ(projected->path, "/plugins/arp.vst3");
    EXPECT_EQ(projected->params.size(), 2u);
    // No state was stored on the plug-in, so the projection has a null pointer here.
    EXPECT_EQ(projected->state, nullptr);

    plugin.id = plugins::StoredPluginId::foreign("lv2", "x");
    // The device holds its own copy of the plug-in, so the changed id has to be assigned again. A
    // foreign id can't be projected, and the result is empty.
    device.kind = plugin;
    EXPECT_FALSE(playback::HostedEventPlugin::project(device).has_value());
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// The port domains are set apart from the kind, so one kind can be placed as an event device or an
// audio device.
devices::Device device_with(DeviceId id, devices::DeviceKind kind, devices::Domain in, devices::Domain out) {
    devices::Device d;
    d.id = id;
    d.kind = std::move(kind);
    d.inputs = {devices::Port{"in", in}};
    d.outputs = {devices::Port{"out", out}};
    return d;
}

TEST(EventProgramTest, StagesFromAChain) {
    using devices::Domain;
    devices::HostedPlugin plugin;
    plugin.id = plugins::StoredPluginId::known(plugins::PluginId::vst3({}));
    effects::NativeEventProcessor transpose;
    transpose.value = effects::Transposer{};

    devices::ChainSlot low;
    low.key = devices::Range{0, 59};
    low.chain.spine = {device_with(11, transpose, Domain::Events, Domain::Events)};
    // This slot has a velocity range but no devices. It must still become a branch, or loud notes
    // would have no way through the split.
    devices::ChainSlot loud;
    loud.vel = devices::Range{100, 127};
    devices::ContainerKind container;
    container.slots = {low, loud};

    devices::Chain chain;
    // Devices 2 and 3 share a plug-in, and 4 and 5 share a container, so only their ports decide
    // whether they become stages. Of the six, 1, 2 and 4 take events in and give events out.
    chain.spine = {
        device_with(1, transpose, Domain::Events, Domain::Events),
        device_with(2, plugin, Domain::Events, Domain::Events),
        device_with(3, plugin, Domain::Events, Domain::Audio),  // an instrument plug-in: no stage
        device_with(4, container, Domain::Events, Domain::Events),
        device_with(5, container, Domain::Audio, Domain::Audio),  // an audio rack: no stage
        device_with(6, devices::NativeKind{}, Domain::Audio, Domain::Audio),
    };
    const auto stages = EventStage::from_chain(chain);
    ASSERT_EQ(stages.size(), 3u);
    // std::get throws if a stage is of another kind, so these lines check the kind as well as the
    // device.
    EXPECT_EQ(std::get<EventStage::Native>(stages[0].value).device, DeviceId{1});
    EXPECT_EQ(std::get<EventStage::Hosted>(stages[1].value).device, DeviceId{2});
    const auto& split = std::get<EventStage::Split>(stages[2].value);
    ASSERT_EQ(split.branches.size(), 2u);
    EXPECT_EQ(split.branches[0].key_range, (std::pair<std::uint8_t, std::uint8_t>{0, 59}));
    EXPECT_EQ(split.branches[0].stages.size(), 1u);
    EXPECT_EQ(split.branches[1].velocity_range, (std::pair<std::uint8_t, std::uint8_t>{100, 127}));
    EXPECT_TRUE(split.branches[1].stages.empty());
    EXPECT_TRUE(stages[1].has_hosted());
}

}  // namespace
}  // namespace velmora
