// Realizing a timeline as graphs under caller-chosen ids, and bringing every graph up to date after
// edits by the cheapest rung the recorded edits allow.
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/branch_nodes.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/delivery_formats.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/full_reconcile.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/ladder_rungs.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/pass_meter.hpp"
#include "kestrel/kestrel-timeline/ir/placement.hpp"
#include "kestrel/kestrel-timeline/realize_graph/realization.hpp"
#include "kestrel/kestrel-timeline/timeline.hpp"

namespace kestrel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kCreate = "kestrel_timeline::timeline::Timeline::create_timeline_graph";
constexpr std::string_view kUpdate = "kestrel_timeline::timeline::Timeline::update_timeline_graphs";

// Reads the steady clock, so a change of the system time during the work cannot shorten or negate
// the figure.
std::chrono::nanoseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
}

// Stops at the first check that fails and returns its error alone. Creating and updating both pass
// through here before they touch a graph. Both also lean on the last check: once it has passed, a
// missing format is treated as a broken invariant and no longer as an error to return.
KestrelResult<void> validate_for_graphs(const std::vector<authoring::Track>& tracks,
                                        const std::optional<TimelineFormat>& format) {
    if (auto ok = authoring::validate_authoring_inputs(tracks); !ok) return ok;
    if (auto ok = placement::validate_tracks(tracks); !ok) return ok;
    if (auto ok = timeline::validate_pooled_element_ids(tracks); !ok) return ok;
    if (auto ok = authoring::validate_clip_controls(tracks); !ok) return ok;
    if (auto ok = authoring::validate_track_audio_controls(tracks); !ok) return ok;
    return validate_format_media_types(format, tracks);
}

// The extent means nothing without its timebase, so the two travel together. A double holds whole
// numbers exactly up to 2^53, so a count below that survives the cast.
Timestamp extent_of(const TimelineIr& ir) { return Timestamp{static_cast<double>(ir.extent), ir.timebase}; }

// The current form's lanes narrowed to what the graph delivers, with the audio slices' durations.
struct DeliveredSlices {
    SliceLanes lanes;
    // Unset when no audio is delivered, or when the narrowed lanes hold no audio slices.
    std::optional<std::vector<Timestamp>> audio_durations;
};

// Narrowing comes first, so the durations are computed from the slices the graph will receive and
// not from the full lanes of the IR.
DeliveredSlices deliver_slices(const TimelineIr& ir, const DeliveryCanonicals& canonicals) {
    DeliveredSlices out;
    out.lanes = timeline::narrow_slices_to_delivery(ir.slice_lanes, canonicals.video.has_value(),
                                                    canonicals.audio.has_value());
    // The durations need the delivered sample rate, hence the test for an audio canonical before
    // the lane is looked up.
    if (canonicals.audio)
        if (auto it = out.lanes.find(MediaType::Audio); it != out.lanes.end() && !it->second.empty())
            out.audio_durations = compute_slice_audio_durations(
                it->second, ir.timebase, static_cast<std::int32_t>(canonicals.audio->sample_rate));
    return out;
}

// An update resolves against the delegates the graph already holds, while creation passes freshly
// built ones. The tracks decide whether video and audio count as present.
KestrelResult<DeliveryCanonicals> resolve_for(const TimelineGraphInner& inner, const TimelineFormat& format,
                                              const std::vector<authoring::Track>& tracks) {
    return resolve_delivery_canonicals(inner.video_delegate(), inner.audio_delegate(), format,
                                       authoring::timeline_has_video(tracks),
                                       authoring::timeline_has_audio(tracks));
}

// Runs a rung that rebuilds branches; a failure part way marks the graph for a full rebuild.
KestrelResult<void> mark_broken_on_failure(TimelineGraphInner& inner, KestrelResult<void> done) {
    // Overwrites the flag in both directions: a rebuild that runs through also clears the mark of
    // an earlier failure. Code that needs the old value has to read it before calling this.
    inner.broken = !done.has_value();
    return done;
}

