// Media pulled through the real executor from a generated file: each member of a shared trunk
// reads its own channels over its own range from its splitter output, and a clip's effect chain
// (a plug-in host over the in-process gain effect, then a mixer filter) scales the file's samples;
// and clips in step through a shared trunk sound as the same clips reading copies of their file.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "kestrel/kestrel-implementations/nodes/testing/test_consumer.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_media_streams.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_plugins.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/vst3_home.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/delivery_formats.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/pass_meter.hpp"
#include "kestrel/kestrel-timeline/realize_graph/downstream_branches.hpp"
#include "kestrel/kestrel-timeline/realize_graph/filter_chain.hpp"
#include "kestrel/kestrel-timeline/realize_graph/splitter_outputs.hpp"
#include "kestrel/kestrel-timeline/tests/authoring_fixture.hpp"
#include "kestrel/kestrel-timeline/tests/graph_rig.hpp"
#include "kestrel/kestrel-timeline/tests/reconcile_rig.hpp"
#include "kestrel/kestrel-timeline/tests/timeline_fixtures.hpp"

namespace kestrel::test {
namespace {

constexpr std::size_t kFrames = 9600;
constexpr int kChannels = 4;

std::filesystem::path media_path() {
    return std::filesystem::temp_directory_path() /
           (std::string("velmora_trunk_pulls_") + std::to_string(::getpid()) + ".mkv");
}

class TrunkPulls : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(write_ramp_media(media_path(), {kChannels}, kFrames)); }
    static void TearDownTestSuite() { std::filesystem::remove(media_path()); }

    static float file_sample(std::int64_t frame, int channel) {
        static const std::vector<float> ramp = testing::test_ramp(kFrames, kChannels);
        return ramp.at(static_cast<std::size_t>(frame) * kChannels + static_cast<std::size_t>(channel));
    }
};

std::vector<float> plane_of(const IHostAudioBuffer& buffer, ChannelPosition position) {
    const HostAudioPlane plane = buffer.realize_for_read(code_of(position) - 1u);
    std::vector<float> samples;
    if (plane.bytes_per_sample == sizeof(std::int16_t)) {  // 16-bit as decoded: back to the file's floats
        std::vector<std::int16_t> words(plane.data.size() / sizeof(std::int16_t));
        std::memcpy(words.data(), plane.data.data(), words.size() * sizeof(std::int16_t));
        for (std::int16_t w : words) samples.push_back(static_cast<float>(w) / 32768.0f);
        return samples;
    }
    samples.resize(plane.data.size() / sizeof(float));
    std::memcpy(samples.data(), plane.data.data(), samples.size() * sizeof(float));
    return samples;
}

