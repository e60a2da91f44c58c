// The full rebuild below a graph's switches, over realized graphs of generated sources, and the
// internal delegates of a declared format.
#include "kestrel/kestrel-timeline/graph_mutations/full_reconcile.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "kestrel/kestrel-implementations/nodes/testing/test_consumer.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/branch_nodes.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/delivery_formats.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/pass_meter.hpp"
#include "kestrel/kestrel-timeline/ir/timeline_ir.hpp"
#include "kestrel/kestrel-timeline/realize_graph/realization.hpp"
#include "kestrel/kestrel-timeline/tests/graph_rig.hpp"
#include "kestrel/kestrel-timeline/tests/picture_rig.hpp"
#include "kestrel/kestrel-timeline/tests/timeline_fixtures.hpp"
#include "kestrel/kestrel-timeline/timeline.hpp"
#include "kestrel/kestrel-timeline/timeline_graph.hpp"

namespace kestrel::test {
namespace {

// Names clip `clip`'s span as a slice member. `position` is the clip's index on its track, so
// member(2, 1, 0) is clip 2, second on its track, with a zero offset. The two fields held at zero
// suit the edits here, which put their clips on track 0.
SliceMember member(std::uint32_t clip, std::size_t position, std::int64_t offset) {
    return SliceMember{SpanKey::of_clip(clip_id(clip)), 0, position, offset, 0};
}

// One audio timeline: its tracks, lanes and trunks, realized or reconciled onto.
struct Edit {
    std::vector<authoring::Track> tracks;
    SliceLanes lanes;
    // Empty suits edits made of placeholders, which read no file. An edit over a file clip has to
    // list its trunk here, because realize and reconcile both pass this field on unchanged.
    std::vector<Trunk> trunks = {};

    // Computed from the lanes at 48000 on every call, so it follows whatever slices the edit
    // holds. The lookup uses at(), which throws when there is no audio lane, so every Edit must
    // have one.
    std::optional<std::vector<Timestamp>> durations() const {
        return compute_slice_audio_durations(lanes.at(MediaType::Audio), kTicks, 48000);
    }
    // Builds a new audio-only graph: the video canonical and the video delegate are both absent.
    // The extent is fixed at 1920 ticks, so an edit realized here should have its last slice end
    // at 1920, as before_edit and after_edit do.
    KestrelResult<TimelineGraphInner> realize() const {
        return realize_graph::realize_graph(
            lanes, TracksContext{tracks, kTicks}, std::nullopt, canonical_stereo(), durations(), nullptr,
            make_delegate(TimelineAudioFormat{}), Timestamp{1920.0, kTicks}, trunks);
    }
    // Passes the same lanes, durations, canonical and trunks as realize, so a graph rebuilt here
    // can be compared with one realized from the same edit. It gives neither delegate nor extent,
    // so the graph keeps those it has; that works because these edits all end at 1920.
    KestrelResult<void> reconcile(TimelineGraphInner& inner) const {
        return graph_mutations::reconcile_full_branch_set(inner, lanes, TracksContext{tracks, kTicks},
                                                          std::nullopt, canonical_stereo(), durations(),
                                                          trunks);
    }
};

// One placeholder over [0, 1920) and one slice covering it. The lane is written by hand instead of
// derived, so the slice bounds must be kept in step with the clip's.
Edit before_edit() {
    return Edit{{track(0, {placeholder_clip(1, 1920, 0)})},
                {{MediaType::Audio, {Slice{{member(1, 0, 0)}, std::nullopt, 0, 1920}}}}};
}

// Two clips now, the second after a gap of silence.
Edit after_edit() {
    // The slices meet end to end: clip 1 over [0, 960), silence over [960, 1440), clip 2 over
    // [1440, 1920). The silent slice has no members and is named by a fill key instead, so it gets
    // a span of its own. Three slices with three distinct spans give the counts of 3 that the
    // first test expects.
    return Edit{
        {track(0, {placeholder_clip(1, 960, 0), placeholder_clip(2, 480, 1440)})},
        {{MediaType::Audio,
          {Slice{{member(1, 0, 0)}, std::nullopt, 0, 960}, Slice{{}, SpanKey::audio_silence(0), 960, 1440},
           Slice{{member(2, 1, 0)}, std::nullopt, 1440, 1920}}}}};
}

// Node ids differ between two graphs, so only the names can be compared. Sorting removes the order
// that iterating by id gives, and the vector keeps repeated names, so a node too many or too few
// shows even when its name is already present.
std::vector<std::string> sorted_names(const TimelineGraphInner& inner) {
    std::vector<std::string> names;
    for (const auto& [id, name] : inner.node_graph()->get_node_names()) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FullReconcile, RebuildsEverythingBelowTheSwitchesAsAFreshRealizationWould) {
    auto inner = before_edit().realize();
    ASSERT_TRUE(inner) << inner.error().message();
    // Taken before the rebuild, since afterwards span_node_ids lists the new nodes. The check that
    // it is not empty keeps the later loop over old ids from passing without testing anything.
    const std::vector<Uuid> old_ids = inner->span_node_ids();
    ASSERT_FALSE(old_ids.empty());
    // Installed after the first realization and read before the fresh one, so the retired count
    // belongs to the rebuild alone and can equal the number of old span nodes exactly.
    PassMeter meter = PassMeter::install();
    auto done = after_edit().reconcile(*inner);
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(meter.counts()->nodes_retired, old_ids.size());
    const NodeGraph::NodeNames names = inner->node_graph()->get_node_names();
    for (const Uuid& id : old_ids) EXPECT_FALSE(names.contains(id));
    EXPECT_EQ(node_of(inner->audio_upstream_switch()->shared_self())->get_node_state(), NodeState::Prepared);

    auto fresh = after_edit().realize();
    ASSERT_TRUE(fresh) << fresh.error().message();
    EXPECT_EQ(sorted_names(*inner), sorted_names(*fresh));
    EXPECT_EQ(inner->span_node_ids().size(), fresh->span_node_ids().size());
    EXPECT_EQ(inner->surgery_map.audio_slice_loci.size(), 3u);
    EXPECT_EQ(inner->surgery_map.span_loci.size(), 3u);
}

// Tracks over one file, derived as the timeline would derive them.
struct Derived {
    std::vector<authoring::Track> tracks;
    TimelineIr ir;

