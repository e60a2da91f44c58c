// The mixing pass through the real executor: mock upstream nodes deliver test signals to the mixer's
// inputs and a test consumer pulls the mixer's output; results are compared with a plain scalar
// mix of the same signals and gains.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "kestrel/kestrel-core/audio_mixer_controls.hpp"
#include "kestrel/kestrel-core/mix_matrix.hpp"
#include "kestrel/kestrel-core/semaphore.hpp"
#include "kestrel/kestrel-implementations/nodes/filters/audio_mixer/audio_mixer.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_consumer.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/mixer_rig.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {
namespace audio_mixer_pass_test {
namespace {

namespace controls = audio_mixer_controls;
using test::DeclaredInput;
using test::MixerRig;
using test::positions_of;
using test::test_signal;

constexpr Timebase k48k{1, 48000};

ControlSet constant(float value) {
    ControlSet set;
    EXPECT_TRUE(set.set(ControlPoint{ControlValue::of_float(value), 0}));
    return set;
}
ControlSet flag(bool value) {
    ControlSet set;
    EXPECT_TRUE(set.set(ControlPoint{ControlValue::of_bool(value), 0}));
    return set;
}
// A linear ramp from `from` at frame 0 to `to` at frame `frames` (48 kHz), then held.
ControlSet ramp(float from, float to, std::int64_t frames) {
    ControlSet set;
    EXPECT_TRUE(set.set(ControlPoint{ControlValue::of_float(from, Interpolation::Linear), 0}));
    EXPECT_TRUE(set.set(ControlPoint{ControlValue::of_float(to), frames * 70'560'000 / 48'000}));
    return set;
}
float ramp_at(float from, float to, std::int64_t frames, std::int64_t t) {
    if (t >= frames) return to;
    return from + (to - from) * static_cast<float>(t) / static_cast<float>(frames);
}

// One input of the scalar reference: its slots, its rows of ten lane gains per slot, its gain per frame.
struct ReferenceInput {
    ChannelPositions positions;
    std::vector<std::vector<float>> lanes;
    std::function<float(std::int64_t)> master = [](std::int64_t) { return 1.0f; };
};

// out[q][t]: live output q at frame t of a block starting at `first`; canonical stage identity;
// output[j][o] the gain from canonical j to output code o + 1.
std::vector<std::vector<float>> reference_mix(const std::vector<ReferenceInput>& inputs,
                                              const ChannelPositions& output,
                                              const std::vector<std::vector<float>>& output_gains,
                                              float output_master, std::int64_t first, std::uint64_t frames) {
    const std::vector<ChannelPosition> live = output.get_live_positions();
    std::vector<std::vector<float>> out(live.size(), std::vector<float>(frames, 0.0f));
    for (std::size_t q = 0; q < live.size(); ++q) {
        const std::size_t o = code_of(live[q]) - 1u;
        for (std::uint64_t t = 0; t < frames; ++t) {
            double sum = 0.0;
            const std::int64_t frame = first + static_cast<std::int64_t>(t);
            for (std::size_t k = 0; k < inputs.size(); ++k) {
                const float master = inputs[k].master(frame);
                for (std::size_t s = 0; s < inputs[k].positions.slot_count(); ++s) {
                    if (!inputs[k].positions.slots()[s] || s >= inputs[k].lanes.size()) continue;
                    const float x = test_signal(k, s, frame);
                    for (std::size_t j = 0; j < inputs[k].lanes[s].size() && j < 10; ++j)
                        sum += static_cast<double>(master) * inputs[k].lanes[s][j] * x * output_gains[j][o];
                }
            }
            out[q][t] = static_cast<float>(sum * output_master);
        }
    }
    return out;
}

std::vector<std::vector<float>> identity_output() {
    std::vector<std::vector<float>> gains(10, std::vector<float>(10, 0.0f));
    for (std::size_t i = 0; i < 10; ++i) gains[i][i] = 1.0f;
    return gains;
}

// The live output channels of a produced buffer, one list per live output slot.
std::vector<std::vector<float>> channels_of(
    const std::vector<std::shared_ptr<IResourceReservation>>& produced, const ChannelPositions& output) {
    EXPECT_EQ(produced.size(), 1u);
    if (produced.size() != 1) return {};
    auto buffer = query_interface_from_shared<IHostAudioBuffer>(produced[0]);
    EXPECT_TRUE(buffer);
    const HostAudioBufferDescriptor d = buffer->get_host_audio_buffer_descriptor();
    EXPECT_EQ(d.sample_format, AudioSampleFormat::F32);
    std::vector<std::vector<float>> out;
    if (d.channel_packing == AudioChannelPacking::Interleaved) {
        const HostAudioPlane plane = buffer->realize_for_read(0);
        const auto* samples = reinterpret_cast<const float*>(plane.data.data());
        EXPECT_EQ(plane.data.size(), d.sample_count * d.channels * sizeof(float));
        for (std::uint64_t c = 0; c < d.channels; ++c) {
            out.emplace_back();
            for (std::uint64_t t = 0; t < d.sample_count; ++t)
                out.back().push_back(samples[t * d.channels + c]);
        }
    } else {
        EXPECT_EQ(d.channels, output.slot_count());
        for (std::size_t s = 0; s < output.slot_count(); ++s) {
            if (!output.slots()[s]) continue;
            const HostAudioPlane plane = buffer->realize_for_read(s);
            EXPECT_EQ(plane.data.size(), d.sample_count * sizeof(float)) << "slot " << s;
            const auto* samples = reinterpret_cast<const float*>(plane.data.data());
            out.emplace_back(samples, samples + plane.data.size() / sizeof(float));
        }
    }
    return out;
}

void expect_near_all(const std::vector<std::vector<float>>& got, const std::vector<std::vector<float>>& want,
                     float tolerance) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t q = 0; q < got.size(); ++q) {
        ASSERT_EQ(got[q].size(), want[q].size()) << "channel " << q;
        for (std::size_t t = 0; t < got[q].size(); ++t) {
            ASSERT_NEAR(got[q][t], want[q][t], tolerance) << "channel " << q << " frame " << t;
        }
    }
}

// A mixer with its inputs and output declared, connected to a consumer and walked to Prepared.
struct Pipeline {
    MixerRig rig;
    std::unique_ptr<testing::TestConsumer> consumer;
    ChannelPositions output;
    bool planar = false;

    // The upstream delivers in the mixer's packing unless `delivered_planar` says otherwise, and
    // `extra_frames` more frames than asked.
    void add_input(const ChannelPositions& positions, std::optional<LaneMixMatrix> matrix = std::nullopt,
                   std::optional<bool> delivered_planar = std::nullopt, std::uint64_t extra_frames = 0) {
        rig.attach(DeclaredInput{positions.slot_count(), positions, std::move(matrix)});
        test::produce_signal(rig.upstreams.back(), rig.upstreams.size() - 1, positions,
                             delivered_planar.value_or(planar), extra_frames);
    }
    void connect(const ChannelPositions& out) {
        output = out;
        rig.set_output(out.slot_count(), out, planar);
        auto made = testing::TestConsumer::connect(
            rig.node, rig.node->get_output_pins().front(),
            {Property::of<PropertyId::AudioSampleRate>(48000),
             Property::of<PropertyId::AudioChannels>(out.slot_count()),
             Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::F32),
             Property::of<PropertyId::AudioChannelPacking>(planar ? AudioChannelPacking::Planar
                                                                  : AudioChannelPacking::Interleaved)});
        ASSERT_TRUE(made) << made.error().message();
        consumer = std::move(*made);
    }
    std::vector<std::vector<float>> pull(std::int64_t first, std::uint64_t frames) {
        auto produced = consumer->pull(Timestamp{static_cast<double>(first), k48k}, frames);
        EXPECT_TRUE(produced) << (produced ? "" : produced.error().message());
        if (!produced) return {};
        return channels_of(*produced, output);
    }
};

const ChannelPositions kStereo = positions_of({1, 2});

TEST(AudioMixerPass, ConstantGainCases) {
    struct Case {
        std::string name;
        std::function<void(AudioMixer&)> write;
        MixClassification classification;
        std::vector<std::function<float(std::int64_t)>> masters;  // per input; empty: silent
        float output_master;
    };
    auto one = [](std::int64_t) { return 1.0f; };
    auto half = [](std::int64_t) { return 0.5f; };
    auto none = [](std::int64_t) { return 0.0f; };
    const std::vector<Case> cases = {
        {"identity with master 1 passes through",
         [](AudioMixer&) {},
         MixClassification::Passthrough,
         {one},
         1.0f},
        {"master 0.5 mixes",
         [](AudioMixer& m) { ASSERT_TRUE(m.set_control_set(controls::input_master(0), constant(0.5f))); },
         MixClassification::Mix,
         {half},
         1.0f},
        {"output mute is silence",
         [](AudioMixer& m) { ASSERT_TRUE(m.set_control_set(controls::output_mute(), flag(true))); },
         MixClassification::Silent,
         {none},
         1.0f},
        {"output master 0.25",
         [](AudioMixer& m) { ASSERT_TRUE(m.set_control_set(controls::output_master(), constant(0.25f))); },
         MixClassification::Mix,
         {one},
         0.25f},
    };
    for (bool planar : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + (planar ? " planar" : " interleaved"));
            Pipeline p;
            p.planar = planar;
            p.add_input(kStereo);
            p.connect(kStereo);
            c.write(*p.rig.mixer);
            auto got = p.pull(480, 256);
            ReferenceInput in{kStereo, {{1.0f}, {0.0f, 1.0f}}, c.masters[0]};
            expect_near_all(got, reference_mix({in}, kStereo, identity_output(), c.output_master, 480, 256),
                            0.0f);
            EXPECT_EQ(p.rig.mixer->cache_snapshot().classification, c.classification);
        }
    }
}

