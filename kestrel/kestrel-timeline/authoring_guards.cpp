// The authoring verbs of the timeline's guards: each checks, claims its ids, changes the tracks,
// brings the intermediate form current and records the change, or leaves everything as it was.

#include <fmt/format.h>

#include "base/error.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/in_place_edits.hpp"
#include "kestrel/kestrel-timeline/ir/incremental.hpp"
#include "kestrel/kestrel-timeline/live_control_edit.hpp"
#include "kestrel/kestrel-timeline/timeline.hpp"

namespace kestrel {

namespace {

using Kind = SpanChange::Kind;

// Finds an element's current position by its id and treats a miss, or an id of another kind, as a
// broken invariant rather than an error to return. The dereference at the end relies on
// invariant_broken not coming back. Use it only where a held guard vouches for the element.
const ElementRef& lookup(const ElementIndex& index, const Uuid& id, ElementRef::Kind kind,
                         std::string_view broken) {
    const ElementRef* ref = index.find(id);
    if (ref == nullptr || ref->kind != kind) velmora::invariant_broken(broken);
    return *ref;
}

// These texts state the rule the guards depend on: while a guard is held, its element stays in the
// index. Code that removes elements has to respect that, or lookup ends in invariant_broken.
constexpr std::string_view kTrackGone =
    "the guard's track resolved at acquisition and cannot be removed while held";
constexpr std::string_view kClipGone =
    "the guard's clip resolved at acquisition and cannot be removed while held";
constexpr std::string_view kFilterGone =
    "the guard's filter resolved at acquisition and cannot be removed while held";

// Claims ids one after another and gives back every one it claimed unless kept.
class Claims {
public:
    // Stores references only, so the index and the track list must outlive this object.
    Claims(ElementIndex& index, const std::vector<authoring::Track>& tracks)
        : index_(index), tracks_(tracks) {}
    // A copy would hold the same ids and unclaim them a second time on destruction.
    Claims(const Claims&) = delete;
    Claims& operator=(const Claims&) = delete;
    // Runs on every early return of the calling verb, which is why those returns need no cleanup
    // of their own for ids.
    ~Claims() {
        if (keep_) return;
        for (const Uuid& id : claimed_) index_.unclaim(id);
    }

