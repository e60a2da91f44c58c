/*
 * Replaces one media's switch and rebuilds that media's half of the graph around it. The entry
 * point retires the old switch, installs a new one and takes the surgery map out of the graph, so
 * the old records can be sorted into stripped, carried and retired spans. Stripped spans become
 * the records that the slice builders consult while they attach branches to the new switch. A
 * fresh map is then assembled from carried, stripped and newly built parts, and is stored before
 * the new switch is walked. The helpers above the entry point build the switch and take one
 * media's nodes out of a span while its head stays.
 */
#include "kestrel/kestrel-timeline/graph_mutations/format_rebuild.hpp"

#include <unordered_map>
#include <unordered_set>

#include "base/error.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/delivery_formats.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/slice_branches.hpp"
#include "kestrel/kestrel-timeline/realize_graph/trunk_diff.hpp"

namespace kestrel::graph_mutations {

namespace {

constexpr std::string_view kRebuild = "kestrel_timeline::graph_mutations::reconcile_media_format_rebuild";

KestrelError rebuild_error(std::string message) {
    return make_error(ErrorType::InternalError, std::move(message), kRebuild);
}

// A missing canonical for the requested media is an error even when the lane has no slices,
// because the switch itself cannot be initialised without one. A media other than video or audio
// falls through to the final error.
KestrelResult<std::shared_ptr<IUpstreamSwitch>> build_media_switch(
    MediaType media, const std::optional<CanonicalVideo>& video, const std::optional<CanonicalAudio>& audio) {
    auto upstream = construct_from<IUpstreamSwitch>(IID_IUpstreamSwitch);
    if (!upstream)
        return std::unexpected(rebuild_error("Failed to construct IUpstreamSwitch (media format rebuild)"));
    if (media == MediaType::Video) {
        if (!video)
            return std::unexpected(rebuild_error("a video format rebuild carries no video canonical"));
        // The timebase goes in as two integers, ticks per sample first. A frame lasting 1001/30000
        // of a second passes 1001 and then 30000; swapping them would invert the rate.
        if (auto done =
                upstream->initialize_for_video(video->width, video->height, video->pixel_format,
                                               static_cast<std::uint32_t>(video->timebase.ticks_per_sample),
                                               video->timebase.ticks_per_second);
            !done)
            return std::unexpected(std::move(done.error()));
        return upstream;
    }
    if (media == MediaType::Audio) {
        if (!audio)
            return std::unexpected(rebuild_error("an audio format rebuild carries no audio canonical"));
        // The channel count is the fixed ten of the canonical bus, not the canonical's own
        // channel_count. A stereo delivery with channel_count 2 still gets a ten-channel switch
        // here, since the fold to two happens in the slice mixers.
        if (auto done = upstream->initialize_for_audio(static_cast<std::uint32_t>(audio->sample_rate), 10,
                                                       audio->sample_format);
            !done)
            return std::unexpected(std::move(done.error()));
        return upstream;
    }
    return std::unexpected(rebuild_error("metadata has no UpstreamSwitch to rebuild"));
}

std::shared_ptr<INode> node_of_object(const std::shared_ptr<IUnknown>& object) {
    return object ? query_interface_from_shared<INode>(object) : nullptr;
}

// Returns the first pin that lists the media among its types, or null when none does. The node
// must not be null.
std::shared_ptr<IOutputPin> media_output_pin(const std::shared_ptr<INode>& node, MediaType media) {
    for (const std::shared_ptr<IOutputPin>& pin : node->get_output_pins())
        for (MediaType carried : pin->get_media_types())
            if (carried == media) return pin;
    return nullptr;
}

// Takes the format an owned head committed on its media pin, so the next negotiation commits anew.
KestrelResult<void> uncommit_placeholder_media_pin(const std::shared_ptr<INode>& head, MediaType media) {
    const std::shared_ptr<IOutputPin> pin = media_output_pin(head, media);
    // A head without a pin for this media has committed nothing, so that counts as success.
    if (!pin) return {};
    auto base = query_interface_from_shared<IBaseOutputPin>(pin->shared_self());
    if (!base) return std::unexpected(rebuild_error("a placeholder pin is not a BaseOutputPin"));
    PropertiesMap properties = pin->get_properties();
    // Only this media's properties are listed. On a pin that carries both media, a video rebuild
    // removes dimensions, pixel format and frame rate and leaves the audio format as it was
    // negotiated.
    const std::vector<PropertyId> committed =
        media == MediaType::Video
            ? std::vector<PropertyId>{PropertyId::VideoDimensions, PropertyId::VideoPixelFormat,
                                      PropertyId::VideoNominalFrameRate}
            : std::vector<PropertyId>{PropertyId::AudioSampleRate, PropertyId::AudioChannels,
                                      PropertyId::AudioSampleFormat, PropertyId::AudioChannelPacking,
                                      PropertyId::AudioChannelPositions};
    for (PropertyId id : committed) properties.get_object_mut().erase(id);
    // The erasures above are made on a local map, so they take effect on the pin through this
    // write.
    base->set_properties(std::move(properties));
    return {};
}

// Cuts the head's edges into the media's nodes, uncommits an owned head, retires the media's nodes.
KestrelResult<void> strip_media_part(TimelineGraphInner& inner, SpanLocus& locus, MediaType media) {
    const bool video = media == MediaType::Video;
    // The two references alias fields of the locus, so clearing them at the end edits the record
    // itself. The nodes are first copied into a separate list, which still holds them after the
    // record has been emptied.
    std::vector<std::shared_ptr<INode>>& interior =
        video ? locus.interior_nodes.first : locus.interior_nodes.second;
    std::shared_ptr<IDownstreamSwitch>& downstream = video ? locus.video_switch : locus.audio_switch;
    std::vector<std::shared_ptr<INode>> owned = interior;
    if (auto node = node_of_object(downstream)) owned.push_back(node);
    // Edges are cut while the nodes are still in the graph. The head outlives this call and would
    // otherwise keep connections into retired nodes.
    if (auto done = disconnect_head_edges_into(locus.head_nodes, owned); !done) return done;
    // Only a head the span owns is uncommitted. A head it does not own may feed other consumers
    // that rely on the format already agreed.
    if (locus.owns_head && locus.head_nodes.first)
        if (auto done = uncommit_placeholder_media_pin(locus.head_nodes.first, media); !done) return done;
    std::vector<Uuid> ids;
    for (const std::shared_ptr<INode>& node : owned) ids.push_back(node->get_node_id());
    inner.retire_nodes(ids);
    interior.clear();
    downstream = nullptr;
    // Mixer, filter nodes and chain records belong to the audio half alone. They are emptied
    // together with the interior so that a later audio build does not take a retired node for a
    // live one. A video strip leaves them valid.
    if (!video) {
        locus.secondary_mixer = nullptr;
        locus.filter_nodes.clear();
        locus.audio_chain_head = nullptr;
        locus.audio_chain_spec.reset();
    }
    return {};
}

}  // namespace

KestrelResult<void> reconcile_media_format_rebuild(
    TimelineGraphInner& inner, MediaType media, const SliceLanes& lanes, const TracksContext& context,
    const std::optional<CanonicalVideo>& canonical_video,
    const std::optional<CanonicalAudio>& canonical_audio,
    const std::optional<std::vector<Timestamp>>& audio_durations, const std::vector<Trunk>& trunks) {
    const std::vector<Slice>& lane = lane_of(lanes, media);
    if (auto done = inner.retire_media_switch(media); !done) return done;
    auto upstream = build_media_switch(media, canonical_video, canonical_audio);
    if (!upstream) return std::unexpected(std::move(upstream.error()));
    const bool video = media == MediaType::Video;
    if (auto done = inner.install_media_switch(media, *upstream,
                                               video ? "UpstreamSwitch(video)" : "UpstreamSwitch(audio)");
        !done)
        return done;
    // From here the old records live in a local. Each of its parts must be moved into the new map
    // or have its nodes retired, otherwise nodes would stay in the graph with no record naming
    // them.
    SurgeryMap old = inner.take_surgery_map();

    realize_graph::SpanKeySet rebuilt;
    std::unordered_map<SpanKey, std::int64_t, SpanKeyHash> origins;
    index_lane_spans(lane, rebuilt, origins);
    // Collects the spans of both lanes, whereas the set above holds only the rebuilt lane's. The
    // difference tells a span still used by the other media from one that nothing names any more.
    realize_graph::SpanKeySet named_spans;
    std::unordered_map<SpanKey, std::int64_t, SpanKeyHash> unused;
    for (const auto& [lane_media, slices] : lanes) index_lane_spans(slices, named_spans, unused);

    auto diff = realize_graph::diff_trunks(std::move(old.trunk_loci), trunks,
                                           video ? realize_graph::SpanKeySet{} : rebuilt, context);
    if (!diff) return std::unexpected(std::move(diff.error()));
    inner.retire_nodes(diff->retired);
    auto state = realize_graph::TrunkBuildState::with_carried(trunks, std::move(diff->slots));

    SpanRecords records;
    SurgeryMap next;
    // Each old span takes one of three ways. In an audio rebuild with video spans A and B and
    // audio spans B and C, B and C are stripped of their audio part and go to the slice builders,
    // A moves over untouched, and an old span D named by neither lane is retired.
    for (auto& [key, locus] : old.span_loci) {
        if (rebuilt.contains(key)) {
            if (auto done = strip_media_part(inner, locus, media); !done) return done;
            records.emplace(key, SpanSubgraph{std::move(locus), origins.at(key)});
        } else if (named_spans.contains(key)) {
            next.span_loci.emplace(key, std::move(locus));
        } else {
            // A head the span does not own is not retired along with it, so its edges into this
            // span are cut first.
            if (!locus.owns_head)
                if (auto done = disconnect_span_head_edges(locus); !done) return done;
            inner.retire_nodes(locus.node_ids());
        }
    }
    old.span_loci.clear();

    // Only the rebuilt media's slice mixers and converters go. The other media's slice records are
    // moved into the new map further down.
    for (const SliceLocus& locus : video ? old.video_slice_loci : old.audio_slice_loci) {
        std::vector<Uuid> ids;
        if (locus.mixer) ids.push_back(locus.mixer->get_node_id());
        for (const std::shared_ptr<INode>& node : locus.converters) ids.push_back(node->get_node_id());
        inner.retire_nodes(ids);
    }

    std::vector<NamedNode> named;
    // The build context holds references, so records, names and trunk state accumulate across the
    // slices. A span met in a second slice can thus be found in the records the first one left.
    SliceBuild build{records, named, state, context};
    std::vector<SliceLocus> slice_loci;
    if (video) {
        if (!lane.empty() && !canonical_video)
            velmora::invariant_broken("a video rebuild carries a video canonical");
        for (std::size_t i = 0; i < lane.size(); ++i) {
            auto locus = build_video_slice(build, *upstream, *canonical_video, lane[i], i);
            if (!locus) return std::unexpected(std::move(locus.error()));
            slice_loci.push_back(std::move(*locus));
        }
    } else if (!lane.empty()) {
        if (!canonical_audio) velmora::invariant_broken("an audio rebuild carries an audio canonical");
        // Durations are matched to slices by index, so the vector needs at least as many entries
        // as the lane; slice 2 reads entry 2.
        if (!audio_durations) velmora::invariant_broken("an audio rebuild carries slice durations");
        for (std::size_t i = 0; i < lane.size(); ++i) {
            auto locus =
                build_audio_slice(build, *upstream, *canonical_audio, lane[i], i, audio_durations->at(i));
            if (!locus) return std::unexpected(std::move(locus.error()));
            slice_loci.push_back(std::move(*locus));
        }
    }

    // Carried spans were placed in the map earlier, and the records now add the stripped and newly
    // built ones. A key went to one side or the other in the sorting loop, never to both.
    for (auto& [key, span] : records) next.span_loci.emplace(key, std::move(span.locus));
    next.video_slice_loci = video ? std::move(slice_loci) : std::move(old.video_slice_loci);
    next.audio_slice_loci = video ? std::move(old.audio_slice_loci) : std::move(slice_loci);
    next.trunk_loci = std::move(state).into_loci();
    // Runs once the new trunk records are final, because they decide which splitters are still in
    // use.
    if (auto done = retire_unused_splitters(inner, next.trunk_loci); !done) return done;
    next.refresh_applied_track_controls(context.tracks);

    inner.adopt_span_nodes(std::move(named));
    // The map is stored only after every step that builds it has succeeded. The rewalk comes last,
    // when the new nodes are adopted and the records describe the graph as it now stands.
    inner.surgery_map = std::move(next);
    inner.mark_node_names_stale();
    return inner.rewalk_media_switch(media);
}

}  // namespace kestrel::graph_mutations
