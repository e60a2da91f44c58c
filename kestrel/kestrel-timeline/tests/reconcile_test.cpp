// The scoped rung over realized graphs of generated media: after an edit the graph delivers the
// same audio, derives the same node names and records the same spans as a fresh realization of
// the edited tracks, while the nodes outside the touched spans keep their identity.
#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/pass_meter.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/scoped_reconcile.hpp"
#include "kestrel/kestrel-timeline/tests/authoring_fixture.hpp"
#include "kestrel/kestrel-timeline/tests/graph_rig.hpp"
#include "kestrel/kestrel-timeline/tests/reconcile_rig.hpp"
#include "kestrel/kestrel-timeline/timeline.hpp"

namespace kestrel::test {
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

// Compares the edited graph against a fresh realization of the same tracks.
void expect_as_fresh(RealizedGraph& edited, const std::vector<authoring::Track>& tracks,
                     const std::vector<std::int64_t>& firsts) {
    auto fresh = realize_tracks(tracks, stereo_delivery());
    ASSERT_TRUE(fresh) << fresh.error().message();
    EXPECT_EQ(span_keys(*edited.inner), span_keys(*fresh->inner));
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

}  // namespace
}  // namespace kestrel::test