TEST(AudioMixerPass, SoloAndMute) {
    auto one = [](std::int64_t) { return 1.0f; };
    auto none = [](std::int64_t) { return 0.0f; };
    {
        Pipeline p;
        p.add_input(kStereo);
        p.add_input(kStereo);
        p.connect(kStereo);
        ASSERT_TRUE(p.rig.mixer->set_control_set(controls::input_solo(1), flag(true)));
        auto got = p.pull(0, 128);
        const std::vector<std::vector<float>> lanes{{1.0f}, {0.0f, 1.0f}};
        expect_near_all(got,
                        reference_mix({{kStereo, lanes, none}, {kStereo, lanes, one}}, kStereo,
                                      identity_output(), 1.0f, 0, 128),
                        0.0f);
        ASSERT_TRUE(p.rig.mixer->set_control_set(controls::input_mute(1), flag(true)));
        got = p.pull(128, 128);
        expect_near_all(got,
                        reference_mix({{kStereo, lanes, none}, {kStereo, lanes, none}}, kStereo,
                                      identity_output(), 1.0f, 128, 128),
                        0.0f);
        EXPECT_EQ(p.rig.mixer->cache_snapshot().classification, MixClassification::Silent);
    }
}

// Mono, 5.1 and an input with a non-canonical position and its down-map, to stereo through an
// explicit downmix; constant gains, then a keyframed master on the 5.1 input, then a control
// write between two blocks.
TEST(AudioMixerPass, ThreeInputsMatchTheScalarReference) {
    auto downmix = ChannelMixMatrix::create({{ChannelPosition::L, {1.0f}},
                                             {ChannelPosition::R, {0.0f, 1.0f}},
                                             {ChannelPosition::C, {0.7f, 0.7f}},
                                             {ChannelPosition::LFE, {0.1f, 0.1f}},
                                             {ChannelPosition::LS, {0.5f}},
                                             {ChannelPosition::RS, {0.0f, 0.5f}}});
    ASSERT_TRUE(downmix);
    std::vector<std::vector<float>> output_gains(10, std::vector<float>(10, 0.0f));
    for (std::uint8_t i = 1; i <= 10; ++i)
        for (std::uint8_t o = 1; o <= 2; ++o)
            output_gains[i - 1u][o - 1u] = downmix->get(position_from_code(i), position_from_code(o));

    for (bool planar : {false, true}) {
        for (bool keyframed : {false, true}) {
            SCOPED_TRACE(std::string(planar ? "planar" : "interleaved") +
                         (keyframed ? " keyframed" : " constant"));
            Pipeline p;
            p.planar = planar;
            const ChannelPositions mono = positions_of({1});
            const ChannelPositions surround = positions_of({1, 2, 3, 4, 5, 6});
            // Position 12 is off the bus: interleaved as the second lane, planar on its own slot 11.
            std::vector<std::optional<std::uint8_t>> odd_codes =
                planar ? std::vector<std::optional<std::uint8_t>>{std::nullopt, 2,
                                                                  std::nullopt, std::nullopt,
                                                                  std::nullopt, std::nullopt,
                                                                  std::nullopt, std::nullopt,
                                                                  std::nullopt, std::nullopt,
                                                                  std::nullopt, 12}
                       : std::vector<std::optional<std::uint8_t>>{2, 12};
            const ChannelPositions odd = positions_of(odd_codes);
            std::vector<std::vector<float>> odd_rows(odd.slot_count());
            odd_rows[planar ? 1 : 0] = {0.0f, 1.0f};
            odd_rows[planar ? 11 : 1] = {0.0f, 0.0f, 0.5f, 0.0f, 0.25f};
            auto odd_matrix = LaneMixMatrix::create(odd_rows);
            ASSERT_TRUE(odd_matrix);
            p.add_input(mono);
            p.add_input(surround);
            p.add_input(odd, *odd_matrix);
            ASSERT_TRUE(set_output_downmix(*p.rig.mixer, *downmix));
            if (keyframed) {
                ASSERT_TRUE(p.rig.mixer->set_control_set(controls::input_master(1), ramp(0.0f, 1.0f, 1000)));
            }
            p.connect(kStereo);

            std::vector<std::vector<float>> surround_lanes(6);
            for (std::size_t s = 0; s < 6; ++s) {
                surround_lanes[s].assign(s + 1, 0.0f);
                surround_lanes[s][s] = 1.0f;
            }
            std::vector<ReferenceInput> reference{
                {mono, {{1.0f}}},
                {surround, surround_lanes,
                 keyframed ? std::function<float(std::int64_t)>(
                                 [](std::int64_t t) { return ramp_at(0.0f, 1.0f, 1000, t); })
                           : std::function<float(std::int64_t)>([](std::int64_t) { return 1.0f; })},
                {odd, odd_rows}};
            auto got = p.pull(240, 480);
            expect_near_all(got, reference_mix(reference, kStereo, output_gains, 1.0f, 240, 480), 2e-5f);
            EXPECT_EQ(p.rig.mixer->cache_snapshot().classification, MixClassification::Mix);

            // A control write takes effect at the next block.
            ASSERT_TRUE(p.rig.mixer->set_control_set(controls::output_master(), constant(0.5f)));
            got = p.pull(720, 480);
            expect_near_all(got, reference_mix(reference, kStereo, output_gains, 0.5f, 720, 480), 2e-5f);
        }
    }
}

