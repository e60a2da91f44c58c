/*
 * Realizes authored tracks into a graph, applies a change set to it through one of three rungs,
 * and reads back what tests compare. Realizing and reconciling both start from derive, so an
 * edited graph and a fresh one are built from the same narrowed lanes and audio durations.
 * Realizing fills a RealizedGraph whose delegates are made first, and pulling audio needs its
 * inner graph and audio delegate in place. Comparisons work on sorted names and keys or on
 * samples, because node ids belong to one realization.
 */
#include "kestrel/kestrel-timeline/tests/reconcile_rig.hpp"

#include <algorithm>
#include <cstring>
#include <tuple>

#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/nodes/testing/test_consumer.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/branch_nodes.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/full_reconcile.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/in_place_edits.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/pass_meter.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/scoped_reconcile.hpp"
#include "kestrel/kestrel-timeline/realize_graph/realization.hpp"
#include "kestrel/kestrel-timeline/tests/graph_rig.hpp"
#include "kestrel/kestrel-timeline/tests/timeline_fixtures.hpp"
#include "kestrel/kestrel-timeline/timeline.hpp"

namespace kestrel::test {

Derived derive(const std::vector<authoring::Track>& tracks, const Delivered& delivered,
               OverlapPolicy policy) {
    auto ir = TimelineIr::derive(tracks, policy, kTicks, false);
    EXPECT_TRUE(ir) << ir.error().message();
    Derived derived{std::move(*ir), {}, std::nullopt};
    // The lanes are narrowed before the durations are computed, as those are taken from the
    // narrowed audio lane. derived.ir keeps its own lanes, extent and trunks for the callers.
    derived.lanes = timeline::narrow_slices_to_delivery(derived.ir.slice_lanes, delivered.video.has_value(),
                                                        delivered.audio.has_value());
    // Durations stay unset when no audio is delivered or when narrowing left no audio lane, which
    // also keeps the at() below from throwing.
    if (delivered.audio && derived.lanes.contains(MediaType::Audio))
        derived.durations =
            compute_slice_audio_durations(derived.lanes.at(MediaType::Audio), kTicks,
                                          static_cast<std::int32_t>(delivered.audio->sample_rate));
    return derived;
}

KestrelResult<RealizedGraph> realize_tracks(const std::vector<authoring::Track>& tracks,
                                            const Delivered& delivered,
                                            const TimelineAudioFormat& audio_format,
                                            const std::optional<TimelineVideoFormat>& video_format,
                                            OverlapPolicy policy) {
    const Derived derived = derive(tracks, delivered, policy);
    RealizedGraph graph;
    if (delivered.audio) graph.audio_delegate = make_delegate(audio_format);
    // Picture needs both a canonical video and a format. With either one absent the video delegate
    // stays null and is passed on as null.
    if (delivered.video && video_format) graph.video_delegate = make_delegate(*video_format);
    auto inner = realize_graph::realize_graph(
        derived.lanes, TracksContext{tracks, kTicks}, delivered.video, delivered.audio, derived.durations,
        graph.video_delegate, graph.audio_delegate, Timestamp{static_cast<double>(derived.ir.extent), kTicks},
        derived.ir.trunks);
    if (!inner) return std::unexpected(std::move(inner.error()));
    graph.inner.emplace(std::move(*inner));
    return graph;
}

// The cheapest rung that can take the batch is chosen: in place for value edits alone, scoped when
// the batch can be applied surgically, full otherwise. An added filter is no pure value edit, so
// it ends as Scoped.
KestrelResult<Rung> run_chosen_rung(TimelineGraphInner& inner, const ChangeSet& changes,
                                    const std::vector<authoring::Track>& tracks, const Delivered& delivered,
                                    OverlapPolicy policy) {
    const Derived derived = derive(tracks, delivered, policy);
    const TracksContext context{tracks, kTicks};
    const auto edits = changes.get_value_edits();
    // Both conditions must hold. If a value edit has no place to land in the realized records, the
    // whole batch goes to the full rung, even when the change set on its own would allow surgery.
    if (graph_mutations::value_edits_land_surgically(inner.surgery_map, edits, tracks,
                                                     changes.get_filter_adds()) &&
        changes.can_apply_surgically()) {
        if (changes.is_value_only()) {
            SurgeryMap map = inner.take_surgery_map();
            auto landed = graph_mutations::apply_value_edits_to_surgery(map, edits, context);
            // The records go back before the result is looked at, so a failed edit still leaves
            // the graph holding its map.
            inner.surgery_map = std::move(map);
            if (!landed) return std::unexpected(std::move(landed.error()));
            return Rung::InPlace;
        }
        // The value edits go along with the structural ones, so a gain changed in the same batch
        // as a cut lands in this one pass.
        auto done = graph_mutations::reconcile_scoped_branch_set(
            inner, derived.lanes, context, delivered.video, delivered.audio, derived.durations,
            changes.get_filter_chain_spans(), edits, derived.ir.trunks, changes.get_chain_rebuilds());
        if (!done) return std::unexpected(std::move(done.error()));
        return Rung::Scoped;
    }
    auto done =
        graph_mutations::reconcile_full_branch_set(inner, derived.lanes, context, delivered.video,
                                                   delivered.audio, derived.durations, derived.ir.trunks);
    if (!done) return std::unexpected(std::move(done.error()));
    return Rung::Full;
}

std::vector<std::vector<float>> pull_audio(RealizedGraph& graph, const std::vector<std::int64_t>& firsts,
                                           std::uint64_t length,
                                           const std::vector<ChannelPosition>& positions) {
    auto consumer =
        testing::TestConsumer::adopt(*graph.inner->node_graph(), node_of(graph.audio_delegate->shared_self()),
                                     graph.audio_delegate->query_output_pin());
    EXPECT_TRUE(consumer) << consumer.error().message();
    // The expectation above only records the failure, so this return keeps the null result from
    // being used. The empty vector then fails the channel count check in expect_same_audio.
    if (!consumer) return {};
    std::vector<std::vector<float>> channels(positions.size());
    for (std::int64_t first : firsts) {
        auto buffer = pull_until_produced(**consumer, first, length);
        if (!buffer) return {};
        for (std::size_t c = 0; c < positions.size(); ++c) {
            // Position codes count from one and planes from zero, so the position with code 1 is
            // read from plane 0.
            const HostAudioPlane plane = buffer->realize_for_read(code_of(positions[c]) - 1u);
            // The plane is raw bytes holding float samples: 1920 bytes give 480 samples.
            const std::size_t count = plane.data.size() / sizeof(float);
            const std::size_t at = channels[c].size();
            // Growing the vector may move its storage, so the write position is kept as an index
            // and data() is taken only afterwards. Three pulls of 480 frames leave 1440 samples
            // per channel.
            channels[c].resize(at + count);
            std::memcpy(channels[c].data() + at, plane.data.data(), count * sizeof(float));
        }
    }
    return channels;
}

void expect_same_audio(const std::vector<std::vector<float>>& got,
                       const std::vector<std::vector<float>>& want, std::size_t channels, float tolerance) {
    // Sizes are asserted before anything is indexed. A failed assertion returns from this function
    // only, so the calling test runs on.
    ASSERT_EQ(got.size(), channels);
    ASSERT_EQ(want.size(), channels);
    for (std::size_t c = 0; c < channels; ++c) {
        ASSERT_EQ(got[c].size(), want[c].size());
        for (std::size_t t = 0; t < want[c].size(); ++t)
            ASSERT_NEAR(got[c][t], want[c][t], tolerance) << "channel " << c << " pulled frame " << t;
    }
}

std::vector<std::string> derived_names(TimelineGraphInner& inner) {
    // Marking the names stale forces a full derivation. Comparing the result with names_as_read
    // shows whether an edit that changed names also marked them.
    inner.mark_node_names_stale();
    return names_as_read(inner);
}

std::vector<std::string> names_as_read(const TimelineGraphInner& inner) {
    inner.refresh_node_names();
    std::vector<std::string> names;
    for (const auto& [id, name] : inner.node_graph()->get_node_names())
        if (name != "consumer") names.push_back(name);
    // The map is keyed by node id, which differs between two realizations, so only the names are
    // kept and put in a common order. Equal names stay as repeated entries.
    std::ranges::sort(names);
    return names;
}

std::vector<std::string> span_keys(const TimelineGraphInner& inner) {
    std::vector<std::string> keys;
    for (const auto& [key, locus] : inner.surgery_map.span_loci) keys.push_back(key.debug());
    std::ranges::sort(keys);
    return keys;
}

Delivered stereo_delivery() { return Delivered{std::nullopt, canonical_stereo()}; }

std::vector<Delivery> deliveries() {
    std::vector<Delivery> out{{"stereo", stereo_delivery(), {}, {ChannelPosition::L, ChannelPosition::R}}};
    const SoundstageDownmix folded(SoundstageDownmix::Kind::Stereo);
    const SoundstageDownmix surround(SoundstageDownmix::Kind::Surround5_1);
    for (const auto& [what, delivery, downmix] :
         {std::tuple{"mono", AudioDelivery::channels(1), std::optional<SoundstageDownmix>{}},
          std::tuple{"folded stereo", AudioDelivery::downmix(folded),
                     std::optional<SoundstageDownmix>{folded}},
          std::tuple{"5.1", AudioDelivery::downmix(surround), std::optional<SoundstageDownmix>{surround}}}) {
        TimelineAudioFormat format;
        format.delivery = delivery;
        CanonicalAudio canonical = canonical_stereo();
        canonical.channel_count = format.get_channel_count();
        canonical.downmix = downmix;
        auto positions = format.get_delivery_positions();
        EXPECT_TRUE(positions) << positions.error().message();
        // A format without positions is reported and left out, so the list is then shorter.
        if (!positions) continue;
        out.push_back({what, Delivered{std::nullopt, canonical}, format, positions->get_live_positions()});
    }
    return out;
}

bool heard_in(const Delivery& delivery, int channels) {
    using P = ChannelPosition;
    if (delivery.delivered.audio && delivery.delivered.audio->downmix) return true;
    // Any count other than one or two is taken as six channels. For a plain stereo delivery a
    // one-channel file gives only C, which matches neither L nor R, so it is not heard, while a
    // six-channel file matches on L.
    const std::vector<P> file = channels == 1   ? std::vector<P>{P::C}
                                : channels == 2 ? std::vector<P>{P::L, P::R}
                                                : std::vector<P>{P::L, P::R, P::C, P::LFE, P::LS, P::RS};
    return std::ranges::find_first_of(delivery.positions, file) != delivery.positions.end();
}

bool any_sound(const std::vector<std::vector<float>>& pulled) {
    return std::ranges::any_of(pulled, [](const std::vector<float>& channel) {
        // The comparison is exact: the faintest nonzero sample counts as sound, and an empty pull
        // counts as silence.
        return std::ranges::any_of(channel, [](float sample) { return sample != 0.0f; });
    });
}

}  // namespace kestrel::test
