// The authored engine timeline: tracks, clips and filters under caller-chosen ids kept unique by
// an element index, the intermediate form and change set the authoring verbs keep current, the
// realized graphs (created under caller-chosen ids and brought up to date after edits), the edit
// window that closes once a graph plays, and the shared handle.
//
// Every change goes through the verbs of AuthoringView and the guards TrackMut, ClipMut and
// FilterMut; each verb applies fully or leaves the timeline as it was. A guard holds its
// element's id and looks the element up again in every operation; it lives only as long as the
// caller's exclusive access to the timeline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/media_properties.hpp"
#include "kestrel/kestrel-core/rw_locked.hpp"
#include "kestrel/kestrel-timeline/authoring.hpp"
#include "kestrel/kestrel-timeline/element_ids.hpp"
#include "kestrel/kestrel-timeline/ir/change_set.hpp"
#include "kestrel/kestrel-timeline/ir/timeline_ir.hpp"
#include "kestrel/kestrel-timeline/timeline_graph.hpp"

namespace kestrel {

// Where an element id lives: positions into the track, clip and filter vectors.
struct ElementRef {
    enum class Kind : std::uint8_t { Track, Clip, Filter };
    Kind kind = Kind::Track;
    std::size_t track = 0;
    std::size_t clip = 0;
    std::size_t filter = 0;

    static ElementRef of_track(std::size_t t) { return {Kind::Track, t, 0, 0}; }
    static ElementRef of_clip(std::size_t t, std::size_t c) { return {Kind::Clip, t, c, 0}; }
    static ElementRef of_filter(std::size_t t, std::size_t c, std::size_t f) {
        return {Kind::Filter, t, c, f};
    }

    friend bool operator==(const ElementRef&, const ElementRef&) = default;
};

class ElementIndex {
public:
    // Inserts a free id and answers nothing; a taken id is left alone and its holder answered.
    std::optional<ElementRef> claim(const Uuid& id, const ElementRef& ref);
    void unclaim(const Uuid& id);
    const ElementRef* find(const Uuid& id) const;
    std::size_t size() const noexcept { return entries_.size(); }

    friend bool operator==(const ElementIndex&, const ElementIndex&) = default;

private:
    std::unordered_map<Uuid, ElementRef, UuidHash> entries_;
};

class Timeline;
class ClipMut;
namespace testing {
struct TimelinePeer;
}
class FilterMut;

class TrackMut {
public:
    element_ids::TrackId id() const noexcept { return id_; }
    const authoring::Track& track() const;

    // Appends a clip to the track.
    KestrelResult<ClipMut> create_clip(element_ids::ClipId id, ClipSpec spec) const;
    // Sets the write on the track and lands it (recorded, or live while a graph plays).
    KestrelResult<TrackMut> with_control(TrackControlWrite write) const;

private:
    friend class Timeline;
    friend struct AuthoringView;
    TrackMut(Timeline& timeline, element_ids::TrackId id) : timeline_(&timeline), id_(id) {}
    Timeline* timeline_;
    element_ids::TrackId id_;
};

class ClipMut {
public:
    element_ids::ClipId id() const noexcept { return id_; }
    const ClipDescriptor& clip() const;

    // Appends a filter with no controls to the clip.
    KestrelResult<FilterMut> create_filter(element_ids::FilterId id, std::string root_token) const;
    KestrelResult<ClipMut> with_control(ClipControlWrite write) const;

private:
    friend class Timeline;
    friend class TrackMut;
    friend struct AuthoringView;
    ClipMut(Timeline& timeline, element_ids::ClipId id) : timeline_(&timeline), id_(id) {}
    Timeline* timeline_;
    element_ids::ClipId id_;
};

class FilterMut {
public:
    element_ids::FilterId id() const noexcept { return id_; }
    const authoring::Filter& filter() const;

    // The filter's root token must name a registered control root that the write's address is on.
    KestrelResult<void> ensure_filter_root(const ControlWrite& write) const;
    KestrelResult<FilterMut> with_control(ControlWrite write) const;

private:
    friend class ClipMut;
    friend struct AuthoringView;
    FilterMut(Timeline& timeline, element_ids::FilterId id) : timeline_(&timeline), id_(id) {}
    Timeline* timeline_;
    element_ids::FilterId id_;
};

// The parts of one timeline, for as long as the caller has exclusive access to it.
struct AuthoringView {
    Timeline& timeline;

    // Adds the track with its clips and filters, claiming every id; brings the form current.
    KestrelResult<void> add_track(authoring::Track track) const;
    authoring::Filter& resolve_filter_mut(const FilterMut& guard) const;
};

class Timeline {
public:
    Timeline(TimelineId id, std::optional<TimelineFormat> format, OverlapPolicy overlap_policy);