// With inputs varying, a constant master of 0 silences that input even where its lane gains move.
TEST(AudioMixerPass, ZeroMasterSilencesKeyframedLanes) {
    Pipeline p;
    p.add_input(kStereo);
    p.add_input(kStereo);
    p.connect(kStereo);
    ASSERT_TRUE(p.rig.mixer->set_control_set(controls::lane_coefficient(1, 0, 0), ramp(0.0f, 2.0f, 100)));
    ASSERT_TRUE(p.rig.mixer->set_control_set(controls::input_master(1), constant(0.0f)));
    auto got = p.pull(0, 200);
    const std::vector<std::vector<float>> lanes{{1.0f}, {0.0f, 1.0f}};
    expect_near_all(got,
                    reference_mix({{kStereo, lanes}, {kStereo, lanes, [](std::int64_t) { return 0.0f; }}},
                                  kStereo, identity_output(), 1.0f, 0, 200),
                    0.0f);
    EXPECT_TRUE(p.rig.mixer->cache_snapshot().inputs_varying);
}

// The hooks' shared snapshot is one object while the mixer's pins stay, and a new one with the
// new pin once an input is attached.
TEST(AudioMixerPass, SharedHandlesAreKeptUntilAPinIsAttached) {
    MixerRig rig;
    rig.attach(DeclaredInput{kStereo.slot_count(), kStereo, std::nullopt});
    const std::shared_ptr<const NodeCoreHandles> first = rig.mixer->get_shared_node_core_handles();
    EXPECT_EQ(rig.mixer->get_shared_node_core_handles(), first);
    EXPECT_EQ(first->input_pins, rig.mixer->get_node_core_handles().input_pins);
    rig.attach(DeclaredInput{kStereo.slot_count(), kStereo, std::nullopt});
    const std::shared_ptr<const NodeCoreHandles> second = rig.mixer->get_shared_node_core_handles();
    EXPECT_NE(second, first);
    EXPECT_EQ(second->input_pins.size(), first->input_pins.size() + 1);
    EXPECT_EQ(second->input_pins, rig.mixer->get_node_core_handles().input_pins);
}

