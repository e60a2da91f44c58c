// A timeline over a generated file realized into a graph and pulled through its audio delegate by
// a consumer: two clips of one file in step (one source, a splitter output each) overlapping on
// two tracks, the second at half gain through its track or through its own clip mixer; the
// delivered audio equals a mix computed here.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "kestrel/kestrel-implementations/nodes/testing/test_consumer.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_media_streams.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/branch_nodes.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/delivery_formats.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/pass_meter.hpp"
#include "kestrel/kestrel-timeline/ir/timeline_ir.hpp"
#include "kestrel/kestrel-timeline/realize_graph/realization.hpp"
#include "kestrel/kestrel-timeline/tests/graph_rig.hpp"
#include "kestrel/kestrel-timeline/tests/timeline_fixtures.hpp"
#include "kestrel/kestrel-timeline/timeline.hpp"
#include "kestrel/kestrel-timeline/timeline_graph.hpp"

namespace kestrel::test {
namespace {

constexpr std::size_t kFrames = 9600;

std::filesystem::path media_path() {
    return std::filesystem::temp_directory_path() /
           (std::string("velmora_realized_timeline_") + std::to_string(::getpid()) + ".mkv");
}

float file_sample(std::int64_t frame, int channel) {
    static const std::vector<float> ramp = testing::test_ramp(kFrames, 2);
    return ramp.at(static_cast<std::size_t>(frame) * 2 + static_cast<std::size_t>(channel));
}

std::filesystem::path six_channel_path() {
    return std::filesystem::temp_directory_path() /
           (std::string("velmora_realized_timeline_6ch_") + std::to_string(::getpid()) + ".mkv");
}

float six_channel_sample(std::int64_t frame, int channel) {
    static const std::vector<float> ramp = testing::test_ramp(kFrames, 6);
    return ramp.at(static_cast<std::size_t>(frame) * 6 + static_cast<std::size_t>(channel));
}

// The tracks realized over stereo at 48 kHz and pulled 480 frames at each of `firsts`; every
// delivered sample equals `expected` (frame, channel). The realization opens `opens` file sources.
template <class Expected>
void expect_delivered_mix(const std::vector<authoring::Track>& tracks, std::size_t opens,
                          std::initializer_list<std::int64_t> firsts, Expected&& expected) {
    auto ir = TimelineIr::derive(tracks, OverlapPolicy::Error, kTicks, false);
    ASSERT_TRUE(ir) << ir.error().message();
    const SliceLanes lanes = timeline::narrow_slices_to_delivery(ir->slice_lanes, false, true);

    CanonicalAudio canonical;
    canonical.sample_rate = 48000;
    canonical.channel_count = 2;
    const auto durations = compute_slice_audio_durations(lanes.at(MediaType::Audio), kTicks, 48000);
    auto audio_delegate = make_delegate(TimelineAudioFormat{});
    PassMeter meter = PassMeter::install();
    auto inner = realize_graph::realize_graph(lanes, TracksContext{tracks, kTicks}, std::nullopt, canonical,
                                              durations, nullptr, audio_delegate,
                                              Timestamp{static_cast<double>(ir->extent), kTicks}, ir->trunks);
    ASSERT_TRUE(inner) << inner.error().message();
    EXPECT_EQ(meter.counts()->source_opens, opens);

    auto consumer = testing::TestConsumer::adopt(*inner->node_graph(), node_of(audio_delegate->shared_self()),
                                                 audio_delegate->query_output_pin());
    ASSERT_TRUE(consumer) << consumer.error().message();
    for (std::int64_t first : firsts) {
        SCOPED_TRACE(first);
        auto buffer = pull_until_produced(**consumer, first, 480);
        ASSERT_TRUE(buffer);
        for (ChannelPosition position : {ChannelPosition::L, ChannelPosition::R}) {
            const int channel = position == ChannelPosition::L ? 0 : 1;
            const HostAudioPlane plane = buffer->realize_for_read(code_of(position) - 1u);
            ASSERT_EQ(plane.data.size(), 480 * sizeof(float));
            std::vector<float> samples(480);
            std::memcpy(samples.data(), plane.data.data(), plane.data.size());
            for (std::int64_t t = 0; t < 480; ++t)
                ASSERT_NEAR(samples[static_cast<std::size_t>(t)], expected(first + t, channel), 1e-6)
                    << "channel " << channel << " frame " << first + t;
        }
    }
}

enum class HalfGain { OnTrack, OnClip };

class RealizedTimeline : public ::testing::TestWithParam<HalfGain> {};

TEST_P(RealizedTimeline, TheAudioDelegateDeliversTheMixOfItsClips) {
    ASSERT_TRUE(write_ramp_media(media_path(), {2}, kFrames));
    // Clip 1 on track 0 plays the file's [0, 4800) at 0; clip 2 on track 1 (gain 0.5) its
    // [2400, 7200) at 2400: both read the file in step.
    ClipDescriptor quiet_clip = clip(2, media_path().string(), 4800, 2400, 2400);
    if (GetParam() == HalfGain::OnClip) quiet_clip.controls = {clip_gain(0.5f)};
    authoring::Track quiet = track(1, {quiet_clip});
    if (GetParam() == HalfGain::OnTrack)
        quiet.controls = {
            TrackControlWrite{TrackControl::gain(), AuthoredValue::constant(ControlValue::of_float(0.5f))}};
    expect_delivered_mix({track(0, {clip(1, media_path().string(), 4800, 0, 0)}), quiet}, 1,
                         {960, 3360, 5760}, [](std::int64_t at, int channel) {
                             double expected = 0.0;
                             if (at < 4800) expected += file_sample(at, channel);
                             if (at >= 2400 && at < 7200) expected += 0.5 * file_sample(at, channel);
                             return expected;
                         });
    std::filesystem::remove(media_path());
}

INSTANTIATE_TEST_SUITE_P(Gains, RealizedTimeline, ::testing::Values(HalfGain::OnTrack, HalfGain::OnClip),
                         [](const ::testing::TestParamInfo<HalfGain>& gain) {
                             return gain.param == HalfGain::OnTrack ? "TrackGain" : "ClipGain";
                         });

// Track 0 plays the file's [0, 2400) and [4800, 7200) in step with a gap between; a disabled track
// reads [0, 3600) and is heard nowhere: its stretch alone, and the gap past it, are silent.
TEST(RealizedTimelineSilence, AGapAndADisabledTrackDeliverSilence) {
    ASSERT_TRUE(write_ramp_media(media_path(), {2}, kFrames));
    const std::string path = media_path().string();
    expect_delivered_mix({track(0, {clip(1, path, 2400, 0, 0), clip(3, path, 2400, 4800, 4800)}),
                          track(1, {clip(2, path, 3600, 0, 0)}, false)},
                         2, {960, 2880, 4000, 5760}, [](std::int64_t at, int channel) {
                             const bool played = at < 2400 || (at >= 4800 && at < 7200);
                             return played ? static_cast<double>(file_sample(at, channel)) : 0.0;
                         });
    std::filesystem::remove(media_path());
}

// A 6-channel file of its own whose mask keeps its channels 2 and 5 as L and R, under a stereo clip
// of the shared file: each delivered side carries the kept channel plus the stereo clip's.
TEST(RealizedTimelineMask, AMaskedSixChannelFileDeliversOnlyItsKeptChannels) {
    ASSERT_TRUE(write_ramp_media(media_path(), {2}, kFrames));
    ASSERT_TRUE(write_ramp_media(six_channel_path(), {6}, kFrames));
    using P = ChannelPosition;
    ClipDescriptor masked = clip(1, six_channel_path().string(), 4800, 0, 0);
    masked.channels = AudioChannelStatement::mask({MaskEntry{false, P::L}, MaskEntry{false, P::R},
                                                   MaskEntry{true, P::L}, MaskEntry{false, P::LFE},
                                                   MaskEntry{false, P::LS}, MaskEntry{true, P::R}});
    expect_delivered_mix({track(0, {masked}), track(1, {clip(2, media_path().string(), 4800, 2400, 2400)})},
                         2, {960, 3360, 5760}, [](std::int64_t at, int channel) {
                             double expected = 0.0;
                             if (at < 4800) expected += six_channel_sample(at, channel == 0 ? 2 : 5);
                             if (at >= 2400 && at < 7200) expected += file_sample(at, channel);
                             return expected;
                         });
    std::filesystem::remove(media_path());
    std::filesystem::remove(six_channel_path());
}

}  // namespace
}  // namespace kestrel::test