// Three clips read one file back to back (the file's zero at tick 0, the trunk from tick 480): one
// source, named after the earliest member; each member's output, pulled alone, carries the
// channels its statement picks (all four without one) from its own place in the file.
TEST_F(TrunkPulls, EachMemberOutputCarriesItsChannelsOverItsRange) {
    struct Member {
        std::uint32_t clip;
        std::int64_t anchor;
        std::optional<ChannelSplitList> split;
        std::vector<std::pair<ChannelPosition, int>> carried;  // output position, file channel
    };
    const ChannelSplitList swapped = *ChannelSplitList::create(
        {ChannelSplitEntry{3, ChannelPosition::L}, ChannelSplitEntry{1, ChannelPosition::R}});
    const ChannelSplitList centre = *ChannelSplitList::create(ChannelSplitEntry{2, ChannelPosition::C});
    const std::vector<Member> members{
        {1,
         480,
         std::nullopt,
         {{ChannelPosition::L, 0},
          {ChannelPosition::R, 1},
          {ChannelPosition::C, 2},
          {ChannelPosition::LFE, 3}}},
        {2, 2880, swapped, {{ChannelPosition::L, 3}, {ChannelPosition::R, 1}}},
        {3, 5280, centre, {{ChannelPosition::C, 2}}},
    };
    constexpr std::int64_t kLength = 2400;
    constexpr std::int64_t kAt = 960;  // where each pull starts within its member
    for (const Member& pulled : members) {
        SCOPED_TRACE(pulled.clip);
        std::vector<ClipDescriptor> clips;
        Trunk trunk;
        trunk.path = media_path().string();
        trunk.anchor = 480;
        for (const Member& m : members) {
            ClipDescriptor c = clip(m.clip, media_path().string(), kLength, m.anchor, m.anchor);
            if (m.split) c.channels = AudioChannelStatement::split_list(*m.split);
            clips.push_back(std::move(c));
            trunk.audio_members.push_back({clip_id(m.clip), 0, m.anchor, m.anchor, m.anchor + kLength});
        }
        const std::vector<authoring::Track> tracks{track(0, std::move(clips))};
        const std::vector<Trunk> trunks{trunk};
        const TracksContext context{tracks, kTicks};
        auto state = realize_graph::TrunkBuildState::with_carried(trunks, {});
        std::vector<NamedNode> named;
        PassMeter meter = PassMeter::install();
        std::optional<realize_graph::SplitterOutput> wanted;
        for (std::size_t k = 0; k < members.size(); ++k) {
            const Member& m = members[k];
            auto output = realize_graph::ensure_splitter_output(state, 0, named, context, clip_id(m.clip), 0,
                                                                tracks[0].clips[k].channels,
                                                                fmt::format("clip {}", m.clip));
            ASSERT_TRUE(output) << output.error().message();
            ASSERT_TRUE(output->splitter->set_output_range(output->pin_id, output->range));
            if (m.clip == pulled.clip) wanted = *output;
        }
        EXPECT_EQ(meter.counts()->source_opens, 1u);
        ASSERT_FALSE(named.empty());
        EXPECT_EQ(named.front().name, "FfmpegSource[0]");

        auto consumer =
            testing::TestConsumer::connect(node_of(wanted->splitter->shared_self()), wanted->pin, {});
        ASSERT_TRUE(consumer) << consumer.error().message();
        auto buffer = pull_until_produced(**consumer, kAt, 480);
        ASSERT_TRUE(buffer);
        for (const auto& [position, channel] : pulled.carried) {
            const std::vector<float> samples = plane_of(*buffer, position);
            ASSERT_EQ(samples.size(), 480u) << "position " << code_of(position);
            for (std::int64_t t = 0; t < 480; ++t)
                ASSERT_EQ(samples[static_cast<std::size_t>(t)], file_sample(pulled.anchor + kAt + t, channel))
                    << "position " << code_of(position) << " frame " << t;
        }
    }
}

// A file clip of its own starts its source at the clip's in-point: the stream's sample 0 is the
// file's sample at the in-point, whatever the clip's place on the timeline.
TEST_F(TrunkPulls, AnOwnFileSourceStartsAtTheClipsInPoint) {
    struct Case {
        std::int64_t offset;
        std::int64_t in_point;
    };
    for (const Case& c : std::vector<Case>{{0, 0}, {4800, 960}, {0, 2401}}) {
        SCOPED_TRACE(c.in_point);
        const std::vector<authoring::Track> tracks{
            track(0, {clip(1, media_path().string(), 2400, c.offset, c.in_point)})};
        const std::vector<Trunk> trunks;
        const TracksContext context{tracks, kTicks};
        auto state = realize_graph::TrunkBuildState::with_carried(trunks, {});
        SpanRecords records;
        std::vector<NamedNode> named;
        const SpanKey key = SpanKey::of_clip(clip_id(1));
        ASSERT_TRUE(realize_graph::ensure_span(records, named, key, c.offset, 0, ClipCoordinates{0, 0},
                                               context, state));
        const std::shared_ptr<INode> source = records.at(key).locus.head_nodes.first;
        auto stream = resolve_selected_stream_pin(source, MediaType::Audio, 0, "own");
        ASSERT_TRUE(stream);
        auto consumer = testing::TestConsumer::connect(source, *stream, {});
        ASSERT_TRUE(consumer) << consumer.error().message();
        auto buffer = pull_until_produced(**consumer, 0, 480);
        ASSERT_TRUE(buffer);
        // The stream as decoded: interleaved 16-bit.
        const HostAudioBufferDescriptor d = buffer->get_host_audio_buffer_descriptor();
        ASSERT_EQ(d.sample_format, AudioSampleFormat::S16);
        ASSERT_EQ(d.channels, static_cast<std::uint64_t>(kChannels));
        ASSERT_EQ(d.sample_count, 480u);
        const std::span<const std::uint8_t> data = buffer->get_sample_data();
        ASSERT_GE(data.size(), 480u * kChannels * sizeof(std::int16_t));
        for (std::int64_t t = 0; t < 480; ++t) {
            std::int16_t word = 0;
            std::memcpy(&word, data.data() + (static_cast<std::size_t>(t) * kChannels + 1) * sizeof word,
                        sizeof word);
            ASSERT_EQ(static_cast<float>(word) / 32768.0f, file_sample(c.in_point + t, 1)) << "frame " << t;
        }
    }
}