TEST(AudioMixerPass, ExecuteBeforePrepareAndMissingInputs) {
    {
        MixerRig rig;
        auto request = Request::new_shared(Semaphore::new_shared(0, 8), 1, Timestamp{0.0, k48k}, 64);
        LocalRequest local(request);
        const NodeCoreHandles handles = rig.mixer->get_node_core_handles();
        ScaffoldContext context{handles, local};
        auto executed = rig.mixer->do_execute(context);
        ASSERT_FALSE(executed);
        EXPECT_EQ(executed.error().error_type(), ErrorType::InvalidState);
        EXPECT_EQ(executed.error().message(), "AudioMixer executed before prepare assembled its cache");
        auto reserved = rig.mixer->do_reserve(context);
        ASSERT_FALSE(reserved);
        EXPECT_EQ(reserved.error().message(), "AudioMixer reserve before prepare fixed the layout");
    }
    {
        Pipeline p;
        p.add_input(kStereo);
        p.add_input(kStereo);
        p.connect(kStereo);
        // The second upstream defers its first execution: the mixer waits and publishes nothing.
        ASSERT_TRUE(p.rig.upstreams[1].mock->set_execute_retry_count(1));
        auto requests = p.consumer->add_requests({Timestamp{0.0, k48k}}, 64);
        ASSERT_TRUE(p.consumer->prepare());
        ASSERT_TRUE(p.consumer->reserve());
        ASSERT_TRUE(p.consumer->execute());
        EXPECT_TRUE(p.consumer->produced(requests[0]).empty());
        EXPECT_EQ(p.consumer->node_state(requests[0]), RequestState::Executing);
        ASSERT_TRUE(p.consumer->execute());
        EXPECT_EQ(p.consumer->produced(requests[0]).size(), 1u);
    }
}