    // Only a successful claim is remembered. An id whose claim failed was not taken by this
    // object, so the destructor must leave it alone.
    KestrelResult<void> claim(const Uuid& id, std::string_view label, const ElementRef& ref) {
        auto claimed = timeline::claim_indexed_element_id(index_, tracks_, id, label, ref);
        if (claimed) claimed_.push_back(id);
        return claimed;
    }
    // Call this only once no later step can fail; from then on the ids belong to the elements now
    // in the tracks.
    void keep() { keep_ = true; }

private:
    ElementIndex& index_;
    const std::vector<authoring::Track>& tracks_;
    std::vector<Uuid> claimed_;
    bool keep_ = false;
};

}  // namespace

// Claims the ids of the track, its clips and their filters before the track is stored, then brings
// the intermediate form current. A failure at any step returns that step's error, with the track
// list as it was and the claimed ids released.
KestrelResult<void> AuthoringView::add_track(authoring::Track track) const {
    if (auto open = timeline::ensure_graphs_edit_window_open(timeline.graphs_); !open) return open;
    // The index the track will have once appended. The claims below record positions under it
    // before the track is there, so nothing may add or remove a track between here and the
    // push_back.
    const std::size_t n = timeline.tracks_.size();
    Claims claims(timeline.element_index_, timeline.tracks_);
    if (auto ok = claims.claim(track.id.uuid, fmt::format("the added track (z-order {})", track.index),
                               ElementRef::of_track(n));
        !ok)
        return ok;
    for (std::size_t c = 0; c < track.clips.size(); ++c) {
        const ClipDescriptor& clip = track.clips[c];
        const std::string label = clip.source_label();
        if (auto ok = claims.claim(clip.id.uuid, fmt::format("the added track's clip '{}'", label),
                                   ElementRef::of_clip(n, c));
            !ok)
            return ok;
        for (std::size_t f = 0; f < clip.filters.size(); ++f)
            if (auto ok = claims.claim(clip.filters[f].id.uuid,
                                       fmt::format("the added track's clip '{}' filters entry #{}", label, f),
                                       ElementRef::of_filter(n, c, f));
                !ok)
                return ok;
    }
    // The track is moved from here on, so later code has to read it through tracks_.back().
    timeline.tracks_.push_back(std::move(track));
    if (auto current = incremental::bring_current_full(timeline.ir_, timeline.change_set_, timeline.tracks_,
                                                       timeline.overlap_policy_, timeline.format_);
        !current) {
        // Takes the track out again; the destructor of claims then releases its ids on return.
        timeline.tracks_.pop_back();
        return current;
    }
    claims.keep();
    // Recorded last, so a failed add leaves no added spans behind. The edits are kept per clip, so
    // a track without clips records nothing.
    for (const ClipDescriptor& clip : timeline.tracks_.back().clips)
        timeline.change_set_.record_span_edit(SpanKey::of_clip(clip.id), SpanEdit::added());
    return {};
}

// The reference points into nested vectors, so adding a track, clip or filter may invalidate it.
// Resolve again after such a change instead of keeping it.
authoring::Filter& AuthoringView::resolve_filter_mut(const FilterMut& guard) const {
    const ElementRef& ref =
        lookup(timeline.element_index_, guard.id_.uuid, ElementRef::Kind::Filter, kFilterGone);
    return timeline.tracks_[ref.track].clips[ref.clip].filters[ref.filter];
}

// Looks the id up on every call rather than caching a position, so the guard stays usable after
// its vectors have grown.
const authoring::Track& TrackMut::track() const {
    const ElementRef& ref = lookup(timeline_->element_index_, id_.uuid, ElementRef::Kind::Track, kTrackGone);
    return timeline_->tracks_[ref.track];
}

const ClipDescriptor& ClipMut::clip() const {
    const ElementRef& ref = lookup(timeline_->element_index_, id_.uuid, ElementRef::Kind::Clip, kClipGone);
    return timeline_->tracks_[ref.track].clips[ref.clip];
}

const authoring::Filter& FilterMut::filter() const {
    return AuthoringView{*timeline_}.resolve_filter_mut(*this);
}

// Checks the clip on its own first, then the edit window and the track, and only then claims the
// id and appends. A refused spec therefore costs nothing to undo.
KestrelResult<ClipMut> TrackMut::create_clip(element_ids::ClipId id, ClipSpec spec) const {
    constexpr std::string_view kFunction = "kestrel_timeline::authoring::TrackMut::create_clip";
    if (auto shaped = spec.source.validate_file_shaped(); !shaped)
        return std::unexpected(make_error(ErrorType::InvalidArgument,
                                          fmt::format("Clip {}: {}", id.text(), shaped.error().message()),
                                          kFunction));
    // The conversion is run only for its error; the split list is dropped and the clip keeps the
    // statement in the form it was authored in.
    if (spec.channels)
        if (auto split = spec.channels->to_split_list(); !split)
            return std::unexpected(make_error(
                ErrorType::InvalidArgument,
                fmt::format("Clip {}: invalid channel statement — {}", id.text(), split.error().message()),
                kFunction));
    ClipDescriptor clip = ClipDescriptor::from_spec(id, std::move(spec));
    Timeline& tl = *timeline_;
    if (auto open = timeline::ensure_graphs_edit_window_open(tl.graphs_); !open)
        return std::unexpected(open.error());
    // Reports a missing track as an ordinary error, unlike the accessors, which go through lookup.
    const ElementRef* track_ref = tl.element_index_.find(id_.uuid);
    if (track_ref == nullptr || track_ref->kind != ElementRef::Kind::Track)
        return std::unexpected(make_error(
            ErrorType::InvalidArgument,
            fmt::format("no track has element id '{}' — add_clip addresses a track by its `id` field",
                        id_.text()),
            kFunction));
    // The position is copied out before the claim adds to the index, so track_ref is not read
    // after the index has changed.
    const std::size_t t = track_ref->track;
    Claims claims(tl.element_index_, tl.tracks_);
    // The clip's index is the current number of clips: with two clips present the new one is
    // recorded as clip 2, which push_back then makes true.
    if (auto ok = claims.claim(id.uuid, fmt::format("the added clip '{}'", clip.source_label()),
                               ElementRef::of_clip(t, tl.tracks_[t].clips.size()));
        !ok)
        return std::unexpected(ok.error());
    tl.tracks_[t].clips.push_back(std::move(clip));
    if (auto current = incremental::bring_current_for_lane_edit(tl.ir_, tl.change_set_, tl.tracks_,
                                                                tl.overlap_policy_, tl.format_, t);
        !current) {
        // Undoes the append, and claims then releases the id, so the same id can be tried again.
        tl.tracks_[t].clips.pop_back();
        return std::unexpected(current.error());
    }
    claims.keep();
    tl.change_set_.record_span_edit(SpanKey::of_clip(id), SpanEdit::added());
    return ClipMut(tl, id);
}

// Stores the root token without checking that it is registered; ensure_filter_root finds that out
// when a control is first written to the filter.
KestrelResult<FilterMut> ClipMut::create_filter(element_ids::FilterId id, std::string root_token) const {
    constexpr std::string_view kFunction = "kestrel_timeline::authoring::ClipMut::create_filter";
    Timeline& tl = *timeline_;
    if (auto open = timeline::ensure_graphs_edit_window_open(tl.graphs_); !open)
        return std::unexpected(open.error());
    const ElementRef* clip_ref = tl.element_index_.find(id_.uuid);
    if (clip_ref == nullptr || clip_ref->kind != ElementRef::Kind::Clip)
        return std::unexpected(make_error(
            ErrorType::InvalidArgument,
            fmt::format("no clip has id '{}' — add_filter addresses a clip by its element id", id_.text()),
            kFunction));
    const std::size_t t = clip_ref->track;
    const std::size_t c = clip_ref->clip;
    auto& filters = tl.tracks_[t].clips[c].filters;
    // Claims directly, without the Claims helper, because no later step returns an error and there
    // is nothing to roll back. The label reads root_token, so it has to be built before the token
    // is moved into the filter.
    if (auto ok =
            timeline::claim_indexed_element_id(tl.element_index_, tl.tracks_, id.uuid,
                                               fmt::format("the added filter (root token '{}')", root_token),
                                               ElementRef::of_filter(t, c, filters.size()));
        !ok)
        return std::unexpected(ok.error());
    filters.push_back(authoring::Filter{id, std::move(root_token), {}});
    // Filters have no span of their own: the change is recorded under the clip's key, and the
    // filter's id travels inside it.
    tl.change_set_.record_span_edit(SpanKey::of_clip(id_),
                                    SpanEdit::changed({SpanChange::of_filter(Kind::AddFilter, id)}));
    return FilterMut(tl, id);
}

// Stores the write first and then tries to make it take effect, either as a recorded change or as
// a write to the running graphs. If that fails, the control list is put back, so the authored
// state does not claim a value the graphs refused.
KestrelResult<TrackMut> TrackMut::with_control(TrackControlWrite write) const {
    Timeline& tl = *timeline_;
    const ElementRef& ref = lookup(tl.element_index_, id_.uuid, ElementRef::Kind::Track, kTrackGone);
    authoring::Track& track = tl.tracks_[ref.track];
    // Passes a copy, since the live write below still needs it. With controls [gain, mute], a new
    // gain gives [mute, new gain] and replaced holds position 0 with the old gain, which is what
    // the revert needs to restore the order.
    auto replaced = authoring::set_authored_control(track.controls, write);
    const auto landed = [&]() -> KestrelResult<void> {
        if (!live_control_edit::are_graphs_running(tl.graphs_)) {
            // Track audio is recorded against each clip of the track, so a track without clips
            // changes its controls and records nothing.
            for (const ClipDescriptor& clip : track.clips)
                tl.change_set_.record_span_edit(SpanKey::of_clip(clip.id),
                                                SpanEdit::changed({SpanChange::of(Kind::ChangeTrackAudio)}));
            return {};
        }
        if (!tl.ir_)
            return std::unexpected(
                make_error(ErrorType::InvalidState,
                           "a realized timeline has a derived IR — a live control write cannot "
                           "resolve the timeline timebase without one",
                           "kestrel_timeline::authoring::TrackMut::with_control"));
        // A disabled track keeps the new authored value but sends nothing to the running graphs.
        // The missing-IR error above comes first and applies to disabled tracks too.
        if (!track.enabled) return {};
        return live_control_edit::write_live_track_control(tl.graphs_, track, write, tl.ir_->timebase);
    }();
    if (!landed) {
        authoring::revert_authored_control(track.controls, std::move(replaced));
        return std::unexpected(landed.error());
    }
    return *this;
}

KestrelResult<ClipMut> ClipMut::with_control(ClipControlWrite write) const {
    Timeline& tl = *timeline_;
    const ElementRef& ref = lookup(tl.element_index_, id_.uuid, ElementRef::Kind::Clip, kClipGone);
    ClipDescriptor& clip = tl.tracks_[ref.track].clips[ref.clip];
    // Runs before the control list is touched, so this failure needs no revert.
    if (auto gates = graph_mutations::reject_keyframed_clip_gates({write}, clip.source_label()); !gates)
        return std::unexpected(std::move(gates.error()));
    auto replaced = authoring::set_authored_control(clip.controls, write);
    // Starts out as success, so the branch that only records a change passes the revert below;
    // only the live write can turn it into a failure.
    KestrelResult<void> landed;
    if (!live_control_edit::are_graphs_running(tl.graphs_))
        tl.change_set_.record_span_edit(SpanKey::of_clip(id_),
                                        SpanEdit::changed({SpanChange::of(Kind::ChangeClipAudio)}));
    else
        landed = live_control_edit::write_live_control(
            tl.graphs_, live_control_edit::LiveTarget::of_clip(id_), clip, write);
    if (!landed) {
        authoring::revert_authored_control(clip.controls, std::move(replaced));
        return std::unexpected(landed.error());
    }
    return *this;
}

// Compares root identifiers rather than names, and tells apart two failures: the filter's token is
// not registered, or the address belongs to another root. It changes nothing, so with_control can
// call it before storing the write.
KestrelResult<void> FilterMut::ensure_filter_root(const ControlWrite& write) const {
    constexpr std::string_view kFunction = "kestrel_timeline::authoring::FilterMut::ensure_filter_root";
    const authoring::Filter& entry = filter();
    const std::optional<Uuid> root = query_root_uuid(entry.root_token);
    if (!root)
        return std::unexpected(make_error(
            ErrorType::InvalidControlAddress,
            fmt::format("filter root token '{}' names no registered control root", entry.root_token),
            kFunction));
    if (write.address.root.uuid != *root)
        return std::unexpected(make_error(
            ErrorType::InvalidControlAddress,
            fmt::format(
                "control address '{}' targets a root this filter does not own — the filter is a '{}' node",
                write.address.display(), entry.root_token),
            kFunction));
    return {};
}

// The ownership check has to precede the store, or a control of a foreign root would sit in this
// filter's list. After that it follows the clip version: store, then record or write live, and
// revert on failure.
KestrelResult<FilterMut> FilterMut::with_control(ControlWrite write) const {
    if (auto owned = ensure_filter_root(write); !owned) return std::unexpected(owned.error());
    Timeline& tl = *timeline_;
    const ElementRef& ref = lookup(tl.element_index_, id_.uuid, ElementRef::Kind::Filter, kFilterGone);
    ClipDescriptor& clip = tl.tracks_[ref.track].clips[ref.clip];
    authoring::Filter& entry = clip.filters[ref.filter];
    auto replaced = authoring::set_authored_control(entry.controls, write);
    KestrelResult<void> landed;
    if (!live_control_edit::are_graphs_running(tl.graphs_))
        tl.change_set_.record_span_edit(
            SpanKey::of_clip(clip.id),
            SpanEdit::changed({SpanChange::of_filter(Kind::ChangeFilterControl, id_)}));
    else
        landed = live_control_edit::write_live_control(
            tl.graphs_, live_control_edit::LiveTarget::of_filter(clip.id, id_), clip, write);
    if (!landed) {
        authoring::revert_authored_control(entry.controls, std::move(replaced));
        return std::unexpected(landed.error());
    }
    return *this;
}

}  // namespace kestrel