// A clip reading a file of its own with a channel mask: its branch sets the mask on the source's
// stream pin, and the stream then carries only the selected channels, on the positions the mask
// gives them.
TEST_F(TrunkPulls, APrivateClipsMaskSelectsItsChannels) {
    ClipDescriptor masked = clip(1, media_path().string(), 2400, 0, 0);
    masked.channels = AudioChannelStatement::mask(
        {MaskEntry{false, ChannelPosition::L}, MaskEntry{true, ChannelPosition::L},
         MaskEntry{false, ChannelPosition::R}, MaskEntry{true, ChannelPosition::R}});
    const std::vector<authoring::Track> tracks{track(0, {masked})};
    const std::vector<Trunk> trunks;
    const TracksContext context{tracks, kTicks};
    auto state = realize_graph::TrunkBuildState::with_carried(trunks, {});
    SpanRecords records;
    std::vector<NamedNode> named;
    const SpanKey key = SpanKey::of_clip(clip_id(1));
    ASSERT_TRUE(realize_graph::ensure_span(records, named, key, 0, 0, ClipCoordinates{0, 0}, context, state));
    std::uint64_t chain = 0;
    std::uint64_t switches = 0;
    auto branch =
        realize_graph::ensure_audio_ds(records, named, key, 0, masked.channels, {}, {}, canonical_stereo(),
                                       context, chain, switches, "clip 1", state);
    ASSERT_TRUE(branch) << branch.error().message();
    const std::shared_ptr<IOutputPin> head = records.at(key).locus.audio_chain_head;
    ASSERT_TRUE(head);
    EXPECT_EQ(head->query_property_value(PropertyId::AudioChannelPositions),
              Property::of<PropertyId::AudioChannelPositions>(
                  ChannelPositions({std::nullopt, ChannelPosition::L, std::nullopt, ChannelPosition::R})));
}

TEST_F(TrunkPulls, AnEffectChainAfterAFileSourceAppliesItsGains) {
    Vst3Home home;  // the test bundle's gain effect, at twice its input
    auto file = construct_from<IFileSystemSource>(IID_IFfmpegSource);
    ASSERT_TRUE(file->open_path(media_path().string()));
    const std::shared_ptr<INode> source = node_of(file->shared_self());
    auto stream = resolve_selected_stream_pin(source, MediaType::Audio, 0, "t.mkv");
    ASSERT_TRUE(stream);

    CanonicalAudio canonical;
    canonical.sample_rate = 48000;
    canonical.channel_count = 2;
    const authoring::Filter host{
        {},
        "vst3",
        {ControlWrite{*ControlAddress::from_str("vst3.uid"),
                      AuthoredValue::constant(ControlValue::of_text(kGainUid))},
         ControlWrite{*ControlAddress::from_str("vst3.params"),
                      AuthoredValue::constant(ControlValue::of_text("0=1"))},
         ControlWrite{*ControlAddress::from_str("vst3.path"),
                      AuthoredValue::constant(ControlValue::of_text(home.bundle()))}}};
    const authoring::Filter mixer{{},
                                  "audio_mixer",
                                  {ControlWrite{*ControlAddress::from_str("audio_mixer.input[0].master"),
                                                AuthoredValue::constant(ControlValue::of_float(0.25f))}}};
    auto hosted = realize_graph::build_filter_node(canonical, *stream, host, kTicks, "t.mkv filter[0] vst3");
    ASSERT_TRUE(hosted) << hosted.error().message();
    auto mixed = realize_graph::build_filter_node(canonical, hosted->output, mixer, kTicks,
                                                  "t.mkv filter[1] audio_mixer");
    ASSERT_TRUE(mixed) << mixed.error().message();
    EXPECT_TRUE(mixed->converters.empty());  // the host already delivers the canonical bus

    auto consumer = testing::TestConsumer::connect(mixed->node, mixed->output, {});
    ASSERT_TRUE(consumer) << consumer.error().message();
    auto buffer = pull_until_produced(**consumer, 960, 480);
    ASSERT_TRUE(buffer);
    for (const auto& [channel, position] :
         {std::pair{0, ChannelPosition::L}, std::pair{1, ChannelPosition::R}}) {
        const std::vector<float> samples = plane_of(*buffer, position);
        ASSERT_EQ(samples.size(), 480u);
        for (std::int64_t t = 0; t < 480; ++t)
            ASSERT_NEAR(samples[static_cast<std::size_t>(t)], 2.0f * 0.25f * file_sample(960 + t, channel),
                        1e-6)
                << "channel " << channel << " frame " << t;
    }
}