// Inputs heard from on different passes, a later pin before an earlier one: the mixer publishes
// nothing until the last input has produced, then a mix of every input, in either packing.
TEST(AudioMixerPass, InputsArrivingOverSeveralPassesAreAllMixed) {
    // Executions each upstream defers: pin 0 at once, pin 2 before pin 1, pin 3 last.
    const std::vector<std::uint64_t> deferred{0, 2, 1, 3};
    for (bool planar : {false, true}) {
        SCOPED_TRACE(planar ? "planar" : "interleaved");
        Pipeline p;
        p.planar = planar;
        std::vector<ReferenceInput> reference;
        for (std::size_t k = 0; k < deferred.size(); ++k) {
            p.add_input(kStereo);
            ASSERT_TRUE(p.rig.upstreams[k].mock->set_execute_retry_count(deferred[k]));
            reference.push_back({kStereo, {{1.0f}, {0.0f, 1.0f}}});
        }
        p.connect(kStereo);
        auto requests = p.consumer->add_requests({Timestamp{96.0, k48k}}, 64);
        ASSERT_TRUE(p.consumer->prepare());
        ASSERT_TRUE(p.consumer->reserve());
        for (std::uint64_t pass = 0; pass < 3; ++pass) {
            ASSERT_TRUE(p.consumer->execute());
            EXPECT_TRUE(p.consumer->produced(requests[0]).empty()) << "pass " << pass;
            EXPECT_EQ(p.consumer->node_state(requests[0]), RequestState::Executing) << "pass " << pass;
        }
        ASSERT_TRUE(p.consumer->execute());
        expect_near_all(channels_of(p.consumer->produced(requests[0]), kStereo),
                        reference_mix(reference, kStereo, identity_output(), 1.0f, 96, 64), 2e-5f);
    }
}