// Re-publishes each delegate's declared block and rebuilds the media whose delivery changed, or
// every delivered media when `every_media` (span edits recorded, or a graph a failed rebuild left
// broken, whose span nodes all go first).
KestrelResult<void> rebuild_delivered_media(TimelineGraphInner& inner, const TimelineFormat& format,
                                            const TimelineIr& ir, const TracksContext& context,
                                            bool every_media) {
    // `changed` collects media whose delivered format moved, `delivered` those that have a
    // delegate. Both are filled video first, and the rebuild loop keeps that order.
    std::vector<MediaType> changed;
    std::vector<MediaType> delivered;
    for (MediaType media : {MediaType::Video, MediaType::Audio}) {
        const std::shared_ptr<ITimelineDelegate>& delegate =
            media == MediaType::Video ? inner.video_delegate() : inner.audio_delegate();
        if (!delegate) continue;
        delivered.push_back(media);
        std::optional<TimelineMediaFormat> block = format.query_media_format(media);
        if (!block)
            return std::unexpected(KESTREL_ERROR(
                InternalError, kUpdate,
                fmt::format("renderability guarantees a declared block for the delivered {} media",
                            debug(media))));
        // The comparison uses what the delegate reports before and after, not the declared block.
        // A new block that leads to the same delivered format therefore causes no rebuild by
        // itself. The old value is held as a copy, so setting the delivery cannot alter it.
        const std::optional<TimelineMediaFormat> before = delegate->query_delivered_format();
        // A failure on audio can leave video already re-published. The caller then marks the graph
        // broken, so the next update rebuilds both media, although the comparison for video would
        // no longer show a change.
        if (auto ok = delegate->set_delivery(std::move(*block)); !ok) return ok;
        if (delegate->query_delivered_format() != before) changed.push_back(media);
    }
    const bool broken = inner.broken;
    if (broken) {
        // The surgery map is taken out and dropped along with the span nodes, so the rebuild below
        // does not start from entries recorded before the failure.
        inner.retire_span_nodes();
        (void)inner.take_surgery_map();
    }
    // With both media delivered and only the video format changed, this is {Video}. Add one
    // recorded span edit and it becomes {Video, Audio}, because the edit may concern either
    // medium.
    const std::vector<MediaType>& rebuild = every_media ? delivered : changed;
    // Having nothing to rebuild counts as success; the blocks have been set on the delegates by
    // now.
    if (rebuild.empty()) return {};
    // Must follow the loop above, since the delegates passed to the resolution carry the delivery
    // that was just set there.
    auto canonicals = resolve_for(inner, format, context.tracks);
    if (!canonicals) return std::unexpected(std::move(canonicals.error()));
    const DeliveredSlices slices = deliver_slices(ir, *canonicals);
    // The first failure ends the loop, so a later medium may stay unbuilt. The broken mark set by
    // the caller covers that case.
    for (MediaType media : rebuild)
        if (auto ok = graph_mutations::reconcile_media_format_rebuild(inner, media, slices.lanes, context,
                                                                      canonicals->video, canonicals->audio,
                                                                      slices.audio_durations, ir.trunks);
            !ok)
            return ok;
    return {};
}

}  // namespace

// Builds the graph completely before entering it in `graphs_`, so an error at an earlier step
// leaves no partial graph registered under the id. The map and the caller then share ownership of
// the result.
KestrelResult<std::shared_ptr<TimelineGraph>> Timeline::create_timeline_graph(element_ids::GraphId id) {
    if (graphs_.contains(id))
        return std::unexpected(KESTREL_ERROR(
            InvalidArgument, kCreate,
            fmt::format(
                "a timeline graph with id '{}' already exists — create_timeline_graph is explicit-id (a "
                "colliding id is rejected)",
                id.text())));
    // Timing starts after the id check, so the elapsed figure includes validation and the building
    // of delegates as well as the realization.
    const Clock::time_point start = Clock::now();
    if (auto ok = validate_for_graphs(tracks_, format_); !ok) return std::unexpected(std::move(ok.error()));
    if (!format_)
        velmora::invariant_broken(
            "validate_format_media_types admits a missing format only when no media type is active, which "
            "validate_authoring_inputs rejects");
    auto delegates = graph_mutations::build_internal_delegates(*format_);
    if (!delegates) return std::unexpected(std::move(delegates.error()));
    auto canonicals = resolve_delivery_canonicals(delegates->video, delegates->audio, *format_,
                                                  authoring::timeline_has_video(tracks_),
                                                  authoring::timeline_has_audio(tracks_));
    if (!canonicals) return std::unexpected(std::move(canonicals.error()));
    if (!ir_)
        return std::unexpected(KESTREL_ERROR(
            InternalError, kCreate,
            "no current IR after realization validation — the eager maintenance is out of sync (an in-crate "
            "field mutation bypassed the verbs? derive_ir() re-syncs)"));
    const DeliveredSlices slices = deliver_slices(*ir_, *canonicals);

    // Declared outside the block because the result and its counts must outlive the meter.
    std::optional<TimelineGraphInner> inner;
    PassCounts counts;
    {
        // The meter lives only in this block, so the counts cover the realization and not the
        // validation before it. They are copied out while the meter still exists.
        PassMeter meter = PassMeter::install();
        auto realized = realize_graph::realize_graph(
            slices.lanes, TracksContext{tracks_, ir_->timebase}, canonicals->video, canonicals->audio,
            slices.audio_durations, delegates->video, delegates->audio, extent_of(*ir_), ir_->trunks);
        if (!realized) return std::unexpected(std::move(realized.error()));
        inner.emplace(std::move(*realized));
        counts = *meter.counts();
    }
    // This copy is the baseline for later updates: they compare its extent with the current one,
    // and checked builds diff it against the current IR.
    inner->realized_ir = ir_->clone();
    inner->realization_elapsed = since(start);
    inner->realization_counts = counts;
    auto graph = std::make_shared<TimelineGraph>(std::move(*inner));
    graphs_.emplace(id, graph);
    change_set_.clear();
    return graph;
}