// A clip of the table below: on `track`, timeline [at, at + length) reading the file from `in`.
struct InStepClip {
    std::int32_t track;
    std::int64_t at;
    std::int64_t in;
    std::int64_t length;
    enum class Statement { None, OneChannel, Swapped, ShortSwapped, SplitFirst } statement = Statement::None;
    bool gain = false;    // a clip gain, so a clip mixer
    bool filter = false;  // an audio_mixer effect
};

// The channel statement over a file of `width` channels: a mask taking one channel (the second, a
// mono file's only one) to the centre; a mask over every channel swapping the first two (a mono
// file's channel to the right) and leaving the rest out; the same over the first two channels only;
// a split list taking the first channel to the centre.
AudioChannelStatement statement_of(InStepClip::Statement statement, int width) {
    using S = InStepClip::Statement;
    if (statement == S::SplitFirst)
        return AudioChannelStatement::split_list(
            *ChannelSplitList::create(ChannelSplitEntry{0, ChannelPosition::C}));
    std::vector<MaskEntry> entries(
        static_cast<std::size_t>(statement == S::ShortSwapped ? std::min(width, 2) : width));
    if (statement == S::OneChannel) {
        entries[width > 1 ? 1 : 0] = MaskEntry{true, ChannelPosition::C};
    } else {
        entries[0] = MaskEntry{true, ChannelPosition::R};
        if (width > 1) entries[1] = MaskEntry{true, ChannelPosition::L};
    }
    return AudioChannelStatement::mask(std::move(entries));
}

