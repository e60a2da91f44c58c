// The scoped rung over realized graphs of generated media: after an edit the graph delivers the
// same audio, derives the same node names and records the same spans as a fresh realization of
// the edited tracks, while the nodes outside the touched spans keep their identity.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "kestrel/kestrel-implementations/nodes/testing/test_media_streams.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/pass_meter.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/scoped_reconcile.hpp"
#include "kestrel/kestrel-timeline/tests/authoring_fixture.hpp"
#include "kestrel/kestrel-timeline/tests/graph_rig.hpp"
#include "kestrel/kestrel-timeline/tests/picture_rig.hpp"
#include "kestrel/kestrel-timeline/tests/reconcile_rig.hpp"
#include "kestrel/kestrel-timeline/tests/timeline_fixtures.hpp"
#include "kestrel/kestrel-timeline/timeline.hpp"

namespace kestrel::test {
namespace reconcile_test {
namespace {

constexpr std::size_t kFrames = 9600;

std::filesystem::path media(const char* name) {
    return std::filesystem::temp_directory_path() /
           fmt::format("velmora_reconcile_{}_{}.mkv", ::getpid(), name);
}

// The edit window a ladder opens: the change set starts empty once the graph is realized.
void forget_changes(const Timeline& timeline) { const_cast<ChangeSet&>(timeline.change_set()).clear(); }

std::vector<Uuid> ids_of(const SpanLocus& locus) {
    std::vector<Uuid> ids = locus.node_ids();
    if (locus.head_nodes.first) ids.push_back(locus.head_nodes.first->get_node_id());
    return ids;
}

std::string range_text(const std::optional<TimeRange>& range) {
    if (!range) return "none";
    return fmt::format("{} +{} at {}/{}", range->start.samples, range->duration.samples,
                       range->duration.timebase.ticks_per_sample, range->duration.timebase.ticks_per_second);
}

// Where the graph lays its media out: each slice's branch range on its media's upstream switch, in
// lane order, then each span's switch outputs in their order with their ranges.
std::vector<std::string> placements(const TimelineGraphInner& inner) {
    std::vector<std::string> out;
    const SurgeryMap& map = inner.surgery_map;
    for (const auto& [media, loci, upstream] :
         {std::tuple{"video", &map.video_slice_loci, inner.video_upstream_switch()},
          std::tuple{"audio", &map.audio_slice_loci, inner.audio_upstream_switch()}})
        for (const SliceLocus& locus : *loci)
            out.push_back(fmt::format("{} slice at {}: {}", media, locus.slice.start,
                                      range_text(upstream->query_branch_range(locus.branch_pin_id))));
    std::vector<std::string> spans;
    for (const auto& [key, locus] : map.span_loci)
        for (const auto& [media, downstream] :
             {std::pair{"video", locus.video_switch}, std::pair{"audio", locus.audio_switch}}) {
            if (!downstream) continue;
            std::string line = fmt::format("{} {} outputs:", key.debug(), media);
            for (const std::shared_ptr<IOutputPin>& pin :
                 node_of(downstream->shared_self())->get_output_pins())
                line += " " + range_text(downstream->query_output_range(pin->get_pin_id()));
            spans.push_back(std::move(line));
        }
    std::ranges::sort(spans);
    out.insert(out.end(), spans.begin(), spans.end());
    return out;
}

// Compares the edited graph against a fresh realization of the same tracks.
void expect_as_fresh(RealizedGraph& edited, const std::vector<authoring::Track>& tracks,
                     const std::vector<std::int64_t>& firsts, const Delivered& delivered = stereo_delivery(),
                     const std::optional<TimelineVideoFormat>& video_format = std::nullopt) {
    auto fresh = realize_tracks(tracks, delivered, {}, video_format);
    ASSERT_TRUE(fresh) << fresh.error().message();
    EXPECT_EQ(span_keys(*edited.inner), span_keys(*fresh->inner));
    EXPECT_EQ(placements(*edited.inner), placements(*fresh->inner));
    EXPECT_EQ(names_as_read(*edited.inner), derived_names(*fresh->inner));
    EXPECT_EQ(derived_names(*edited.inner), derived_names(*fresh->inner));
    const auto got = pull_audio(edited, firsts, 480, {ChannelPosition::L, ChannelPosition::R});
    const auto want = pull_audio(*fresh, firsts, 480, {ChannelPosition::L, ChannelPosition::R});
    expect_same_audio(got, want, 2, 1e-6f);
}

struct TwoTracks {
    Timeline timeline = audio_timeline(OverlapPolicy::Overwrite);
    std::optional<TrackMut> first;
    std::optional<TrackMut> second;