    // The tracks are derived from first and moved into the result afterwards; moving them earlier
    // would leave derive with emptied tracks.
    static Derived of(std::vector<authoring::Track> tracks) {
        auto ir = TimelineIr::derive(tracks, OverlapPolicy::Error, kTicks, false);
        EXPECT_TRUE(ir) << ir.error().message();
        return Derived{std::move(tracks), std::move(*ir)};
    }
    // Narrowed for a graph that delivers sound and no picture, matching the absent video canonical
    // in the test below. The audio lane has to survive, because durations looks it up with at().
    SliceLanes lanes() const { return timeline::narrow_slices_to_delivery(ir.slice_lanes, false, true); }
    std::optional<std::vector<Timestamp>> durations() const {
        return compute_slice_audio_durations(lanes().at(MediaType::Audio), kTicks, 48000);
    }
    Timestamp extent() const { return Timestamp{static_cast<double>(ir.extent), kTicks}; }
};

// Both sides of each of `firsts`, 480 frames long, as the graph's audio delegate delivers them.
std::vector<std::vector<float>> delivered(TimelineGraphInner& inner,
                                          const std::vector<std::int64_t>& firsts) {
    // Attached to the audio delegate's output, past the switch and the branches, so the samples
    // compared are what the whole graph delivers and not what one span produces.
    auto consumer =
        testing::TestConsumer::adopt(*inner.node_graph(), node_of(inner.audio_delegate()->shared_self()),
                                     inner.audio_delegate()->query_output_pin());
    EXPECT_TRUE(consumer) << consumer.error().message();
    std::vector<std::vector<float>> out;
    // A failure here or in a pull returns what was gathered so far. The caller notices through its
    // size check, which expects two entries for each first.
    if (!consumer) return out;
    for (std::int64_t first : firsts) {
        auto buffer = pull_until_produced(**consumer, first, 480);
        EXPECT_TRUE(buffer) << first;
        if (!buffer) return out;
        for (ChannelPosition position : {ChannelPosition::L, ChannelPosition::R}) {
            // Planes count from zero while position codes count from one, hence the subtraction.
            // The samples are copied out as floats because the buffer lasts only for this turn of
            // the loop.
            const HostAudioPlane plane = buffer->realize_for_read(code_of(position) - 1u);
            std::vector<float> samples(plane.data.size() / sizeof(float));
            std::memcpy(samples.data(), plane.data.data(), plane.data.size());
            out.push_back(std::move(samples));
        }
    }
    return out;
}

// One clip becomes two on its track (the second at half gain, after a gap) and a second track
// overlapping them: the rebuilt graph delivers what a graph realized from the edited timeline does.
TEST(FullReconcile, TheRebuiltGraphDeliversWhatAFreshRealizationDoes) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        (std::string("velmora_full_reconcile_pulled_") + std::to_string(::getpid()) + ".mkv");
    ASSERT_TRUE(write_ramp_media(path, {2}, 9600));
    const std::string file = path.string();
    // The clip arguments after the file are length, start and source offset, so this one plays [0,
    // 4800) from the file's beginning.
    const Derived before = Derived::of({track(0, {clip(1, file, 4800, 0, 0)})});
    ClipDescriptor quiet = clip(3, file, 2400, 4800, 1200);
    quiet.controls = {clip_gain(0.5f)};
    // Track 0 now holds clip 1 over [0, 2400) and the quiet clip over [4800, 7200); clip 2 on
    // track 1 covers [1200, 4800). The gap on track 0 is therefore filled by clip 2, and clips 1
    // and 2 sound together over [1200, 2400).
    const Derived after = Derived::of(
        {track(0, {clip(1, file, 2400, 0, 0), quiet}), track(1, {clip(2, file, 3600, 1200, 1200)})});

