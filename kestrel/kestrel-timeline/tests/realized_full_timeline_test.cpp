// A timeline authored through its verbs over generated media, with every kind of clip, filter and
// track write, realized into a graph and pulled through both delegates by consumers. The audio
// delegate delivers a mix computed here from the files' samples, plus what the synthesizer and
// sampler clips render when their tracks are realized alone; the video delegate delivers the movie's
// decoded frames at the delivered size and black in the gap between its clips.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "kestrel/kestrel-core/control_values.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_consumer.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_media_streams.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_media_writer.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/vst3_home.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/branch_nodes.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/delivery_formats.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/full_reconcile.hpp"
#include "kestrel/kestrel-timeline/realize_graph/realization.hpp"
#include "kestrel/kestrel-timeline/tests/authoring_fixture.hpp"
#include "kestrel/kestrel-timeline/tests/graph_rig.hpp"
#include "kestrel/kestrel-timeline/tests/picture_rig.hpp"
#include "kestrel/kestrel-timeline/timeline.hpp"
#include "kestrel/kestrel-timeline/timeline_graph.hpp"

namespace kestrel::test {
namespace {

// 48000 / 25 = 1920. The whole timeline is 15 video frames, 28800 ticks, and a pull of 480 is a
// quarter of a video frame.
constexpr std::int64_t kFrame = 1920;  // one video frame in ticks of 48 kHz
constexpr std::int64_t kLength = 15 * kFrame;
constexpr std::uint64_t kPull = 480;

std::filesystem::path media(const char* name) { return std::filesystem::temp_directory_path() / name; }

// The ramps are interleaved: frame 100, channel 5 of 6 is element 605. A position outside the ramp
// throws instead of reading past it.
float ramp_sample(const std::vector<float>& ramp, int channels, std::int64_t frame, int channel) {
    return ramp.at(static_cast<std::size_t>(frame * channels + channel));
}

// Under the Error policy clips that overlap on one track are refused, so clips meant to sound
// together go on separate tracks.
Timeline av_timeline() {
    TimelineId id;
    id.uuid[0] = 0x64;
    return Timeline(id, TimelineFormat{TimelineAudioFormat{}, small_video_delivery()}, OverlapPolicy::Error);
}

ClipSpec file_spec(const std::filesystem::path& path, std::int64_t offset, std::int64_t duration,
                   std::optional<AudioChannelStatement> channels = std::nullopt) {
    ClipSpec spec;
    spec.source = ClipSource::uri(path.string());
    spec.offset = Timestamp{static_cast<double>(offset), kTicks};
    // Because start equals offset, timeline tick t plays file sample t. The expected mix below
    // relies on this when it indexes the ramps with the timeline position.
    spec.start = offset;  // in step with the timeline: clips of one file share its source
    spec.duration = duration;
    spec.timebase = kTicks;
    spec.play_audio = true;
    spec.channels = std::move(channels);
    return spec;
}

ClipSpec notes_spec(std::int64_t offset, std::int64_t duration, std::vector<MidiNote> notes) {
    ClipSpec spec;
    spec.source = ClipSource::midi(std::move(notes));
    spec.offset = Timestamp{static_cast<double>(offset), kTicks};
    spec.duration = duration;
    spec.timebase = kTicks;
    spec.play_audio = true;
    return spec;
}

// The result of create is dereferenced without a check, so the arguments must be ones it accepts.
// The same goes for the address text in set below.
MidiNote note(std::int64_t start, std::int64_t length, std::uint8_t key) {
    return *MidiNote::create(Timestamp{static_cast<double>(start), kTicks},
                             Timestamp{static_cast<double>(length), kTicks}, key, 100);
}

ControlWrite set(std::string_view address, ControlValue value) {
    return ControlWrite{*ControlAddress::from_str(address), AuthoredValue::constant(std::move(value))};
}

TrackControlWrite track_write(TrackControl control, ControlValue value) {
    return TrackControlWrite{control, AuthoredValue::constant(std::move(value))};
}

// The instrument tracks, authored the same way into the whole timeline and into one of their own.
void add_synth_track(Timeline& timeline, std::int32_t index) {
    auto track = timeline.create_track(track_id(4), index, true);
    ASSERT_TRUE(track) << track.error().message();
    auto synth = track->create_clip(
        clip_id(41), notes_spec(kFrame, 5 * kFrame, {note(0, 2 * kFrame, 60), note(kFrame, 3 * kFrame, 67)}));
    ASSERT_TRUE(synth) << synth.error().message();
    auto instrument = synth->create_filter(filter_id(41), "native_synth");
    ASSERT_TRUE(instrument) << instrument.error().message();
    // The filter belongs to a clip that holds notes and no sound of its own, so what this track
    // renders comes from the instrument.
    ASSERT_TRUE(instrument->with_control(set("native_synth.instrument", ControlValue::of_bool(true))));
    ASSERT_TRUE(instrument->with_control(set("native_synth.osc", ControlValue::of_integer(1))));
}

void add_sampler_track(Timeline& timeline, std::int32_t index, const std::filesystem::path& sample) {
    auto track = timeline.create_track(track_id(5), index, true);
    ASSERT_TRUE(track) << track.error().message();
    auto sampled =
        track->create_clip(clip_id(51), notes_spec(5 * kFrame, 5 * kFrame, {note(0, 4 * kFrame, 60)}));
    ASSERT_TRUE(sampled) << sampled.error().message();
    auto instrument = sampled->create_filter(filter_id(51), "native_sampler");
    ASSERT_TRUE(instrument) << instrument.error().message();
    ASSERT_TRUE(instrument->with_control(set("native_sampler.instrument", ControlValue::of_bool(true))));
    ASSERT_TRUE(instrument->with_control(set("native_sampler.path", ControlValue::of_text(sample.string()))));
}

// A timeline realized as its graph would be created: the declared format's delegates, their
// canonical formats, the lanes they deliver and the audio slices' durations.
struct Realized {
    // Members are destroyed in reverse order: the consumers first, then the graph they joined,
    // then the delegates. Keep that order when adding fields.
    graph_mutations::InternalDelegates delegates;
    std::optional<TimelineGraphInner> inner;
    std::unique_ptr<testing::TestConsumer> audio;
    std::unique_ptr<testing::TestConsumer> video;