// Makes its checks before the first graph is changed, then updates the graphs one after another
// and stops at the first error. The returned ids name only graphs that did some work, so an empty
// list is a normal result.
KestrelResult<std::vector<element_ids::GraphId>> Timeline::update_timeline_graphs() {
    if (graphs_.empty())
        return std::unexpected(KESTREL_ERROR(InvalidState, kUpdate,
                                             "no graph attached — update_timeline_graphs reconciles a backed "
                                             "timeline; create_timeline_graph first"));
    if (auto ok = timeline::ensure_graphs_edit_window_open(graphs_); !ok)
        return std::unexpected(std::move(ok.error()));
    if (auto ok = validate_for_graphs(tracks_, format_); !ok) return std::unexpected(std::move(ok.error()));
    // Read once and handed to each graph, so they all take the same side of the choice between
    // format rebuild and span edits.
    const bool structure = change_set_.structure_changed();
    // Looks at the consumers of all graphs before rebuilding one, so a refusal cannot leave some
    // graphs with the new format and others with the old.
    if (structure)
        for (const auto& [id, graph] : graphs_)
            if (graph->query_consumer())
                return std::unexpected(KESTREL_ERROR(
                    InvalidState, kUpdate,
                    "a connected consumer blocks a format change — it is plugged into the boundary being "
                    "re-published; drop the consumer (the Player owning it) first"));

    // The keys are copied first, so the update loop holds no iterator into `graphs_` while graphs
    // are being worked on.
    std::vector<element_ids::GraphId> ids;
    for (const auto& [id, graph] : graphs_) ids.push_back(id);
    std::vector<element_ids::GraphId> changed;
    for (const element_ids::GraphId& id : ids) {
        auto found = graphs_.find(id);
        if (found == graphs_.end()) velmora::invariant_broken("id came from the container's own key set");
        auto step = update_one_graph(*found->second, structure);
        if (!step) return std::unexpected(std::move(step.error()));
        if (*step) changed.push_back(id);
    }
    // Reached only when every graph has taken the edits. An error above returns earlier and leaves
    // them recorded for the next call.
    change_set_.clear();
    return changed;
}