// A derivation that fails at execute keeps the previous gains and says so once per control
// generation.
TEST(AudioMixerPass, FailedDerivationAtExecuteWarnsOncePerGeneration) {
    Pipeline p;
    p.add_input(kStereo);
    p.connect(kStereo);
    ASSERT_TRUE(p.rig.mixer->set_control_set(controls::input_master(0), constant(0.5f)));
    const std::vector<std::vector<float>> lanes{{1.0f}, {0.0f, 1.0f}};
    auto half = [](std::int64_t) { return 0.5f; };
    expect_near_all(p.pull(0, 64),
                    reference_mix({{kStereo, lanes, half}}, kStereo, identity_output(), 1.0f, 0, 64), 0.0f);

    velmora::log::Capture capture("warn");
    ASSERT_TRUE(p.rig.mixer->set_control_set(controls::lane_coefficient(0, 0, 1), constant(INFINITY)));
    for (std::int64_t block = 1; block <= 3; ++block) {
        expect_near_all(
            p.pull(64 * block, 64),
            reference_mix({{kStereo, lanes, half}}, kStereo, identity_output(), 1.0f, 64 * block, 64), 0.0f);
    }
    auto warned = [&] {
        int count = 0;
        for (const std::string& message : capture.messages())
            if (message.find("lane 0's mix coefficient to column 1 is not finite") != std::string::npos)
                ++count;
        return count;
    };
    EXPECT_EQ(warned(), 1);
    // Another write that still fails is a new generation: one more warning.
    ASSERT_TRUE(p.rig.mixer->set_control_set(controls::input_master(0), constant(0.25f)));
    (void)p.pull(256, 64);
    (void)p.pull(320, 64);
    EXPECT_EQ(warned(), 2);
    // Once the value is finite again, the new gains apply.
    ASSERT_TRUE(p.rig.mixer->set_control_set(controls::lane_coefficient(0, 0, 1), constant(0.0f)));
    auto quarter = [](std::int64_t) { return 0.25f; };
    expect_near_all(p.pull(384, 64),
                    reference_mix({{kStereo, lanes, quarter}}, kStereo, identity_output(), 1.0f, 384, 64),
                    0.0f);
}

// A Passthrough input that delivers another sample count than live outputs × F is not published
// as it is: the block goes to the kernel, which refuses the length, and nothing is published.
TEST(AudioMixerPass, PassthroughOfAnotherLengthIsMixed) {
    Pipeline p;
    p.add_input(kStereo, std::nullopt, std::nullopt, 16);
    p.connect(kStereo);
    auto requests = p.consumer->add_requests({Timestamp{480.0, k48k}}, 256);
    ASSERT_TRUE(p.consumer->prepare());
    ASSERT_TRUE(p.consumer->reserve());
    auto executed = p.consumer->execute();
    EXPECT_EQ(p.rig.mixer->cache_snapshot().classification, MixClassification::Passthrough);
    ASSERT_FALSE(executed);
    EXPECT_EQ(executed.error().message(),
              "mixer input 0: pcm length 544 does not equal samples 256 × lanes 2 (512)");
    EXPECT_TRUE(p.consumer->produced(requests[0]).empty());
}