// Clips in step (one file from one origin) read it through one shared source and its splitter; the
// same clips each reading a copy of the file of its own read it through sources of their own. Both
// must deliver the same samples, over files of one, two and six channels at the timeline's rate and
// at 44.1 kHz, and every delivery.
TEST_F(TrunkPulls, ClipsInStepSoundAsTheSameClipsReadingCopiesOfTheirFile) {
    using S = InStepClip::Statement;
    constexpr std::int64_t kLength = 9600;
    struct Case {
        const char* what;
        std::vector<InStepClip> clips;  // clip n + 1 is the n-th
    };
    const std::vector<Case> cases{
        {"a duplicated track, stretches: one cutting another in two, one above, two back to back",
         {{0, 0, 0, kLength},
          {3, 0, 0, kLength},
          {0, 2400, 2400, 1200},
          {1, 1200, 1200, 4800},
          {2, 4800, 4800, 2400},
          {2, 7200, 7200, 2400}}},
        {"channel statements, one cutting another in two",
         {{0, 0, 0, kLength, S::Swapped},
          {0, 2400, 2400, 1200, S::OneChannel},
          {1, 960, 960, 7200, S::OneChannel},
          {2, 0, 0, 4800, S::ShortSwapped},
          {3, 2400, 2400, 4800, S::SplitFirst},
          {4, 0, 0, kLength}}},
        {"clip gains and filters",
         {{0, 0, 0, kLength},
          {1, 1200, 1200, 6000, S::None, true},
          {2, 2400, 2400, 4800, S::None, false, true},
          {3, 480, 480, 8400, S::Swapped, true, true}}},
        {"the file's zero after the timeline's", {{0, 2400, 0, 4800}, {1, 3600, 1200, 2400, S::OneChannel}}},
        {"the file's zero before the timeline's, ends between samples of the file",
         {{0, 0, 2400, 4800}, {1, 1237, 3637, 3001}, {2, 7, 2407, 4, S::Swapped}}},
    };
    const auto file = [](std::size_t n) {
        return std::filesystem::temp_directory_path() /
               fmt::format("velmora_trunk_in_step_{}_{}.mkv", ::getpid(), n);
    };
    constexpr std::size_t kCopies = 6;
    // The tracks of `c`, every clip reading file 0, or file n + 1 for clip n + 1.
    const auto tracks_of = [&](const Case& c, int width, bool copies) {
        std::vector<authoring::Track> tracks;
        for (std::size_t k = 0; k < c.clips.size(); ++k) {
            const InStepClip& o = c.clips[k];
            const auto n = static_cast<std::uint32_t>(k + 1);
            ClipDescriptor d = clip(n, file(copies ? n : 0).string(), o.length, o.at, o.in);
            if (o.statement != S::None) d.channels = statement_of(o.statement, width);
            if (o.gain) d.controls = {clip_gain(0.5f)};
            if (o.filter) {
                auto address = ControlAddress::from_str("audio_mixer.input[0].master");
                EXPECT_TRUE(address);
                d.filters = {authoring::Filter{
                    filter_id(n),
                    "audio_mixer",
                    {ControlWrite{*address, AuthoredValue::constant(ControlValue::of_float(0.25f))}}}};
            }
            while (tracks.size() <= static_cast<std::size_t>(o.track))
                tracks.push_back(track(static_cast<std::int32_t>(tracks.size()), {}));
            tracks[static_cast<std::size_t>(o.track)].clips.push_back(std::move(d));
        }
        return tracks;
    };
    const auto splitters = [](TimelineGraphInner& inner) {
        return std::ranges::count_if(derived_names(inner), [](const std::string& name) {
            return name.starts_with("AudioChannelSplitter");
        });
    };
    for (const int rate : {48000, 44100})
        for (const int width : {1, 2, 6}) {
            ASSERT_TRUE(write_ramp_media(file(0), {width}, kLength, rate));
            for (std::size_t n = 1; n <= kCopies; ++n)
                std::filesystem::copy_file(file(0), file(n),
                                           std::filesystem::copy_options::overwrite_existing);
            for (const Delivery& delivery : deliveries()) {
                // At 44.1 kHz, folded stereo alone: it hears every position of every width.
                if (rate != 48000 && std::string_view(delivery.what) != "folded stereo") continue;
                for (const Case& c : cases) {
                    SCOPED_TRACE(fmt::format("{}, {} channel(s) at {} Hz, delivered to {}", c.what, width,
                                             rate, delivery.what));
                    auto shared =
                        realize_tracks(tracks_of(c, width, false), delivery.delivered, delivery.format);
                    ASSERT_TRUE(shared) << shared.error().message();
                    auto own = realize_tracks(tracks_of(c, width, true), delivery.delivered, delivery.format);
                    ASSERT_TRUE(own) << own.error().message();
                    ASSERT_EQ(shared->inner->surgery_map.trunk_loci.size(), 1u);
                    EXPECT_EQ(splitters(*shared->inner), 1);
                    EXPECT_EQ(splitters(*own->inner), 0);
                    std::int64_t end = 0;
                    for (const InStepClip& o : c.clips) end = std::max(end, o.at + o.length);
                    const auto got =
                        pull_audio(*shared, {0}, static_cast<std::uint64_t>(end), delivery.positions);
                    const auto want =
                        pull_audio(*own, {0}, static_cast<std::uint64_t>(end), delivery.positions);
                    expect_same_audio(got, want, delivery.positions.size(), 0.0f);
                    EXPECT_TRUE(!heard_in(delivery, width) || any_sound(want));
                }
            }
        }
    for (std::size_t n = 0; n <= kCopies; ++n) std::filesystem::remove(file(n));
}

}  // namespace
}  // namespace kestrel::test