    TimelineId id() const noexcept { return id_; }
    const std::optional<TimelineFormat>& format() const noexcept { return format_; }
    OverlapPolicy overlap_policy() const noexcept { return overlap_policy_; }
    const std::vector<authoring::Track>& tracks() const noexcept { return tracks_; }
    const std::optional<TimelineIr>& ir() const noexcept { return ir_; }
    const ChangeSet& change_set() const noexcept { return change_set_; }
    const ElementIndex& element_index() const noexcept { return element_index_; }
    const GraphMap& graphs() const noexcept { return graphs_; }

    // A track with no clips and no controls, added through AuthoringView::add_track.
    KestrelResult<TrackMut> create_track(element_ids::TrackId id, std::int32_t index, bool enabled);
    // The guard of the track (clip) under the id; nothing when the id names another kind or nothing.
    std::optional<TrackMut> query_track_mut(const Uuid& id);
    std::optional<ClipMut> query_clip_mut(const Uuid& id);

    AuthoringView authoring_view() { return AuthoringView{*this}; }

    // Registers a realized graph under its id (graph creation's step).
    void insert_graph(element_ids::GraphId id, std::shared_ptr<TimelineGraph> graph);

    // Validates the timeline, realizes a graph at Prepared under the id and registers it; the
    // recorded edits then count as realized. A taken id or a failure leaves the timeline as it was.
    KestrelResult<std::shared_ptr<TimelineGraph>> create_timeline_graph(element_ids::GraphId id);
    // Brings every graph, in id order, up to date with the recorded edits by the cheapest way they
    // allow (values written into retained nodes, the touched branches rebuilt, every branch rebuilt,
    // or the delivered media rebuilt after a format change). Answers the ids of the graphs changed.
    // The first failing graph ends the pass and the edits stay recorded for the next one.
    KestrelResult<std::vector<element_ids::GraphId>> update_timeline_graphs();

private:
    friend struct AuthoringView;
    friend struct testing::TimelinePeer;

    // One graph's rung of an update; whether the graph changed.
    KestrelResult<bool> update_one_graph(TimelineGraph& graph, bool structure);
    friend class TrackMut;
    friend class ClipMut;
    friend class FilterMut;

    TimelineId id_;
    std::optional<TimelineFormat> format_;
    OverlapPolicy overlap_policy_;
    std::vector<authoring::Track> tracks_;
    std::optional<TimelineIr> ir_;
    ChangeSet change_set_;
    ElementIndex element_index_;
    GraphMap graphs_;
};

// One timeline behind a reader-writer lock; copies of the handle share it. Besides the waiting
// read and write, a write can be tried: it runs only when nobody, reader or writer, holds the lock.
class SharedTimeline {
public:
    using ReadGuard = RwLocked<Timeline>::ReadGuard;
    using WriteGuard = RwLocked<Timeline>::WriteGuard;

    explicit SharedTimeline(Timeline timeline);

    ReadGuard read_inner() const;
    WriteGuard write_inner() const;
    // Runs `edit` under the write lock, taken without waiting; false (busy, nothing run) while
    // anyone, reader or writer, holds the lock.
    bool query_timeline_mut(const std::function<void(Timeline&)>& edit) const;

    // The timeline's operations under the write lock, held for the whole call.
    KestrelResult<std::shared_ptr<TimelineGraph>> create_timeline_graph(element_ids::GraphId id) const;
    KestrelResult<std::vector<element_ids::GraphId>> update_timeline_graphs() const;

private:
    std::shared_ptr<RwLocked<Timeline>> shared_;
};

namespace timeline {

// Fails with InvalidState while some graph has a root past Prepared.
KestrelResult<void> ensure_graphs_edit_window_open(const GraphMap& graphs);
// Walks every track, clip and filter id in order; the first duplicate fails.
KestrelResult<void> validate_pooled_element_ids(const std::vector<authoring::Track>& tracks);
// The lanes the graph delivers; lanes absent from the input stay absent.
SliceLanes narrow_slices_to_delivery(const SliceLanes& lanes, bool delivers_video, bool delivers_audio);

KestrelResult<void> claim_indexed_element_id(ElementIndex& index, const std::vector<authoring::Track>& tracks,
                                             const Uuid& id, std::string_view label, const ElementRef& ref);
KestrelResult<void> claim_element_id(std::map<Uuid, std::string>& claimed, const Uuid& id,
                                     std::string_view label);

}  // namespace timeline
}  // namespace kestrel
