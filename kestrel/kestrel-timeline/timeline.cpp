/*
 * Keeps element ids unique across a timeline, hands out guards for them, tells whether edits are
 * still allowed and puts a timeline behind a shared lock. An id claimed in the ElementIndex maps
 * to a position and a kind; the query functions check the kind and return a guard that carries the
 * id, not the position. New tracks go through the AuthoringView, and its error is passed on before
 * a guard exists. Two claim paths share one duplicate message: one works on the live index, the
 * other on a scratch map of labels.
 */
#include "kestrel/kestrel-timeline/timeline.hpp"

#include <fmt/format.h>

namespace kestrel {

namespace {

KestrelError duplicate_id(std::string_view function, std::string_view label, const Uuid& id,
                          std::string_view holder) {
    return make_error(
        ErrorType::InvalidArgument,
        fmt::format("{}: id '{}' is already used by {} — ids must be unique across the timeline's "
                    "tracks, clips, and filter entries",
                    label, uuid_to_string(id), holder),
        function);
}

std::string describe_holder(const ElementRef& ref, const std::vector<authoring::Track>& tracks) {
    // The index can hold ids of a track that is not in the vector yet: with 2 tracks stored, a ref
    // to track 2 has no index to print. This test must stay ahead of the element access below.
    if (ref.track >= tracks.size()) return "an element arriving in the same addition";
    const std::int32_t index = tracks[ref.track].index;
    switch (ref.kind) {
        case ElementRef::Kind::Track: return fmt::format("track {}", index);
        case ElementRef::Kind::Clip: return fmt::format("track {} clip #{}", index, ref.clip);
        case ElementRef::Kind::Filter: break;
    }
    return fmt::format("track {} clip #{} filters entry #{}", index, ref.clip, ref.filter);
}

}  // namespace

std::optional<ElementRef> ElementIndex::claim(const Uuid& id, const ElementRef& ref) {
    // try_emplace looks up and inserts in one step and leaves an existing entry alone, so a failed
    // claim cannot take the id from its holder.
    auto [it, inserted] = entries_.try_emplace(id, ref);
    if (inserted) return std::nullopt;
    return it->second;
}

// Does nothing for an unknown id and does not check who holds a known one. Code that undoes a
// failed addition must pass just the ids it claimed itself, since a duplicate's id belongs to
// another element.
void ElementIndex::unclaim(const Uuid& id) { entries_.erase(id); }

// The pointer leads into the map and dies when that id is erased, so it is meant to be read at
// once and not kept.
const ElementRef* ElementIndex::find(const Uuid& id) const {
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : &it->second;
}

Timeline::Timeline(TimelineId id, std::optional<TimelineFormat> format, OverlapPolicy overlap_policy)
    : id_(id), format_(std::move(format)), overlap_policy_(overlap_policy) {}

KestrelResult<TrackMut> Timeline::create_track(element_ids::TrackId id, std::int32_t index, bool enabled) {
    authoring::Track track;
    track.id = id;
    track.index = index;
    track.enabled = enabled;
    if (auto added = authoring_view().add_track(std::move(track)); !added)
        return std::unexpected(added.error());
    return TrackMut(*this, id);
}

std::optional<TrackMut> Timeline::query_track_mut(const Uuid& id) {
    const ElementRef* ref = element_index_.find(id);
    // Tracks, clips and filters share one index, so the id may be found and still belong to a
    // clip; the kind test keeps a TrackMut from being built on it.
    if (ref == nullptr || ref->kind != ElementRef::Kind::Track) return std::nullopt;
    return TrackMut(*this, element_ids::TrackId{id});
}

std::optional<ClipMut> Timeline::query_clip_mut(const Uuid& id) {
    const ElementRef* ref = element_index_.find(id);
    if (ref == nullptr || ref->kind != ElementRef::Kind::Clip) return std::nullopt;
    return ClipMut(*this, element_ids::ClipId{id});
}

void Timeline::insert_graph(element_ids::GraphId id, std::shared_ptr<TimelineGraph> graph) {
    // A graph already under this id is replaced, so a caller that must refuse a taken id has to
    // check first.
    graphs_.insert_or_assign(id, std::move(graph));
}

SharedTimeline::SharedTimeline(Timeline timeline)
    : shared_(std::make_shared<RwLocked<Timeline>>(std::move(timeline))) {}

SharedTimeline::ReadGuard SharedTimeline::read_inner() const { return shared_->read(); }

SharedTimeline::WriteGuard SharedTimeline::write_inner() const { return shared_->write(); }

bool SharedTimeline::query_timeline_mut(const std::function<void(Timeline&)>& edit) const {
    // The guard lives until the function returns, which keeps the lock held while edit runs. The
    // edit should work on the Timeline it is given and not go back through the handle.
    auto guard = shared_->try_write();
    if (!guard) return false;
    edit(**guard);
    return true;
}

namespace timeline {

KestrelResult<void> ensure_graphs_edit_window_open(const GraphMap& graphs) {
    // One graph past Prepared closes the window for all of them; an empty map leaves it open.
    for (const auto& [id, graph] : graphs)
        if (auto state = graph->query_non_prepared_root_state())
            return std::unexpected(KESTREL_ERROR(
                InvalidState, "kestrel_timeline::timeline::ensure_graphs_edit_window_open",
                fmt::format(
                    "the update window is closed — a graph is at {}: edits and update_timeline_graphs() "
                    "are valid between create_timeline_graph and the first play()",
                    debug(*state))));
    return {};
}

KestrelResult<void> validate_pooled_element_ids(const std::vector<authoring::Track>& tracks) {
    // One map serves the three kinds, so a clip reusing a track's id fails just as two clips with
    // the same id do.
    std::map<Uuid, std::string> claimed;
    for (const authoring::Track& track : tracks) {
        if (auto ok = claim_element_id(claimed, track.id.uuid, fmt::format("track {}", track.index)); !ok)
            return ok;
        for (std::size_t c = 0; c < track.clips.size(); ++c) {
            const ClipDescriptor& clip = track.clips[c];
            if (auto ok =
                    claim_element_id(claimed, clip.id.uuid, fmt::format("track {} clip #{}", track.index, c));
                !ok)
                return ok;
            for (std::size_t f = 0; f < clip.filters.size(); ++f)
                if (auto ok = claim_element_id(
                        claimed, clip.filters[f].id.uuid,
                        fmt::format("track {} clip #{} filters entry #{}", track.index, c, f));
                    !ok)
                    return ok;
        }
    }
    return {};
}

SliceLanes narrow_slices_to_delivery(const SliceLanes& lanes, bool delivers_video, bool delivers_audio) {
    SliceLanes out;
    for (const auto& [media, slices] : lanes)
        if ((media == MediaType::Video && delivers_video) || (media == MediaType::Audio && delivers_audio))
            out.emplace(media, slices);
    return out;
}

KestrelResult<void> claim_indexed_element_id(ElementIndex& index, const std::vector<authoring::Track>& tracks,
                                             const Uuid& id, std::string_view label, const ElementRef& ref) {
    const std::optional<ElementRef> holder = index.claim(id, ref);
    if (!holder) return {};
    return std::unexpected(duplicate_id("kestrel_timeline::timeline::claim_indexed_element_id", label, id,
                                        describe_holder(*holder, tracks)));
}

KestrelResult<void> claim_element_id(std::map<Uuid, std::string>& claimed, const Uuid& id,
                                     std::string_view label) {
    // The label is copied into a string of its own, because the view may point at a temporary made
    // by the caller's fmt::format.
    auto [it, inserted] = claimed.try_emplace(id, label);
    if (inserted) return {};
    return std::unexpected(
        duplicate_id("kestrel_timeline::timeline::claim_element_id", label, id, it->second));
}

}  // namespace timeline
}  // namespace kestrel