// Chooses the rung for one graph. A format change rebuilds media; otherwise the graph is left
// alone, patched in place, rebuilt for the edited branches or rebuilt in full, in rising order of
// cost. Returns false only if there was nothing to take up.
KestrelResult<bool> Timeline::update_one_graph(TimelineGraph& graph, bool structure) {
    const Clock::time_point start = Clock::now();
    if (!ir_)
        return std::unexpected(KESTREL_ERROR(
            InternalError, kUpdate,
            "no current IR after update validation — the eager maintenance is out of sync (an in-crate field "
            "mutation bypassed the verbs? derive_ir() re-syncs)"));
    if (!format_)
        velmora::invariant_broken(
            "validate_format_media_types admits a missing format only when no media type is active, which "
            "validate_authoring_inputs rejects");
    const TimelineFormat& format = *format_;
    const TracksContext context{tracks_, ir_->timebase};

    // The choice of rung below trusts the recorded edits alone. Checked builds therefore derive
    // the difference between the realized and the current IR afresh and stop if the recording does
    // not cover it.
    if (!structure && is_checked_build()) {
        std::optional<TimelineIr> realized;
        {
            // The IR is copied out so that read access ends with this block, before write access
            // is requested below.
            auto inner = graph.read_inner();
            realized = inner->realized_ir;
        }
        if (!realized) velmora::invariant_broken("a realized graph carries its realized IR");
        ChangeSet fresh;
        fresh.record_ir_diff(*realized, *ir_);
        if (!ChangeSet::covers_geometry_diff(change_set_, fresh))
            velmora::invariant_broken(
                "the eager recording missed a geometry ripple the realized-vs-current IR diff found — an "
                "edit "
                "path failed to record");
    }

    auto inner = graph.write_inner();
    if (!inner->realized_ir) velmora::invariant_broken("a realized graph carries its realized IR");
    // Installed after the checked-build diff, so the counts describe the update itself.
    PassMeter meter = PassMeter::install();
    // Saved now because mark_broken_on_failure overwrites the flag later.
    const bool broken = inner->broken;
    UpdateScope scope = UpdateScope::Scoped;

    if (structure) {
        auto rebuilt = rebuild_delivered_media(*inner, format, *ir_, context,
                                               !change_set_.span_edits().empty() || broken);
        if (auto ok = mark_broken_on_failure(*inner, std::move(rebuilt)); !ok)
            return std::unexpected(std::move(ok.error()));
        scope = UpdateScope::FormatRebuild;
    } else {
        // Needs an intact graph as well as an empty edit list: a broken one must go on to the full
        // rebuild even without new edits. The figures of the last update are refreshed although no
        // work was done.
        if (change_set_.span_edits().empty() && !broken) {
            inner->last_update_elapsed = since(start);
            inner->last_update_scope = UpdateScope::Scoped;
            inner->last_update_counts = *meter.counts();
            return false;
        }
        // An error here does not mark the graph broken, since none of its nodes has been changed
        // yet.
        auto canonicals = resolve_for(*inner, format, tracks_);
        if (!canonicals) return std::unexpected(std::move(canonicals.error()));
        const auto filter_adds = change_set_.get_filter_adds();
        const auto value_edits = change_set_.get_value_edits();
        // The broken test stands first and short-circuits, so the surgery map of a broken graph is
        // not consulted.
        const bool lands = !broken &&
                           graph_mutations::value_edits_land_surgically(inner->surgery_map, value_edits,
                                                                        tracks_, filter_adds) &&
                           change_set_.can_apply_surgically();
        // If the edits are nothing but values and all of them land, the surgery map is enough; no
        // slices are delivered and no reconcile rung runs.
        if (lands && change_set_.is_value_only()) {
            SurgeryMap map = inner->take_surgery_map();
            auto applied = graph_mutations::apply_value_edits_to_surgery(map, value_edits, context);
            // Put back before the result is examined, so an error return does not leave the graph
            // without its map.
            inner->surgery_map = std::move(map);
            if (!applied) return std::unexpected(std::move(applied.error()));
        } else {
            const DeliveredSlices slices = deliver_slices(*ir_, *canonicals);
            // Example: a value edit plus an added filter that can land goes to the scoped rung,
            // which receives only the recorded spans to rebuild. The same edits on a broken graph
            // make `lands` false and go to the full rung.
            KestrelResult<void> done =
                lands ? graph_mutations::reconcile_scoped_branch_set(
                            *inner, slices.lanes, context, canonicals->video, canonicals->audio,
                            slices.audio_durations, change_set_.get_filter_chain_spans(), value_edits,
                            ir_->trunks, change_set_.get_chain_rebuilds())
                      : graph_mutations::reconcile_full_branch_set(*inner, slices.lanes, context,
                                                                   canonicals->video, canonicals->audio,
                                                                   slices.audio_durations, ir_->trunks);
            if (auto ok = mark_broken_on_failure(*inner, std::move(done)); !ok)
                return std::unexpected(std::move(ok.error()));
        }
        // Patching values in place and rebuilding scoped branches are both reported as Scoped.
        scope = lands ? UpdateScope::Scoped : UpdateScope::Full;
    }

    // Has to run before the baseline is replaced below, or the two extents would always match. If
    // publishing fails, the old baseline stays and the next comparison still sees the difference.
    if (inner->realized_ir->extent != ir_->extent)
        if (auto ok = inner->publish_timeline_extent(extent_of(*ir_)); !ok)
            return std::unexpected(std::move(ok.error()));
    inner->realized_ir = ir_->clone();
    inner->last_update_elapsed = since(start);
    inner->last_update_scope = scope;
    inner->last_update_counts = *meter.counts();
    return true;
}

// Keeps write access for the whole call. The method is const because the handle stays the same;
// the timeline behind it is what changes.
KestrelResult<std::shared_ptr<TimelineGraph>> SharedTimeline::create_timeline_graph(
    element_ids::GraphId id) const {
    auto timeline = write_inner();
    return timeline->create_timeline_graph(id);
}

// Write access is held until the last graph is done, as the update also clears the timeline's
// recorded edits.
KestrelResult<std::vector<element_ids::GraphId>> SharedTimeline::update_timeline_graphs() const {
    auto timeline = write_inner();
    return timeline->update_timeline_graphs();
}

}  // namespace kestrel
