// The full rebuild below a graph's switches, over realized graphs of generated sources, and the
// internal delegates of a declared format.
#include "kestrel/kestrel-timeline/graph_mutations/full_reconcile.hpp"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/branch_nodes.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/delivery_formats.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/pass_meter.hpp"
#include "kestrel/kestrel-timeline/realize_graph/realization.hpp"
#include "kestrel/kestrel-timeline/tests/graph_rig.hpp"
#include "kestrel/kestrel-timeline/tests/timeline_fixtures.hpp"
#include "kestrel/kestrel-timeline/timeline_graph.hpp"

namespace kestrel::test {
namespace {

SliceMember member(std::uint32_t clip, std::size_t position, std::int64_t offset) {
    return SliceMember{SpanKey::of_clip(clip_id(clip)), 0, position, offset, 0};
}

// One audio timeline: its tracks, lanes and trunks, realized or reconciled onto.
struct Edit {
    std::vector<authoring::Track> tracks;
    SliceLanes lanes;
    std::vector<Trunk> trunks = {};

    std::optional<std::vector<Timestamp>> durations() const {
        return compute_slice_audio_durations(lanes.at(MediaType::Audio), kTicks, 48000);
    }
    KestrelResult<TimelineGraphInner> realize() const {
        return realize_graph::realize_graph(
            lanes, TracksContext{tracks, kTicks}, std::nullopt, canonical_stereo(), durations(), nullptr,
            make_delegate(TimelineAudioFormat{}), Timestamp{1920.0, kTicks}, trunks);
    }
    KestrelResult<void> reconcile(TimelineGraphInner& inner) const {
        return graph_mutations::reconcile_full_branch_set(inner, lanes, TracksContext{tracks, kTicks},
                                                          std::nullopt, canonical_stereo(), durations(),
                                                          trunks);
    }
};

Edit before_edit() {
    return Edit{{track(0, {placeholder_clip(1, 1920, 0)})},
                {{MediaType::Audio, {Slice{{member(1, 0, 0)}, std::nullopt, 0, 1920}}}}};
}

// Two clips now, the second after a gap of silence.
Edit after_edit() {
    return Edit{
        {track(0, {placeholder_clip(1, 960, 0), placeholder_clip(2, 480, 1440)})},
        {{MediaType::Audio,
          {Slice{{member(1, 0, 0)}, std::nullopt, 0, 960}, Slice{{}, SpanKey::audio_silence(0), 960, 1440},
           Slice{{member(2, 1, 0)}, std::nullopt, 1440, 1920}}}}};
}

std::vector<std::string> sorted_names(const TimelineGraphInner& inner) {
    std::vector<std::string> names;
    for (const auto& [id, name] : inner.node_graph()->get_node_names()) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FullReconcile, RebuildsEverythingBelowTheSwitchesAsAFreshRealizationWould) {
    auto inner = before_edit().realize();
    ASSERT_TRUE(inner) << inner.error().message();
    const std::vector<Uuid> old_ids = inner->span_node_ids();
    ASSERT_FALSE(old_ids.empty());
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

// A rebuild whose fan-out fails (a clip's file gone since the graph was realized) leaves the
// switches Negotiating, no span node, and no record naming a retired node.
TEST(FullReconcile, AFailedRebuildLeavesAnEmptySurgeryMap) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "velmora_full_reconcile.mkv";
    ASSERT_TRUE(write_ramp_media(path, {2}, 1920));
    Edit edit{{track(0, {clip(1, path.string(), 1920, 0)})},
              {{MediaType::Audio, {Slice{{member(1, 0, 0)}, std::nullopt, 0, 1920}}}},
              {Trunk{path.string(), {}, {{clip_id(1), 0, 0, 0, 1920}}, 0, 0, 0, 1920}}};
    auto inner = edit.realize();
    ASSERT_TRUE(inner) << inner.error().message();
    ASSERT_FALSE(inner->surgery_map.span_loci.empty());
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
