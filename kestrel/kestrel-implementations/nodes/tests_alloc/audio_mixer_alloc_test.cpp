// The mixer's hot path: with warmed scratch the mixing kernel allocates nothing, and a whole pass
// (the executor, the mock inputs and the mixer's execute) allocates no more for a longer block or
// for more keyframes inside the block.
#include <vector>

#include <gtest/gtest.h>

#include "base/tests_alloc/counting_allocator.hpp"
#include "kestrel/kestrel-core/audio_mixer_controls.hpp"
#include "kestrel/kestrel-core/mix_matrix.hpp"
#include "kestrel/kestrel-core/mix_passes.hpp"
#include "kestrel/kestrel-core/semaphore.hpp"
#include "kestrel/kestrel-implementations/domains/domains_registration.hpp"
#include "kestrel/kestrel-implementations/images/images_registration.hpp"
#include "kestrel/kestrel-implementations/mocks/mock_nodes.hpp"
#include "kestrel/kestrel-implementations/nodes/filters/audio_mixer/audio_mixer.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/engine_registries.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_consumer.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/mixer_rig.hpp"
#include "kestrel/kestrel-implementations/support/audio/audio_registration.hpp"
#include "kestrel/kestrel-implementations/support/support_registration.hpp"
#include "kestrel/kestrel-interfaces/requests.hpp"
#include "kestrel/kestrel-object-system/class_table.hpp"

namespace kestrel {
namespace {

using velmora::testing::allocations_of;

// Counts allocations at three levels: the mixing kernel called directly, whole pulls through a
// consumer, and the mixer's prepare step. Each test first runs its work uncounted, so that storage
// and layouts kept between calls already exist, and then measures. The kernel has to reach zero,
// while pulls and prepares are compared with another measured count instead of a fixed number. The
// environment class registers the engine before the first test runs, because the rigs build real
// nodes.
class Registries : public ::testing::Environment {
public:
    void SetUp() override { kestrel::testing::register_engine_once(); }
};
// GoogleTest takes ownership of the environment and deletes it. The variable exists so that the
// registration runs during static initialisation, ahead of the test run.
[[maybe_unused]] const auto* const kRegistries = ::testing::AddGlobalTestEnvironment(new Registries);

const ChannelPositions kStereo = test::positions_of({1, 2});

TEST(AudioMixerAllocation, WarmedKernelCallsAllocateNothing) {
    auto lanes = LaneMixMatrix::create({{0.5f}, {0.0f, 0.5f}});
    ASSERT_TRUE(lanes);
    auto stage = effective_input_lanes(*lanes, false, false, false, kStereo, 1.0f);
    std::vector<ChannelMixMatrix::Row> rows;
    for (std::uint8_t i = 1; i <= 10; ++i) {
        // Codes start at 1 and columns at 0, so code 3 gets its 1.0 in column 2 and the ten rows
        // form an identity matrix.
        std::vector<float> row(10, 0.0f);
        row[i - 1u] = 1.0f;
        rows.emplace_back(position_from_code(i), row);
    }
    auto identity = ChannelMixMatrix::create(rows);
    auto to_stereo = ChannelMixMatrix::create({{ChannelPosition::L, {1.0f}},
                                               {ChannelPosition::R, {0.0f, 1.0f}},
                                               {ChannelPosition::C, {0.7f, 0.7f}}});
    ASSERT_TRUE(stage && identity && to_stereo);
    auto canonical = effective_canonical_matrix(*identity, {});
    auto output = effective_output_matrix(*to_stereo, {}, kStereo.get_live_positions(), 0.7f);
    ASSERT_TRUE(canonical && output);
    std::vector<float> samples(2 * 1024, 0.25f);
    const std::vector<MixInput> inputs{{kStereo, *stage, samples}, {kStereo, *stage, samples}};
    VaryingLaneMatrix ramps;
    // The segment lengths of each ramp or product add up to the block: 512 + 512 for the first
    // lane, 1024 for both factors of the second.
    ramps.rows = {
        {VaryingCoeff::ramp({{512, 0.0f, 0.001f}, {512, 0.5f, 0.0f}})},
        {VaryingCoeff::constant(0.0f), VaryingCoeff::product({{1024, 1.0f, 0.0f}}, {{1024, 0.0f, 0.001f}})}};
    // One input has varying coefficients and the other the fixed stage, so a single call covers
    // both kinds.
    const std::vector<VaryingMixInput> varying{{kStereo, ramps, samples}, {kStereo, *stage, samples}};
    MixScratch scratch;
    // Both kernels run once at the full 1024 frames in the same scratch before anything is
    // counted; without this the first counted call would include the scratch's growth.
    ASSERT_TRUE(mix_into(scratch, inputs, *canonical, kStereo, *output, 1024));
    ASSERT_TRUE(mix_varying_into(scratch, varying, *canonical, kStereo, *output, 1024));
    EXPECT_EQ(
        allocations_of([&] { EXPECT_TRUE(mix_into(scratch, inputs, *canonical, kStereo, *output, 1024)); }),
        0u);
    // A shorter block in the same scratch.
    const std::span<const float> head(samples.data(), 2 * 128);
    const std::vector<MixInput> short_inputs{{kStereo, *stage, head}, {kStereo, *stage, head}};
    EXPECT_EQ(allocations_of(
                  [&] { EXPECT_TRUE(mix_into(scratch, short_inputs, *canonical, kStereo, *output, 128)); }),
              0u);
    // This full-length call follows the 128-frame one, so it also shows that a short block does
    // not make the scratch give up storage the next long block needs.
    EXPECT_EQ(allocations_of([&] {
                  EXPECT_TRUE(mix_varying_into(scratch, varying, *canonical, kStereo, *output, 1024));
              }),
              0u);
}

struct Pass {
    // Members are destroyed in reverse order, so the consumer goes before the rig whose node it is
    // connected to.
    test::MixerRig rig;
    std::unique_ptr<testing::TestConsumer> consumer;