    auto inner = realize_graph::realize_graph(
        before.lanes(), TracksContext{before.tracks, kTicks}, std::nullopt, canonical_stereo(),
        before.durations(), nullptr, make_delegate(TimelineAudioFormat{}), before.extent(), before.ir.trunks);
    ASSERT_TRUE(inner) << inner.error().message();
    auto done = graph_mutations::reconcile_full_branch_set(
        *inner, after.lanes(), TracksContext{after.tracks, kTicks}, std::nullopt, canonical_stereo(),
        after.durations(), after.ir.trunks);
    ASSERT_TRUE(done) << done.error().message();
    // The edit lengthens the timeline from 4800 to 7200 ticks, and the rebuild is given no extent,
    // so the new one is published separately. It has to come before the pulls, two of which start
    // beyond 4800.
    ASSERT_TRUE(inner->publish_timeline_extent(after.extent()));
    auto fresh = realize_graph::realize_graph(
        after.lanes(), TracksContext{after.tracks, kTicks}, std::nullopt, canonical_stereo(),
        after.durations(), nullptr, make_delegate(TimelineAudioFormat{}), after.extent(), after.ir.trunks);
    ASSERT_TRUE(fresh) << fresh.error().message();
    EXPECT_EQ(sorted_names(*inner), sorted_names(*fresh));

    // Each window of 480 lies inside one arrangement of clips: 0 in clip 1 alone, 1440 in clips 1
    // and 2 together, 2640 and 4200 in clip 2 alone, 5040 and 6600 in the quiet clip. None may
    // fall in silence, since every side is later required to hold a nonzero sample.
    const std::vector<std::int64_t> firsts{0, 1440, 2640, 4200, 5040, 6600};
    const std::vector<std::vector<float>> rebuilt = delivered(*inner, firsts);
    // Six windows with two sides each make 12 entries. Without this check, two graphs that both
    // failed to deliver would compare as equal.
    ASSERT_EQ(rebuilt.size(), 2 * firsts.size());
    EXPECT_EQ(rebuilt, delivered(*fresh, firsts));
    // Not silence throughout: the comparison sees the clips.
    for (const std::vector<float>& side : rebuilt)
        EXPECT_TRUE(std::any_of(side.begin(), side.end(), [](float x) { return x != 0.0f; }));
    std::filesystem::remove(path);
}

// A rebuild whose fan-out fails (a clip's file gone since the graph was realized) leaves the
// switches Negotiating, no span node, and no record naming a retired node.
TEST(FullReconcile, AFailedRebuildLeavesAnEmptySurgeryMap) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        (std::string("velmora_full_reconcile_") + std::to_string(::getpid()) + ".mkv");
    ASSERT_TRUE(write_ramp_media(path, {2}, 1920));
    // The trunk is written by hand to match the lane: the same file, with clip 1 using it over 0
    // to 1920. Changing the clip's length means changing the track, the slice and both ends in the
    // trunk.
    Edit edit{{track(0, {clip(1, path.string(), 1920, 0)})},
              {{MediaType::Audio, {Slice{{member(1, 0, 0)}, std::nullopt, 0, 1920}}}},
              {Trunk{path.string(), {}, {{clip_id(1), 0, 0, 0, 1920}}, 0, 0, 0, 1920}}};
    auto inner = edit.realize();
    ASSERT_TRUE(inner) << inner.error().message();
    // Shows that there were records to clear, so the empty maps checked after the failure mean
    // something.
    ASSERT_FALSE(inner->surgery_map.span_loci.empty());
    // The removal must fall between the two calls: realize needs the file to succeed, and the
    // rebuild must find it gone.
    std::filesystem::remove(path);
    auto failed = edit.reconcile(*inner);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(inner->surgery_map.span_loci.empty());
    EXPECT_TRUE(inner->surgery_map.trunk_loci.empty());
    EXPECT_TRUE(inner->surgery_map.audio_slice_loci.empty());
    EXPECT_TRUE(inner->span_node_ids().empty());
    EXPECT_EQ(node_of(inner->audio_upstream_switch()->shared_self())->get_node_state(),
              NodeState::Negotiating);
}