    // GoogleTest's fatal assertions cannot be used in a constructor, so each step records a
    // failure with EXPECT and returns early. Inner then stays empty, and callers must assert on it
    // before using the graph.
    explicit Realized(const Timeline& timeline) {
        auto built = graph_mutations::build_internal_delegates(*timeline.format());
        EXPECT_TRUE(built) << built.error().message();
        if (!built) return;
        delegates = std::move(*built);
        EXPECT_TRUE(timeline.ir());
        if (!timeline.ir()) return;
        const TimelineIr& ir = *timeline.ir();
        const bool plays_video = std::ranges::any_of(timeline.tracks(), [](const authoring::Track& track) {
            return std::ranges::any_of(track.clips,
                                       [](const ClipDescriptor& clip) { return clip.play_video; });
        });
        // The instrument timelines have no clip that plays video, so they take this path. With the
        // delegate gone no video consumer is made either, as the loop below skips null delegates.
        if (!plays_video) delegates.video = nullptr;
        auto canonicals = resolve_delivery_canonicals(delegates.video, delegates.audio, *timeline.format(),
                                                      plays_video, true);
        EXPECT_TRUE(canonicals) << canonicals.error().message();
        if (!canonicals) return;
        const SliceLanes lanes =
            timeline::narrow_slices_to_delivery(ir.slice_lanes, canonicals->video.has_value(), true);
        // Audio is always requested here, so its lane is looked up without asking whether it
        // exists; a timeline that delivers no audio cannot be passed through this struct.
        const auto durations = compute_slice_audio_durations(lanes.at(MediaType::Audio), ir.timebase, 48000);
        auto realized = realize_graph::realize_graph(
            lanes, TracksContext{timeline.tracks(), ir.timebase}, canonicals->video, canonicals->audio,
            durations, delegates.video, delegates.audio,
            Timestamp{static_cast<double>(ir.extent), ir.timebase}, ir.trunks);
        EXPECT_TRUE(realized) << realized.error().message();
        if (!realized) return;
        // The graph has to be in its member before the consumers are adopted, because they join
        // the node graph held there.
        inner.emplace(std::move(*realized));
        // Both consumers join while the graph is still at Prepared.
        for (const auto& [delegate, consumer] :
             {std::pair{delegates.audio, &audio}, std::pair{delegates.video, &video}}) {
            if (!delegate) continue;
            auto adopted = testing::TestConsumer::adopt(
                *inner->node_graph(), node_of(delegate->shared_self()), delegate->query_output_pin());
            EXPECT_TRUE(adopted) << adopted.error().message();
            if (adopted) *consumer = std::move(*adopted);
        }
    }