    Pass() {
        for (int k = 0; k < 2; ++k) {
            rig.attach(test::DeclaredInput{2, kStereo, std::nullopt});
            test::produce_signal(rig.upstreams.back(), rig.upstreams.size() - 1, kStereo, false);
        }
        rig.set_output(2, kStereo, false);
        auto made = testing::TestConsumer::connect(
            rig.node, rig.node->get_output_pins().front(),
            {Property::of<PropertyId::AudioSampleRate>(48000), Property::of<PropertyId::AudioChannels>(2),
             Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::F32),
             Property::of<PropertyId::AudioChannelPacking>(AudioChannelPacking::Interleaved)});
        EXPECT_TRUE(made);
        // A constructor cannot use the fatal ASSERT macros, so a failed connection leaves the
        // consumer null and the test has to check it before pulling.
        if (made) consumer = std::move(*made);
    }
    // Start is in frames, as the timebase is 1/48000. The count covers the whole pull, upstream
    // mocks included, and a failed pull still returns a count but marks the test as failed.
    std::size_t count(double start, std::uint64_t frames) {
        std::size_t n = 0;
        n = allocations_of([&] { EXPECT_TRUE(consumer->pull(Timestamp{start, {1, 48000}}, frames)); });
        return n;
    }
};

TEST(AudioMixerAllocation, APassAllocatesNoMoreForLongerBlocksOrMoreKeyframes) {
    Pass pass;
    ASSERT_TRUE(pass.consumer);
    // Keyframes on the first input's master: 2 inside [0, 1024), 16 inside [1024, 2048).
    ControlSet master;
    // Control times use a finer unit than frames: one frame is exactly 1470 units, so frame 512
    // lands on 752640 with no rounding.
    auto at = [](std::int64_t frame) { return frame * 70'560'000 / 48'000; };
    ASSERT_TRUE(master.set(ControlPoint{ControlValue::of_float(1.0f, Interpolation::Linear), at(0)}));
    ASSERT_TRUE(master.set(ControlPoint{ControlValue::of_float(0.5f, Interpolation::Linear), at(512)}));
    // The last keyframe falls on frame 1024 + 64 * 15 = 1984, still inside the second block.
    // Alternating values keep the gain moving between every pair.
    for (std::int64_t k = 0; k < 16; ++k) {
        ASSERT_TRUE(master.set(ControlPoint{
            ControlValue::of_float(k % 2 == 0 ? 0.25f : 0.75f, Interpolation::Linear), at(1024 + 64 * k)}));
    }
    ASSERT_TRUE(pass.rig.mixer->set_control_set(audio_mixer_controls::input_master(0), master));
    // Warm every size and position once.
    for (int round = 0; round < 2; ++round) {
        (void)pass.count(0, 1024);
        (void)pass.count(1024, 1024);
        (void)pass.count(4096, 128);
    }
    // The executor's own bookkeeping varies by a few allocations from pass to pass; the least of a
    // few passes is what each case costs.
    auto least = [&](double start, std::uint64_t frames) {
        // Starts at the largest value of the type, so the first measured pass replaces it.
        std::size_t best = ~std::size_t{0};
        for (int k = 0; k < 4; ++k) best = std::min(best, pass.count(start, frames));
        return best;
    };
    const std::size_t few = least(0, 1024);
    const std::size_t many = least(1024, 1024);
    // Frames 4096 and 8192 both lie past the last keyframe, so these two cases differ in length
    // and not in automation.
    const std::size_t short_block = least(4096, 128);
    const std::size_t long_block = least(8192, 1024);
    EXPECT_EQ(few, many);
    // A longer block may cost less but not more, whereas the two keyframe cases above have equal
    // lengths and must match exactly.
    EXPECT_LE(long_block, short_block);
    EXPECT_GT(few, 0u);  // the probe sees the pass
}

// A prepare whose pins declare what the cached layout was resolved from keeps that layout: it
// allocates only what reading the declarations does, however many inputs there are.
TEST(AudioMixerAllocation, APrepareOverUnchangedPinsOnlyReadsThem) {
    test::MixerRig rig;
    rig.set_output(2, kStereo, false);
    for (int k = 0; k < 4; ++k) rig.attach(test::DeclaredInput{2, kStereo, std::nullopt});
    auto request = Request::new_shared(Semaphore::new_shared(0, 8), 1, Timestamp{0.0, {1, 48000}}, 64);
    LocalRequest local(request);
    const NodeCoreHandles handles = rig.mixer->get_node_core_handles();
    ScaffoldContext context{handles, local};
    // The first prepare resolves the layout and leaves it cached; it stays uncounted because only
    // the repeat is under test.
    ASSERT_TRUE(rig.mixer->do_prepare(context));
    const std::size_t reading = allocations_of([&] {
        EXPECT_TRUE(AudioMixer::read_layout_source(handles.input_pins, handles.output_pins.front()));
    });
    // Equality leaves no room for resolving the layout again: any allocation beyond reading the
    // pins would push the count over the baseline.
    EXPECT_EQ(allocations_of([&] { EXPECT_TRUE(rig.mixer->do_prepare(context)); }), reading);
}

// Wired, the input pins answer from their memos: once those stand, a prepare reads only the
// output pin's declarations, however many inputs there are.
TEST(AudioMixerAllocation, AWiredPrepareOverStandingMemosReadsOnlyTheOutput) {
    test::MixerRig rig;
    rig.set_output(2, kStereo, false);
    for (int k = 0; k < 4; ++k) rig.attach(test::DeclaredInput{2, kStereo, std::nullopt});
    // The states are entered in this order to take the node through negotiation to connected, the
    // wired condition in which the input pins can answer from memos.
    for (NodeState state : {NodeState::Negotiating, NodeState::Connected})
        ASSERT_TRUE(rig.mixer->set_state(state));
    auto request = Request::new_shared(Semaphore::new_shared(0, 8), 1, Timestamp{0.0, {1, 48000}}, 64);
    LocalRequest local(request);
    const NodeCoreHandles handles = rig.mixer->get_node_core_handles();
    ScaffoldContext context{handles, local};
    ASSERT_TRUE(rig.mixer->do_prepare(context));
    ASSERT_TRUE(rig.mixer->do_prepare(context));
    // The source object is built inside the lambda, so whatever its construction allocates belongs
    // to the baseline as well.
    const std::size_t reading = allocations_of([&] {
        MixerLayoutSource source;
        source.read_output(*handles.output_pins.front());
    });
    EXPECT_EQ(allocations_of([&] { EXPECT_TRUE(rig.mixer->do_prepare(context)); }), reading);
    // Reading all the pins must cost strictly more than reading the output alone. Otherwise the
    // equality above could hold even if prepare still read every input.
    EXPECT_LT(
        reading, allocations_of([&] {
            EXPECT_TRUE(AudioMixer::read_layout_source(handles.input_pins, handles.output_pins.front()));
        }));
}

}  // namespace
}  // namespace kestrel