// A graph with one media switch has that switch's states set and no other; a graph with none runs
// the rebuild alone: the old span nodes go, the new ones come with their records, and no branch is
// walked since no switch takes one.
TEST(FullReconcile, SetsTheStatesOfThePresentSwitchesOnly) {
    const Slice black{{}, SpanKey::video_fill(0), 0, 960};
    const SliceLanes video_lanes{{MediaType::Video, {black}}};
    // Two fills with different indexes have different span keys, so the one black span of the
    // realized graph becomes two, each with its own slice.
    const SliceLanes two_blacks{
        {MediaType::Video,
         {Slice{{}, SpanKey::video_fill(0), 0, 480}, Slice{{}, SpanKey::video_fill(1), 480, 960}}}};
    const Edit audio = after_edit();
    struct Case {
        const char* what;
        bool video_switch;
        std::size_t span_loci;
        std::size_t state_walks;
    };
    // The video case ends with two black spans, and its one switch accounts for two state walks.
    // The case without a switch uses after_edit, so it still gains that edit's three spans, but it
    // makes no state walk.
    for (const Case& c : {Case{"video switch only", true, 2, 2}, Case{"no switch", false, 3, 0}}) {
        SCOPED_TRACE(c.what);
        std::optional<TimelineGraphInner> inner;
        if (c.video_switch) {
            auto realized = realize_graph::realize_graph(
                video_lanes, TracksContext{{}, kTicks}, canonical_small_video(), std::nullopt, std::nullopt,
                make_delegate(small_video_delivery()), nullptr, Timestamp{960.0, kTicks}, {});
            ASSERT_TRUE(realized) << realized.error().message();
            inner.emplace(std::move(*realized));
        } else {
            MockSource old_span(audio_source_format(dense_positions({ChannelPosition::L})));
            // Built directly because realizing would bring a switch along. The graph has an audio
            // delegate, one span node named "Old" for the rebuild to retire, and null for both
            // switches.
            inner.emplace(TimelineGraphInner::create(nullptr, make_delegate(TimelineAudioFormat{}),
                                                     {NamedNode{"Old", old_span.node}}, nullptr, nullptr));
        }
        const std::vector<Uuid> old_ids = inner->span_node_ids();
        PassMeter meter = PassMeter::install();
        auto done = c.video_switch ? graph_mutations::reconcile_full_branch_set(
                                         *inner, two_blacks, TracksContext{{}, kTicks},
                                         canonical_small_video(), std::nullopt, std::nullopt, {})
                                   : audio.reconcile(*inner);
        ASSERT_TRUE(done) << done.error().message();
        EXPECT_EQ(meter.counts()->nodes_retired, old_ids.size());
        EXPECT_EQ(meter.counts()->state_walks, c.state_walks);
        const NodeGraph::NodeNames names = inner->node_graph()->get_node_names();
        for (const Uuid& id : old_ids) EXPECT_FALSE(names.contains(id));
        EXPECT_FALSE(inner->span_node_ids().empty());
        EXPECT_EQ(inner->surgery_map.span_loci.size(), c.span_loci);
        EXPECT_FALSE(inner->audio_upstream_switch());
        EXPECT_EQ(inner->video_upstream_switch() != nullptr, c.video_switch);
        if (c.video_switch) {
            EXPECT_EQ(node_of(inner->video_upstream_switch()->shared_self())->get_node_state(),
                      NodeState::Prepared);
            EXPECT_EQ(inner->surgery_map.video_slice_loci.size(), 2u);
        } else {
            // Slice records belong to branches, and there are none here, so this stays empty
            // although the three spans were built and recorded.
            EXPECT_TRUE(inner->surgery_map.audio_slice_loci.empty());
        }
    }
}

TEST(InternalDelegates, OnePerDeclaredMedia) {
    TimelineVideoFormat video;
    video.width = 64;
    video.height = 48;
    video.timebase = Timebase{1, 25};
    struct Case {
        const char* what;
        TimelineFormat format;
        bool video;
        bool audio;
    };
    // TimelineFormat takes audio first and video second. Declaring neither is not an error: the
    // call succeeds and both delegates are null.
    const std::vector<Case> cases{
        {"audio only", TimelineFormat{TimelineAudioFormat{}, std::nullopt}, false, true},
        {"video only", TimelineFormat{std::nullopt, video}, true, false},
        {"both", TimelineFormat{TimelineAudioFormat{}, video}, true, true},
        {"neither", TimelineFormat{}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto delegates = graph_mutations::build_internal_delegates(c.format);
        ASSERT_TRUE(delegates) << delegates.error().message();
        EXPECT_EQ(delegates->video != nullptr, c.video);
        EXPECT_EQ(delegates->audio != nullptr, c.audio);
        if (c.video) {
            EXPECT_EQ(delegates->video->query_media_type(), MediaType::Video);
        }
        if (c.audio) {
            EXPECT_EQ(delegates->audio->query_media_type(), MediaType::Audio);
        }
    }
}

}  // namespace
}  // namespace kestrel::test