    TwoTracks() {
        EXPECT_TRUE(write_ramp_media(media("a"), {2}, kFrames));
        EXPECT_TRUE(write_ramp_media(media("b"), {2}, kFrames));
        first = *timeline.create_track(track_id(0), 0, true);
        second = *timeline.create_track(track_id(1), 1, true);
        EXPECT_TRUE(first->create_clip(clip_id(1), audio_spec(4800, 0, media("a").string())));
        EXPECT_TRUE(second->create_clip(clip_id(2), audio_spec(4800, 2400, media("b").string())));
    }
    ~TwoTracks() {
        std::filesystem::remove(media("a"));
        std::filesystem::remove(media("b"));
    }

    // The tracks realized, the change set emptied as after a reconcile.
    KestrelResult<RealizedGraph> realize() {
        auto graph = realize_tracks(timeline.tracks(), stereo_delivery());
        forget_changes(timeline);
        return graph;
    }
    // The node ids of a clip's span.
    static std::vector<Uuid> span_ids(const RealizedGraph& graph, std::uint32_t clip) {
        return ids_of(graph.inner->surgery_map.span_loci.at(SpanKey::of_clip(clip_id(clip))));
    }
    KestrelResult<Rung> reconcile(RealizedGraph& graph) {
        return run_chosen_rung(*graph.inner, timeline.change_set(), timeline.tracks(), stereo_delivery());
    }
};

TEST(ScopedReconcile, AClipCuttingAnEarlierOneKeepsTheOtherTracksNodes) {
    TwoTracks scene;
    auto graph = scene.realize();
    ASSERT_TRUE(graph) << graph.error().message();
    const std::vector<Uuid> kept = TwoTracks::span_ids(*graph, 2);

    ASSERT_TRUE(scene.first->create_clip(clip_id(3), audio_spec(1200, 1200, media("b").string())));
    auto rung = scene.reconcile(*graph);
    ASSERT_TRUE(rung) << rung.error().message();
    EXPECT_EQ(*rung, Rung::Scoped);
    const NodeGraph::NodeNames names = graph->inner->node_graph()->get_node_names();
    for (const Uuid& id : kept) EXPECT_TRUE(names.contains(id));
    EXPECT_EQ(TwoTracks::span_ids(*graph, 2), kept);
    expect_as_fresh(*graph, scene.timeline.tracks(), {0, 1440, 2400, 3600, 6720});
}

// The audio slice locus starting at `start`.
const SliceLocus& audio_slice_at(const RealizedGraph& graph, std::int64_t start) {
    for (const SliceLocus& locus : graph.inner->surgery_map.audio_slice_loci)
        if (locus.slice.start == start) return locus;
    ADD_FAILURE() << "no audio slice starts at " << start;
    return graph.inner->surgery_map.audio_slice_loci.front();
}

// The first track authored with the added clip ahead of the later one in its list, so the later
// clip's slice differs from its realized one only in where its member finds the clip.
TEST(ScopedReconcile, ASliceWhoseClipOnlyMovedInItsTracksListKeepsItsMixer) {
    TwoTracks scene;
    ASSERT_TRUE(scene.first->create_clip(clip_id(4), audio_spec(2400, 4800, media("a").string())));
    auto graph = scene.realize();
    ASSERT_TRUE(graph) << graph.error().message();
    const std::shared_ptr<INode> mixer = audio_slice_at(*graph, 4800).mixer;
    ASSERT_NE(mixer, nullptr);

    ASSERT_TRUE(scene.first->create_clip(clip_id(3), audio_spec(1200, 1200, media("b").string())));
    std::vector<authoring::Track> tracks = scene.timeline.tracks();
    std::vector<ClipDescriptor>& clips = tracks[0].clips;
    std::rotate(clips.begin() + 1, clips.end() - 1, clips.end());
    ASSERT_EQ(clips[1].id, clip_id(3));
    auto rung = run_chosen_rung(*graph->inner, scene.timeline.change_set(), tracks, stereo_delivery());
    ASSERT_TRUE(rung) << rung.error().message();
    EXPECT_EQ(*rung, Rung::Scoped);
    auto fresh = realize_tracks(tracks, stereo_delivery());
    ASSERT_TRUE(fresh) << fresh.error().message();
    const SliceLocus& kept = audio_slice_at(*graph, 4800);
    EXPECT_EQ(kept.mixer, mixer);
    EXPECT_EQ(kept.slice, audio_slice_at(*fresh, 4800).slice);
    expect_as_fresh(*graph, tracks, {0, 1440, 2400, 4800, 6720});
}

TEST(ScopedReconcile, AnAddedFilterIsBuiltIntoItsSpansChainOnly) {
    TwoTracks scene;
    auto graph = scene.realize();
    ASSERT_TRUE(graph) << graph.error().message();
    const std::vector<Uuid> kept = TwoTracks::span_ids(*graph, 2);
    const Uuid source =
        graph->inner->surgery_map.span_loci.at(SpanKey::of_clip(clip_id(1))).head_nodes.first->get_node_id();

    auto clip = scene.timeline.query_clip_mut(clip_id(1).uuid);
    ASSERT_TRUE(clip);
    ASSERT_TRUE(clip->create_filter(filter_id(1), "audio_mixer"));
    PassMeter outer = PassMeter::install();
    auto rung = scene.reconcile(*graph);
    ASSERT_TRUE(rung) << rung.error().message();
    EXPECT_EQ(*rung, Rung::Scoped);
    const SpanLocus& edited = graph->inner->surgery_map.span_loci.at(SpanKey::of_clip(clip_id(1)));
    EXPECT_EQ(edited.head_nodes.first->get_node_id(), source);
    EXPECT_EQ(edited.filter_nodes.size(), 1u);
    EXPECT_EQ(TwoTracks::span_ids(*graph, 2), kept);
    expect_as_fresh(*graph, scene.timeline.tracks(), {0, 2400, 4320});
}

// A filter added to a clip whose span the same batch rebuilds (its file is now shared with a new
// clip in step): the rebuild builds the new chain and the relay passes the span by, in the checked
// process too.
TEST(CheckedReconcileScoped, AFilterChainOnARebuiltSpanIsBuiltWithTheSpan) {
    TwoTracks scene;
    auto graph = scene.realize();
    ASSERT_TRUE(graph) << graph.error().message();
    auto clip = scene.timeline.query_clip_mut(clip_id(1).uuid);
    ASSERT_TRUE(clip);
    ASSERT_TRUE(clip->create_filter(filter_id(1), "audio_mixer"));
    ClipSpec in_step = audio_spec(1200, 3600, media("a").string());
    in_step.start = 3600;
    ASSERT_TRUE(scene.second->create_clip(clip_id(3), in_step));
    ASSERT_EQ(derive(scene.timeline.tracks(), stereo_delivery()).ir.trunks.front().audio_members.size(), 2u);
    auto rung = scene.reconcile(*graph);
    ASSERT_TRUE(rung) << rung.error().message();
    EXPECT_EQ(*rung, Rung::Scoped);
    EXPECT_EQ(graph->inner->surgery_map.span_loci.at(SpanKey::of_clip(clip_id(1))).filter_nodes.size(), 1u);
    expect_as_fresh(*graph, scene.timeline.tracks(), {0, 2400, 3840, 6720});
}

// Cases no verb makes: the edited tracks authored by hand and the span edits recorded by hand.
TEST(ScopedReconcile, ASpanLeavingTheFormIsTornDownWhileItsSharedTrunkStays) {
    ASSERT_TRUE(write_ramp_media(media("shared"), {2}, kFrames));
    const std::string path = media("shared").string();
    const std::vector<authoring::Track> before{track(0, {clip(1, path, 4800, 0, 0)}),
                                               track(1, {clip(2, path, 2400, 1200, 1200)})};
    const std::vector<authoring::Track> after{track(0, {clip(1, path, 4800, 0, 0)}), track(1, {})};
    auto graph = realize_tracks(before, stereo_delivery());
    ASSERT_TRUE(graph) << graph.error().message();
    ASSERT_EQ(graph->inner->surgery_map.trunk_loci.size(), 1u);
    const Uuid source = graph->inner->surgery_map.trunk_loci.front().source->get_node_id();
    const std::vector<Uuid> gone =
        graph->inner->surgery_map.span_loci.at(SpanKey::of_clip(clip_id(2))).node_ids();

    ChangeSet changes;
    changes.record_span_edit(SpanKey::of_clip(clip_id(2)), SpanEdit::removed());
    PassMeter meter = PassMeter::install();
    auto rung = run_chosen_rung(*graph->inner, changes, after, stereo_delivery());
    ASSERT_TRUE(rung) << rung.error().message();
    EXPECT_EQ(*rung, Rung::Scoped);
    EXPECT_EQ(meter.counts()->source_opens, 0u);
    ASSERT_EQ(graph->inner->surgery_map.trunk_loci.size(), 1u);
    EXPECT_EQ(graph->inner->surgery_map.trunk_loci.front().source->get_node_id(), source);
    EXPECT_FALSE(graph->inner->surgery_map.trunk_loci.front().member_outputs.contains(clip_id(2)));
    const NodeGraph::NodeNames names = graph->inner->node_graph()->get_node_names();
    for (const Uuid& id : gone) EXPECT_FALSE(names.contains(id));
    EXPECT_EQ(node_of(graph->inner->audio_upstream_switch()->shared_self())->get_node_state(),
              NodeState::Prepared);
    expect_as_fresh(*graph, after, {0, 1440, 3000});
    std::filesystem::remove(media("shared"));
}

constexpr std::int64_t kFrame = 1920;  // one frame at 25 a second, in ticks

// Ten frames of picture over a stereo ramp, in one file.
KestrelResult<void> write_movie_with_sound(const std::filesystem::path& path) {
    testing::TestMediaSpec spec;
    spec.video.push_back(
        {.codec = testing::TestVideoCodec::Mpeg4, .frame_rate_num = 25, .gop = 5, .frames = 10});
    spec.audio.push_back({.samples = testing::test_ramp(10 * kFrame)});
    return testing::write_test_media(path, spec);
}

// The file's first four frames, the head cut by `trim` ticks (the clip starts that much later on
// the timeline and in the file alike), the sound's sides swapped when `swapped`, as clip `clip`.
ClipDescriptor movie_clip(const std::filesystem::path& path, bool picture, std::int64_t trim, bool swapped,
                          std::uint32_t clip = 1) {
    ClipSpec spec;
    spec.source = ClipSource::uri(path.string());
    spec.offset = Timestamp{static_cast<double>(trim), kTicks};
    spec.start = trim;
    spec.duration = 4 * kFrame - trim;
    spec.timebase = kTicks;
    spec.play_video = picture;
    spec.play_audio = true;
    if (swapped)
        spec.channels = AudioChannelStatement::mask(
            {MaskEntry{true, ChannelPosition::R}, MaskEntry{true, ChannelPosition::L}});
    return ClipDescriptor::from_spec(clip_id(clip), spec);
}

// A head trim moves where the clip's file source starts. Over a clip with picture the trunk's
// membership is rebuilt: the source is kept and set to its new start, the channel mask the span put
// on its sound pin is taken off (the trimmed clip drops it, so the pin must read as the file's own
// again) and the span is rebuilt. Over a sound-only clip the source is repaired in place and the
// span keeps its nodes and its mask.
TEST(ScopedReconcile, AHeadTrimRebuildsTheSpanOnlyOfAClipWithPicture) {
    const std::filesystem::path path = media("movie");
    ASSERT_TRUE(write_movie_with_sound(path));
    struct Case {
        const char* what;
        bool picture;
        bool span_rebuilt;
        bool swapped_after;
    };
    const std::vector<Case> cases{
        {"head trim of an unshared clip with video", true, true, false},
        {"head trim of an audio-only clip", false, false, true},
    };
    const SpanKey key = SpanKey::of_clip(clip_id(1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Delivered delivered =
            c.picture ? Delivered{canonical_small_video(), canonical_stereo()} : stereo_delivery();
        const std::optional<TimelineVideoFormat> video_format =
            c.picture ? std::optional(small_video_delivery()) : std::nullopt;
        const std::vector<authoring::Track> before{track(0, {movie_clip(path, c.picture, 0, true)})};
        const std::vector<authoring::Track> after{
            track(0, {movie_clip(path, c.picture, kFrame, c.swapped_after)})};
        auto graph = realize_tracks(before, delivered, {}, video_format);
        ASSERT_TRUE(graph) << graph.error().message();
        ASSERT_EQ(graph->inner->surgery_map.trunk_loci.size(), 1u);
        const Uuid source = graph->inner->surgery_map.trunk_loci.front().source->get_node_id();
        const std::vector<Uuid> span_nodes = graph->inner->surgery_map.span_loci.at(key).node_ids();

        ChangeSet changes;
        changes.record_ir_diff(derive(before, delivered).ir, derive(after, delivered).ir);
        PassMeter meter = PassMeter::install();
        auto rung = run_chosen_rung(*graph->inner, changes, after, delivered);
        ASSERT_TRUE(rung) << rung.error().message();
        EXPECT_EQ(*rung, Rung::Scoped);
        EXPECT_EQ(meter.counts()->source_opens, 0u);
        ASSERT_EQ(graph->inner->surgery_map.trunk_loci.size(), 1u);
        const TrunkLocus& trunk = graph->inner->surgery_map.trunk_loci.front();
        EXPECT_EQ(trunk.source->get_node_id(), source);

        const std::vector<Uuid> now = graph->inner->surgery_map.span_loci.at(key).node_ids();
        if (c.span_rebuilt) {
            for (const Uuid& id : span_nodes) EXPECT_EQ(std::ranges::find(now, id), now.end());
        } else {
            EXPECT_EQ(now, span_nodes);
        }
        // The masks on the source's sound pin, as a fresh realization records them.
        auto fresh = realize_tracks(after, delivered, {}, video_format);
        ASSERT_TRUE(fresh) << fresh.error().message();
        EXPECT_EQ(trunk.pre_masks, fresh->inner->surgery_map.trunk_loci.front().pre_masks);
        EXPECT_EQ(trunk.pre_masks.contains(0), c.swapped_after);
        expect_as_fresh(*graph, after, {0, 1440, kFrame, 3 * kFrame, 7200}, delivered, video_format);
    }
    std::filesystem::remove(path);
}

// Clip `clip` showing the picture of `file` from `from` at `at` for `length` ticks, with its sound
// when `sound`.
ClipDescriptor shot(const std::filesystem::path& file, std::uint32_t clip, std::int64_t at,
                    std::int64_t length, std::int64_t from, bool sound = true) {
    ClipSpec spec = picture_spec(file, at, length, from);
    spec.play_audio = sound;
    return ClipDescriptor::from_spec(clip_id(clip), spec);
}

// A clip with picture from another file laid over the second half of an earlier one on the
// primary track: the earlier clip's span stays, its picture slice keeps its branch and is re-timed
// to the first half, the new one is built, and the graph is then as a fresh realization of the
// edited track. The earlier clip may start past the timeline's start, play no sound (its span is
// named by the picture lane alone), or follow the new clip in its track's list (its slice then
// differs from the realized one in where its member finds the clip, besides its end).
TEST(ScopedReconcile, APictureClipCuttingAnEarlierOneRetimesItsPictureSlice) {
    const std::filesystem::path path = media("cut_movie");
    const std::filesystem::path other = media("cut_movie_other");
    ASSERT_TRUE(write_movie_with_sound(path));
    ASSERT_TRUE(write_movie_with_sound(other));
    const Delivered delivered{canonical_small_video(), canonical_stereo()};
    const std::optional<TimelineVideoFormat> video_format = small_video_delivery();
    struct Case {
        const char* what;
        ClipDescriptor earlier;
        ClipDescriptor later;
        std::optional<ClipDescriptor> listed_first;  // a clip past both, ahead of them in the list
        std::size_t slices;                          // picture slices after the edit
    };
    const std::vector<Case> cases{
        {"from the start", shot(path, 1, 0, 4 * kFrame, 0),
         shot(other, 3, 2 * kFrame, 2 * kFrame, 2 * kFrame), std::nullopt, 2},
        {"a frame in", shot(path, 1, kFrame, 4 * kFrame, 0), shot(other, 3, 3 * kFrame, 2 * kFrame, 0),
         std::nullopt, 3},
        {"without sound", shot(path, 1, kFrame, 4 * kFrame, 0, false),
         shot(other, 3, 3 * kFrame, 2 * kFrame, 0), std::nullopt, 3},
        {"listed after another clip", shot(path, 1, 0, 4 * kFrame, 0),
         shot(other, 3, 2 * kFrame, 2 * kFrame, 0), shot(other, 5, 6 * kFrame, 2 * kFrame, 4 * kFrame), 4},
    };
    const SpanKey earlier = SpanKey::of_clip(clip_id(1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<authoring::Track> before{track(0, {c.earlier})};
        std::vector<ClipDescriptor> clips{c.earlier, c.later};
        if (c.listed_first) clips.insert(clips.begin(), *c.listed_first);
        const std::vector<authoring::Track> after{track(0, clips)};
        auto graph = realize_tracks(before, delivered, {}, video_format);
        ASSERT_TRUE(graph) << graph.error().message();
        const std::vector<Uuid> kept = graph->inner->surgery_map.span_loci.at(earlier).node_ids();
        const auto branch_at = [&](std::int64_t start) {
            for (const SliceLocus& locus : graph->inner->surgery_map.video_slice_loci)
                if (locus.slice.start == start) return locus.branch_pin_id;
            ADD_FAILURE() << "no picture slice starts at " << start;
            return Uuid{};
        };
        const std::int64_t start = static_cast<std::int64_t>(c.earlier.offset->samples);
        ASSERT_EQ(graph->inner->surgery_map.video_slice_loci.size(), start == 0 ? 1u : 2u);
        const Uuid branch = branch_at(start);

        ChangeSet changes;
        changes.record_ir_diff(derive(before, delivered).ir, derive(after, delivered).ir);
        auto rung = run_chosen_rung(*graph->inner, changes, after, delivered);
        ASSERT_TRUE(rung) << rung.error().message();
        EXPECT_EQ(*rung, Rung::Scoped);
        auto fresh = realize_tracks(after, delivered, {}, video_format);
        ASSERT_TRUE(fresh) << fresh.error().message();
        const auto slices = [](const RealizedGraph& g) {
            std::vector<std::pair<std::int64_t, std::int64_t>> out;
            for (const SliceLocus& locus : g.inner->surgery_map.video_slice_loci)
                out.emplace_back(locus.slice.start, locus.slice.end);
            std::ranges::sort(out);
            return out;
        };
        EXPECT_EQ(slices(*graph), slices(*fresh));
        EXPECT_EQ(slices(*graph).size(), c.slices);
        EXPECT_EQ(graph->inner->surgery_map.span_loci.at(earlier).node_ids(), kept);
        EXPECT_EQ(branch_at(start), branch);
        expect_as_fresh(*graph, after, {0, 1440, kFrame, 3 * kFrame, 7200}, delivered, video_format);
    }
    std::filesystem::remove(path);
    std::filesystem::remove(other);
}

// A filter added to a picture clip that plays no sound (the filter verb records the edit on any
// clip): its span has no audio chain to re-lay, so the relay passes it by and the graph, the mono
// sound of another track beside it, stays as a fresh realization has it.
TEST(ScopedReconcile, AFilterAddedToAPictureWithoutSoundLeavesItsSpanAsItIs) {
    const std::filesystem::path movie = media("silent_movie");
    const std::filesystem::path sound = media("silent_movie_sound");
    ASSERT_TRUE(write_movie_with_sound(movie));
    ASSERT_TRUE(write_ramp_media(sound, {1}, kFrames));
    const Delivered delivered{canonical_small_video(), canonical_stereo()};
    const std::optional<TimelineVideoFormat> video_format = small_video_delivery();
    ClipDescriptor picture = shot(movie, 1, 0, 4 * kFrame, 0, false);
    const ClipDescriptor beside = clip(2, sound.string(), 4800, 0);
    const std::vector<authoring::Track> before{track(0, {picture}), track(1, {beside})};
    picture.filters = {authoring::Filter{filter_id(1), "audio_mixer", {}}};
    const std::vector<authoring::Track> after{track(0, {picture}), track(1, {beside})};
    auto graph = realize_tracks(before, delivered, {}, video_format);
    ASSERT_TRUE(graph) << graph.error().message();
    const SpanKey key = SpanKey::of_clip(clip_id(1));
    const std::vector<Uuid> kept = ids_of(graph->inner->surgery_map.span_loci.at(key));

    ChangeSet changes;
    changes.record_span_edit(
        key, SpanEdit::changed({SpanChange::of_filter(SpanChange::Kind::AddFilter, filter_id(1))}));
    auto rung = run_chosen_rung(*graph->inner, changes, after, delivered);
    ASSERT_TRUE(rung) << rung.error().message();
    EXPECT_EQ(*rung, Rung::Scoped);
    const SpanLocus& locus = graph->inner->surgery_map.span_loci.at(key);
    EXPECT_EQ(locus.audio_switch, nullptr);
    EXPECT_TRUE(locus.filter_nodes.empty());
    EXPECT_EQ(ids_of(locus), kept);
    expect_as_fresh(*graph, after, {0, 1440, 3000}, delivered, video_format);
    std::filesystem::remove(movie);
    std::filesystem::remove(sound);
}

// Value edits recorded in the same batch as a clip cutting an earlier one land on the kept spans'
// nodes, and what the rung records of them lets a later edit in place take them off again: a clip
// mixer's controls, and the gain of a track added with the batch.
TEST(ScopedReconcile, ValueEditsBesideACutLandAndAreRecordedForTheNextEdit) {
    ASSERT_TRUE(write_ramp_media(media("values_a"), {2}, kFrames));
    ASSERT_TRUE(write_ramp_media(media("values_b"), {2}, kFrames));
    const std::string a = media("values_a").string();
    const std::string b = media("values_b").string();
    const ClipControlWrite muted{MixerControl::mute(), AuthoredValue::constant(ControlValue::of_bool(true))};
    const TrackControlWrite track_gain{MixerControl::gain(),
                                       AuthoredValue::constant(ControlValue::of_float(0.5f))};
    // Clip 2's controls, and the controls of a third track holding clip 4 when it is there.
    struct Scene {
        std::vector<ClipControlWrite> second;
        std::optional<std::vector<TrackControlWrite>> third;
    };
    const auto tracks_of = [&](const Scene& scene, bool cut) {
        std::vector<ClipDescriptor> primary{clip(1, a, 4800, 0)};
        if (cut) primary.push_back(clip(3, b, 1200, 1200));
        ClipDescriptor second = clip(2, b, 4800, 2400);
        second.controls = scene.second;
        std::vector<authoring::Track> tracks{track(0, primary), track(1, {second})};
        if (scene.third) {
            tracks.push_back(track(2, {clip(4, a, 1200, 4800)}));
            tracks.back().controls = *scene.third;
        }
        return tracks;
    };
    using Kind = SpanChange::Kind;
    using Values = std::vector<std::pair<std::uint32_t, Kind>>;  // per clip, the value edit recorded
    struct Case {
        const char* what;
        Scene cut;  // with the cut
        Values cut_values;
        std::optional<Scene> then;  // afterwards, in place
        Values then_values;
    };
    const std::vector<Case> cases{
        {"a clip's gain changed",
         {{clip_gain(0.25f)}, std::nullopt},
         {{2, Kind::ChangeClipAudio}},
         std::nullopt,
         {}},
        {"a clip muted, then unmuted",
         {{clip_gain(0.5f), muted}, std::nullopt},
         {{2, Kind::ChangeClipAudio}},
         Scene{{clip_gain(0.5f)}, std::nullopt},
         {{2, Kind::RemoveClipAudio}}},
        {"a track added with a gain, then without",
         {{clip_gain(0.5f)}, std::vector{track_gain}},
         {},
         Scene{{clip_gain(0.5f)}, std::vector<TrackControlWrite>{}},
         {{4, Kind::RemoveTrackAudio}}},
    };
    const auto record = [](ChangeSet& changes, const Values& values) {
        for (const auto& [n, kind] : values)
            changes.record_span_edit(SpanKey::of_clip(clip_id(n)), SpanEdit::changed({SpanChange::of(kind)}));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<authoring::Track> before = tracks_of({{clip_gain(0.5f)}, std::nullopt}, false);
        auto graph = realize_tracks(before, stereo_delivery());
        ASSERT_TRUE(graph) << graph.error().message();

        const std::vector<authoring::Track> cut = tracks_of(c.cut, true);
        ChangeSet changes;
        changes.record_ir_diff(derive(before, stereo_delivery()).ir, derive(cut, stereo_delivery()).ir);
        record(changes, c.cut_values);
        auto rung = run_chosen_rung(*graph->inner, changes, cut, stereo_delivery());
        ASSERT_TRUE(rung) << rung.error().message();
        EXPECT_EQ(*rung, Rung::Scoped);

        std::vector<authoring::Track> now = cut;
        if (c.then) {
            now = tracks_of(*c.then, true);
            ChangeSet then;
            record(then, c.then_values);
            auto landed = run_chosen_rung(*graph->inner, then, now, stereo_delivery());
            ASSERT_TRUE(landed) << landed.error().message();
            EXPECT_EQ(*landed, Rung::InPlace);
        }
        auto fresh = realize_tracks(now, stereo_delivery());
        ASSERT_TRUE(fresh) << fresh.error().message();
        const SpanKey second = SpanKey::of_clip(clip_id(2));
        EXPECT_EQ(graph->inner->surgery_map.span_loci.at(second).audio_chain_spec,
                  fresh->inner->surgery_map.span_loci.at(second).audio_chain_spec);
        EXPECT_EQ(graph->inner->surgery_map.applied_track_controls,
                  fresh->inner->surgery_map.applied_track_controls);
        expect_as_fresh(*graph, now, {0, 1440, 2400, 3600, 4800, 5400, 6720});
    }
    std::filesystem::remove(media("values_a"));
    std::filesystem::remove(media("values_b"));
}

// Two tracks of four clips each, every clip reading its own place in its track's file (one shared
// trunk per track); the verbs add a clip over the second half of track 0's second clip, in step
// with the file, so it joins that trunk and cuts the earlier clip. Only the cut slice is re-timed
// and the new one built: every other slice keeps its mixer.
TEST(ScopedReconcile, AVerbMadeBatchRebuildsOnlyTheSlicesItTouches) {
    Timeline timeline = audio_timeline(OverlapPolicy::Overwrite);
    const std::filesystem::path files[] = {media("in_step_a"), media("in_step_b")};
    for (std::int32_t t = 0; t < 2; ++t) {
        ASSERT_TRUE(write_ramp_media(files[t], {2}, kFrames));
        auto lane = timeline.create_track(track_id(t), t, true);
        ASSERT_TRUE(lane);
        for (std::uint32_t c = 0; c < 4; ++c) {
            const auto at = static_cast<std::int64_t>(c) * 1200;
            ClipSpec spec = audio_spec(1200, at, files[t].string());
            spec.start = at;
            ASSERT_TRUE(lane->create_clip(clip_id(10 * static_cast<std::uint32_t>(t) + c + 1), spec));
        }
    }
    auto graph = realize_tracks(timeline.tracks(), stereo_delivery());
    ASSERT_TRUE(graph) << graph.error().message();
    forget_changes(timeline);
    std::map<std::int64_t, std::shared_ptr<INode>> mixers;
    for (const SliceLocus& locus : graph->inner->surgery_map.audio_slice_loci)
        mixers.emplace(locus.slice.start, locus.mixer);
    ASSERT_EQ(mixers.size(), 4u);

    auto lane = timeline.query_track_mut(track_id(0).uuid);
    ASSERT_TRUE(lane);
    ClipSpec cut = audio_spec(600, 1800, files[0].string());
    cut.start = 1800;
    ASSERT_TRUE(lane->create_clip(clip_id(9), cut));
    auto rung = run_chosen_rung(*graph->inner, timeline.change_set(), timeline.tracks(), stereo_delivery());
    ASSERT_TRUE(rung) << rung.error().message();
    EXPECT_EQ(*rung, Rung::Scoped);
    std::vector<std::int64_t> built;
    for (const SliceLocus& locus : graph->inner->surgery_map.audio_slice_loci) {
        auto kept = mixers.find(locus.slice.start);
        if (kept == mixers.end() || kept->second != locus.mixer) built.push_back(locus.slice.start);
    }
    EXPECT_EQ(built, std::vector<std::int64_t>{1800});
    expect_as_fresh(*graph, timeline.tracks(), {0, 1440, 1920, 2400, 4320});
    for (const auto& file : files) std::filesystem::remove(file);
}

}  // namespace
}  // namespace reconcile_test
}  // namespace kestrel::test