    // Left and right of kPull frames from each of `firsts`, one after the other.
    std::vector<std::array<float, 2>> pull_audio(const std::vector<std::int64_t>& firsts) {
        std::vector<std::array<float, 2>> out;
        if (!audio) return out;
        for (std::int64_t first : firsts) {
            auto buffer = pull_until_produced(*audio, first, kPull);
            EXPECT_TRUE(buffer) << first;
            if (!buffer) return {};
            std::array<std::vector<float>, 2> sides;
            for (std::size_t side = 0; side < 2; ++side) {
                const HostAudioPlane plane = buffer->realize_for_read(side);
                // Sized before the copy, so a short plane leaves zeros at its end; the copy is
                // limited to the smaller size and the mismatch is reported by the check that
                // follows.
                sides[side].resize(kPull);
                EXPECT_EQ(plane.data.size(), kPull * sizeof(float));
                std::memcpy(sides[side].data(), plane.data.data(),
                            std::min(plane.data.size(), kPull * sizeof(float)));
            }
            // The two sides arrive as separate planes and are joined here into one left and right
            // pair per sample.
            for (std::size_t t = 0; t < kPull; ++t) out.push_back({sides[0][t], sides[1][t]});
        }
        return out;
    }
};

TEST(RealizedFullTimeline, BothDelegatesDeliverWhatTheAuthoredTimelineHolds) {
    // Declared first, so it is destroyed after the graphs below whose plug-in filter is given the
    // path of its bundle.
    Vst3Home home;
    const std::filesystem::path shared = media("velmora_full_shared.mkv");
    const std::filesystem::path six = media("velmora_full_six.mkv");
    const std::filesystem::path movie = media("velmora_full_movie.mp4");
    const std::filesystem::path sample = media("velmora_full_sample.wav");
    ASSERT_TRUE(write_ramp_media(shared, {2}, kLength));
    ASSERT_TRUE(write_ramp_media(six, {6}, kLength));
    // Twice the delivered 64x48 on each side, so the picture checks also cover scaling. Of its 20
    // frames the clips use 0 to 9.
    ASSERT_TRUE(write_movie(movie, 128, 96, 20));
    const std::vector<float> stereo = testing::test_ramp(kLength, 2);
    const std::vector<float> six_ramp = testing::test_ramp(kLength, 6);
    const std::vector<float> sample_ramp = testing::test_ramp(4 * kFrame, 1);
    // The sample is stored as 16-bit PCM. Its rounding does not matter to the mix check, which
    // takes the sampler's part from a separate rendering instead of this ramp.
    ASSERT_TRUE(
        testing::write_test_audio(sample, {"wav", testing::TestAudioCodec::PcmS16, 48000, 1}, sample_ramp));

    using P = ChannelPosition;
    Timeline timeline = av_timeline();
    {
        // The primary track: the movie's frames 5 to 9, a gap of five frames, its frames 0 to 4.
        auto pictures = timeline.create_track(track_id(0), 0, true);
        ASSERT_TRUE(pictures);
        ASSERT_TRUE(pictures->create_clip(clip_id(1), picture_spec(movie, 0, 5 * kFrame, 5 * kFrame)));
        ASSERT_TRUE(pictures->create_clip(clip_id(2), picture_spec(movie, 10 * kFrame, 5 * kFrame, 0)));

        // At half gain: the shared file with its sides swapped, then through the plug-in's gain
        // (twice) and a mixer filter (a quarter).
        auto half = timeline.create_track(track_id(1), 1, true);
        ASSERT_TRUE(half);
        ASSERT_TRUE(half->with_control(track_write(TrackControl::gain(), ControlValue::of_float(0.5f))));
        // Clip 11 plays [0, 9600) with the file's first channel named right and its second left;
        // the expected mix reads side 1 - c for it.
        ASSERT_TRUE(half->create_clip(
            clip_id(11),
            file_spec(shared, 0, 5 * kFrame,
                      AudioChannelStatement::mask({MaskEntry{true, P::R}, MaskEntry{true, P::L}}))));
        auto effected = half->create_clip(clip_id(12), file_spec(shared, 7 * kFrame, 5 * kFrame));
        ASSERT_TRUE(effected);
        auto host = effected->create_filter(filter_id(12), "vst3");
        ASSERT_TRUE(host);
        ASSERT_TRUE(host->with_control(set("vst3.uid", ControlValue::of_text(kGainUid))));
        ASSERT_TRUE(host->with_control(set("vst3.params", ControlValue::of_text("0=1"))));
        ASSERT_TRUE(host->with_control(set("vst3.path", ControlValue::of_text(home.bundle()))));
        // Added to the same clip as the plug-in. With the track's 0.5, the plug-in's 2 and this
        // 0.25, the clip is heard at 0.5 * 2 * 0.25 = 0.25 of the file.
        auto mixer = effected->create_filter(filter_id(13), "audio_mixer");
        ASSERT_TRUE(mixer);
        ASSERT_TRUE(mixer->with_control(set("audio_mixer.input[0].master", ControlValue::of_float(0.25f))));

        // Muted: the shared file a third time.
        auto muted = timeline.create_track(track_id(2), 2, true);
        ASSERT_TRUE(muted);
        ASSERT_TRUE(muted->with_control(track_write(TrackControl::mute(), ControlValue::of_bool(true))));
        // This clip covers [3840, 13440), overlapping both the first clips and the gap after them,
        // so sound leaking from the muted track would show in several pulled windows.
        ASSERT_TRUE(muted->create_clip(
            clip_id(21),
            file_spec(shared, 2 * kFrame, 5 * kFrame,
                      AudioChannelStatement::mask({MaskEntry{true, P::L}, MaskEntry{true, P::R}}))));

        // The 6-channel file's channels 2 and 5 as left and right; the track routes its left into
        // the right as well.
        auto routed = timeline.create_track(track_id(3), 3, true);
        ASSERT_TRUE(routed);
        // The routing cell adds to the default routes and does not replace them: the left side
        // gets channel 2, the right side channel 2 plus channel 5.
        ASSERT_TRUE(routed->with_control(
            track_write(TrackControl::routing_cell(0, 1), ControlValue::of_float(1.0f))));
        ASSERT_TRUE(routed->create_clip(
            clip_id(31),
            file_spec(six, 0, 5 * kFrame,
                      AudioChannelStatement::mask({MaskEntry{false, P::L}, MaskEntry{false, P::R},
                                                   MaskEntry{true, P::L}, MaskEntry{false, P::LFE},
                                                   MaskEntry{false, P::LS}, MaskEntry{true, P::R}}))));
    }
    add_synth_track(timeline, 4);
    add_sampler_track(timeline, 5, sample);
    {
        // The last argument is false here and true for the other tracks. The clip would add the
        // shared file over the first 23040 ticks, and the expected mix has no term for it.
        auto hidden = timeline.create_track(track_id(6), 6, false);
        ASSERT_TRUE(hidden);
        ASSERT_TRUE(hidden->create_clip(clip_id(61), file_spec(shared, 0, 12 * kFrame)));
    }
    ASSERT_TRUE(timeline.ir());

    Realized whole(timeline);
    // The constructor only records its failures, so the test has to stop here before touching the
    // graph.
    ASSERT_TRUE(whole.inner);
    for (const auto& delegate : {whole.delegates.video, whole.delegates.audio})
        EXPECT_EQ(node_of(delegate->shared_self())->get_node_state(), NodeState::Prepared);

    // Every stretch: the first clips, the synthesizer and sampler, the plug-in clip, its end across
    // the last audio slice's start, and the silent end.
    const std::vector<std::int64_t> firsts{0,     2400,  4800,  7680,  9600, 13440,
                                           17280, 21600, 22800, 24000, 28320};
    // Eleven windows of 480 samples give 5280 pairs; sample t of window p is at p * 480 + t. The
    // window at 22800 runs to 23280, across the plug-in clip's end at 23040, and the last one ends
    // exactly at 28800, the timeline's length.
    const std::vector<std::array<float, 2>> delivered = whole.pull_audio(firsts);
    ASSERT_EQ(delivered.size(), firsts.size() * kPull);

    // The instruments as they render on tracks of their own.
    std::vector<std::array<float, 2>> instruments(delivered.size(), {0.0f, 0.0f});
    // Each instrument is rendered by the same function that put it in the full timeline, so the
    // check does not model synthesis: it requires that an instrument adds the same samples in the
    // mix as on its own.
    for (const auto& add : std::vector<std::function<void(Timeline&)>>{
             [](Timeline& alone) { add_synth_track(alone, 1); },
             [&](Timeline& alone) { add_sampler_track(alone, 1, sample); }}) {
        // A silent primary track keeps the whole length playable.
        Timeline alone = audio_timeline();
        auto silent = alone.create_track(track_id(0), 0, true);
        ASSERT_TRUE(silent);
        // Borrows only the timing and the audio flag; the source is replaced on the next line. The
        // instrument clips end at 11520 and 19200, while the windows reach 28800.
        ClipSpec silence = file_spec(shared, 0, kLength);
        silence.source = ClipSource::placeholder();
        ASSERT_TRUE(silent->create_clip(clip_id(1), silence));
        add(alone);
        Realized solo(alone);
        ASSERT_TRUE(solo.inner);
        const std::vector<std::array<float, 2>> rendered = solo.pull_audio(firsts);
        ASSERT_EQ(rendered.size(), delivered.size());
        // Guards against an empty comparison: an instrument that stayed silent both here and in
        // the full mix would otherwise match.
        EXPECT_TRUE(
            std::ranges::any_of(rendered, [](const std::array<float, 2>& s) { return s[0] != 0.0f; }));
        // Both renderings are summed sample by sample, as their clips overlap between 9600 and
        // 11520.
        for (std::size_t i = 0; i < rendered.size(); ++i)
            for (std::size_t c = 0; c < 2; ++c) instruments[i][c] += rendered[i][c];
    }

    // Gives the part of the mix that comes from files, for one side at one tick. Below 9600 the
    // left is half the file's right plus channel 2 of the six, and the right is half the file's
    // left plus channels 2 and 5. From 9600 to 13440 no file is heard, and from there to 23040 the
    // plug-in clip plays at a quarter.
    auto expected = [&](std::int64_t at, int c) {
        double mix = 0.0;
        if (at < 5 * kFrame) {
            mix += 0.5 * ramp_sample(stereo, 2, at, 1 - c);
            mix += ramp_sample(six_ramp, 6, at, 2);  // the left, routed to both sides
            if (c == 1) mix += ramp_sample(six_ramp, 6, at, 5);
        }
        if (at >= 7 * kFrame && at < 12 * kFrame) mix += 0.5 * 2.0 * 0.25 * ramp_sample(stereo, 2, at, c);
        return mix;
    };
    // The tolerance of 1e-5 allows for the delivered mix being made in floats while the expected
    // one is summed in doubles. The last two windows start after every audible clip has ended and
    // are compared again below, with exact zero.
    for (std::size_t p = 0; p < firsts.size(); ++p) {
        SCOPED_TRACE(firsts[p]);
        for (std::size_t t = 0; t < kPull; ++t) {
            const std::size_t i = p * kPull + t;
            const std::int64_t at = firsts[p] + static_cast<std::int64_t>(t);
            for (int c = 0; c < 2; ++c)
                ASSERT_NEAR(delivered[i][static_cast<std::size_t>(c)],
                            expected(at, c) + instruments[i][static_cast<std::size_t>(c)], 1e-5)
                    << "frame " << at << " side " << c;
        }
    }
    // The silent end.
    for (std::size_t i = (firsts.size() - 2) * kPull; i < delivered.size(); ++i)
        EXPECT_EQ(delivered[i], (std::array<float, 2>{0.0f, 0.0f}));

    ASSERT_TRUE(whole.video);
    // The chosen frames sit on either side of each cut: 4 is the last of the first clip, 5 and 9
    // bound the gap, and 10 opens the second clip. Delivered frame 0 must show movie frame 5 at
    // grey 41, delivered frame 4 movie frame 9 at grey 73, and delivered frame 14 movie frame 4 at
    // grey 33.
    struct Picture {
        std::int64_t frame;
        std::optional<int> movie_frame;  // nothing: black
    };
    for (const Picture& p : {Picture{0, 5}, Picture{4, 9}, Picture{5, std::nullopt}, Picture{9, std::nullopt},
                             Picture{10, 0}, Picture{14, 4}}) {
        // The picture helper's messages give pixel positions only, so the trace adds which
        // delivered frame was being checked.
        SCOPED_TRACE(p.frame);
        auto image = pull_frame(*whole.video, p.frame);
        ASSERT_TRUE(image);
        expect_flat_picture(*image, 64, 48, p.movie_frame ? movie_grey(*p.movie_frame) : 0);
    }
    for (const auto& path : {shared, six, movie, sample}) std::filesystem::remove(path);
}

}  // namespace
}  // namespace kestrel::test