// Control writes from another thread while blocks are mixed: every block is mixed whole with one
// generation's gain, never a blend, and the run is clean under ThreadSanitizer.
TEST(AudioMixerPass, ControlWritesRaceMixingPasses) {
    for (bool planar : {false, true}) {
        SCOPED_TRACE(planar ? "planar" : "interleaved");
        Pipeline p;
        p.planar = planar;
        p.add_input(kStereo);
        p.add_input(kStereo);
        p.connect(kStereo);
        const std::vector<float> gains{0.25f, 0.5f, 0.75f};
        std::atomic<bool> done{false};
        std::thread writer([&] {
            for (std::size_t k = 0; !done.load(); ++k) {
                ControlSet set;
                (void)set.set(ControlPoint{ControlValue::of_float(gains[k % gains.size()]), 0});
                EXPECT_TRUE(p.rig.mixer->set_control_set(controls::input_master(k % 2), std::move(set)));
                std::this_thread::yield();
            }
        });
        const std::vector<std::vector<float>> lanes{{1.0f}, {0.0f, 1.0f}};
        constexpr std::uint64_t kFrames = 64;
        for (std::int64_t block = 0; block < 40; ++block) {
            const std::int64_t first = block * static_cast<std::int64_t>(kFrames);
            auto got = p.pull(first, kFrames);
            // The block matches the scalar mix for some pair of input gains (1.0 before any write).
            bool matched = false;
            std::vector<float> candidates = gains;
            candidates.push_back(1.0f);
            for (float a : candidates) {
                for (float b : candidates) {
                    auto want = reference_mix({{kStereo, lanes, [a](std::int64_t) { return a; }},
                                               {kStereo, lanes, [b](std::int64_t) { return b; }}},
                                              kStereo, identity_output(), 1.0f, first, kFrames);
                    bool same = got.size() == want.size();
                    for (std::size_t q = 0; same && q < got.size(); ++q) {
                        same = got[q].size() == want[q].size();
                        for (std::size_t t = 0; same && t < got[q].size(); ++t)
                            same = std::fabs(got[q][t] - want[q][t]) <= 1e-6f;
                    }
                    matched = matched || same;
                }
            }
            EXPECT_TRUE(matched) << "block " << block;
        }
        done = true;
        writer.join();
    }
}

using AudioMixerPassDeathTest = ::testing::Test;

// An input attached after the first prepare: the next prepare replaces the layout at once, while
// the stages follow only at the next derivation (the controls have not moved since). The second
// block's outcome; the first input's master 0.5 makes the mix a Mix.
KestrelResult<std::vector<std::shared_ptr<IResourceReservation>>> mix_after_a_late_attach() {
    Pipeline p;
    p.add_input(kStereo);
    p.connect(kStereo);
    EXPECT_TRUE(p.rig.mixer->set_control_set(controls::input_master(0), constant(0.5f)));
    (void)p.pull(0, 64);
    p.add_input(kStereo);
    for (NodeState state : {NodeState::Negotiating, NodeState::Connected, NodeState::Prepared})
        EXPECT_TRUE(p.rig.upstreams.back().mock->set_state(state));
    return p.consumer->pull(Timestamp{64.0, k48k}, 64);
}

// Checked processes stop where the cached stages and the delivered buffers break the pass's
// assumptions; an unchecked process mixes only the inputs that have stages.
TEST(AudioMixerPassDeathTest, CheckedPassStopsOnDivergentStagesAndInterleavedPlanarInput) {
    if (std::getenv("KESTREL_PLAYER_CHECKED") == nullptr) {
        auto produced = mix_after_a_late_attach();
        ASSERT_TRUE(produced) << produced.error().message();
        const std::vector<std::vector<float>> lanes{{1.0f}, {0.0f, 1.0f}};
        auto half = [](std::int64_t) { return 0.5f; };
        expect_near_all(channels_of(*produced, kStereo),
                        reference_mix({{kStereo, lanes, half}}, kStereo, identity_output(), 1.0f, 64, 64),
                        0.0f);
    }
    // The child processes run the test again from the start and read the switch afresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("KESTREL_PLAYER_CHECKED", "1", 1);
    EXPECT_DEATH((void)mix_after_a_late_attach(),
                 "AudioMixer cached stages \\(1\\) diverge from the layout \\(2\\)");
    EXPECT_DEATH(
        {
            Pipeline p;
            p.planar = true;
            p.add_input(kStereo, std::nullopt, false);
            p.connect(kStereo);
            (void)p.pull(0, 64);
        },
        "AudioMixer planar path received a non-planar input buffer");
    unsetenv("KESTREL_PLAYER_CHECKED");
}

}  // namespace
}  // namespace audio_mixer_pass_test
}  // namespace kestrel
