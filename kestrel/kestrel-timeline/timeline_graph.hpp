// A realized graph of a timeline: the handle with its reader-writer lock; the inner state with its
// node graph, delegates and upstream switches, and the bookkeeping the update rungs call (adopting
// and retiring span nodes, retiring and installing a media switch, walking new branches in, the
// extent, the node names); the retained records that tie the intermediate form to its nodes (trunk,
// slice and span loci, the applied track controls); the record of a clip's audio chain; and the
// resolution of authored writes onto a retained node's controls; the consumer connection at the
// delegates' outputs, the published extent and the live notes of a clip's instrument source.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/rw_locked.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-node-graph/node_graph.hpp"
#include "kestrel/kestrel-timeline/authoring.hpp"
#include "kestrel/kestrel-timeline/control_sets.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/pass_meter.hpp"
#include "kestrel/kestrel-timeline/ir/change_set.hpp"
#include "kestrel/kestrel-timeline/ir/timeline_ir.hpp"

namespace kestrel {

// What a clip's audio chain was built from, so a later edit can tell whether it still fits.
struct AudioChainSpec {
    std::optional<AudioChannelStatement> channels;
    std::vector<ClipControlWrite> controls;
    std::vector<authoring::Filter> filters;
    std::uint64_t audio_stream = 0;

    static AudioChainSpec from_clip(const ClipDescriptor& clip);
    // Nothing recorded: no statement, no writes, no filters, stream 0.
    bool is_empty() const;

    friend bool operator==(const AudioChainSpec&, const AudioChainSpec&) = default;
};

// The realized trunk: one media file opened once for all its member spans.
struct TrunkLocus {
    Trunk trunk;
    std::string name;  // the source's node name
    std::shared_ptr<INode> source;
    // One splitter per audio stream of a shared trunk, by stream index.
    std::map<std::uint64_t, std::shared_ptr<IAudioChannelSplitter>> splitters;
    // The splitter output each audio member reads: (stream index, output pin id).
    std::map<element_ids::ClipId, std::pair<std::uint64_t, Uuid>> member_outputs;
    // Per masked stream, the pin's AudioChannelPositions before its first masking (none: it had none).
    std::map<std::uint64_t, std::optional<ChannelPositions>> pre_masks;

    // The source, then each splitter in stream order (one without INode is left out).
    std::vector<Uuid> node_ids() const;
};

// The first head node is always present; the second is an audio trunk's source when the clip's
// picture and sound come from two trunks.
struct SpanHeadNodes {
    std::shared_ptr<INode> first;
    std::shared_ptr<INode> second;
};

// The span's interior nodes: the video nodes, then the audio chain nodes.
struct SpanInteriorNodes {
    std::vector<std::shared_ptr<INode>> first;
    std::vector<std::shared_ptr<INode>> second;
};

// The retained nodes of one realized span.
struct SpanLocus {
    std::optional<AudioChainSpec> audio_chain_spec;
    std::string label;
    SpanInteriorNodes interior_nodes;
    SpanHeadNodes head_nodes;
    std::shared_ptr<IOutputPin> audio_chain_head;  // where the audio chain starts, once built
    std::shared_ptr<IDownstreamSwitch> video_switch;
    std::shared_ptr<IDownstreamSwitch> audio_switch;
    std::shared_ptr<INode> secondary_mixer;
    std::map<element_ids::FilterId, std::shared_ptr<INode>> filter_nodes;
    bool owns_head = false;  // the first head belongs to the span, not to a shared trunk

    // Whether realization kept this span's nodes for live control edits: exactly the spans with an
    // audio switch, as only those carry a clip mixer and filters.
    bool keeps_retained_nodes() const noexcept { return audio_switch != nullptr; }

    // The first head when owned, the first interior list, the second, then the video and the audio
    // switch: exactly the nodes removed when the span is retired.
    std::vector<Uuid> node_ids() const;
};

// The retained nodes of one slice of a media lane.
struct SliceLocus {
    Slice slice;
    // Per branch input, in member order: the span and its downstream switch output feeding this slice.
    std::vector<std::pair<SpanKey, Uuid>> span_outputs;
    // The converters negotiation spliced between the slice branch and the media switch.
    std::vector<std::shared_ptr<INode>> converters;
    Uuid branch_pin_id{};  // the slice's input on the media's UpstreamSwitch
    // Audio slices: the mixer its members feed, member j on lane j.
    std::shared_ptr<INode> mixer;
};

struct SurgeryMap {
    std::vector<TrunkLocus> trunk_loci;
    std::vector<SliceLocus> video_slice_loci;
    std::vector<SliceLocus> audio_slice_loci;
    std::unordered_map<SpanKey, SpanLocus, SpanKeyHash> span_loci;
    // The track control writes the graph's mixer lanes carry, per track.
    std::map<element_ids::TrackId, std::vector<TrackControlWrite>> applied_track_controls;

    // Replaces the applied controls with the writes of every enabled track that has any.
    void refresh_applied_track_controls(const std::vector<authoring::Track>& tracks);
};

// How an update pass changed a graph.
enum class UpdateScope : std::uint8_t { Scoped, Full, FormatRebuild };

// The inside of a realized graph, behind the graph's lock. Operations that build, connect, walk or
// remove nodes count on the pass meter of the calling thread; each returns its first error and
// leaves what it changed before in place.
class TimelineGraphInner {
public:
    // Roots are the present delegates (video, then audio) named "TimelineDelegate(video)" and
    // "TimelineDelegate(audio)"; then the span nodes and the present switches ("UpstreamSwitch(video)",
    // "UpstreamSwitch(audio)"). A delegate or switch that is no INode stops the program.
    static TimelineGraphInner create(const std::shared_ptr<ITimelineDelegate>& video_delegate,
                                     const std::shared_ptr<ITimelineDelegate>& audio_delegate,
                                     std::vector<NamedNode> span_nodes,
                                     const std::shared_ptr<IUpstreamSwitch>& video_switch,
                                     const std::shared_ptr<IUpstreamSwitch>& audio_switch);

    TimelineGraphInner(TimelineGraphInner&& other) noexcept;
    TimelineGraphInner& operator=(TimelineGraphInner&&) = delete;
    ~TimelineGraphInner();

    // Absent only for a graph without delegates.
    const NodeGraph* node_graph() const noexcept { return node_graph_.get(); }
    NodeGraph* node_graph() noexcept { return node_graph_.get(); }
    const std::vector<Uuid>& span_node_ids() const noexcept { return span_node_ids_; }
    const std::shared_ptr<ITimelineDelegate>& video_delegate() const noexcept { return video_delegate_; }
    const std::shared_ptr<ITimelineDelegate>& audio_delegate() const noexcept { return audio_delegate_; }
    const std::shared_ptr<IUpstreamSwitch>& video_upstream_switch() const noexcept { return video_switch_; }
    const std::shared_ptr<IUpstreamSwitch>& audio_upstream_switch() const noexcept { return audio_switch_; }

    // Counts the nodes, appends their ids to the span node ids and adds them to the graph.
    void adopt_span_nodes(std::vector<NamedNode> nodes);
    // Removes each id from the graph (counting those it held) and from the span node ids.
    void retire_nodes(const std::vector<Uuid>& ids);
    // Removes every span node from the graph, counting each one removed.
    void retire_span_nodes();
    // The whole map; an empty one with fresh hash keys stays.
    SurgeryMap take_surgery_map();

    // Removes every branch of both upstream switches (video first).
    KestrelResult<void> remove_all_branches();
    // Takes the media's switch out, disconnects every link on its pins and removes it from the graph.
    KestrelResult<void> retire_media_switch(MediaType media);
    // Adds the switch under `name`, connects its first output to the media's delegate and keeps it.
    KestrelResult<void> install_media_switch(MediaType media,
                                             const std::shared_ptr<IUpstreamSwitch>& upstream,
                                             const std::string& name);
    // Lets the delegate's input resolve its upstream again and walks the media's switch to Prepared.
    KestrelResult<void> rewalk_media_switch(MediaType media);
    // Walks both switches (video first) to Connected, then Prepared.
    KestrelResult<void> finish_switch_mutation();
    // Walks every branch head that is not Connected yet through Negotiating to Connected, once each.
    KestrelResult<void> walk_new_branches_in();
    KestrelResult<void> publish_timeline_extent(const Timestamp& extent);

    // Marks the span node names for derivation before they are next read.
    void mark_node_names_stale() const { node_names_stale_.store(true, std::memory_order_release); }
    // Derives the names again when they were marked stale; one reader of many does it, and the others
    // that found them stale wait for its names.
    void refresh_node_names() const;
    // How many times the span node names were derived.
    std::size_t node_name_derivations() const noexcept {
        return node_name_derivations_.load(std::memory_order_acquire);
    }

    SurgeryMap surgery_map;
    std::optional<TimelineIr> realized_ir;
    std::optional<PassCounts> realization_counts;
    std::optional<PassCounts> last_update_counts;
    std::optional<std::chrono::nanoseconds> realization_elapsed;
    std::optional<std::chrono::nanoseconds> last_update_elapsed;
    std::optional<UpdateScope> last_update_scope;
    // A rebuilding update failed part way: the records may be empty or stale and the switches
    // unprepared, so the next update rebuilds everything and no consumer may connect until then.
    bool broken = false;
    // What a consumer connection added to the graph (the conform mixer, the spliced converters),
    // kept so a refused connection can be taken out again.
    std::vector<Uuid> consumer_side_nodes;

private:
    TimelineGraphInner() = default;
    std::shared_ptr<IUpstreamSwitch>* switch_slot(MediaType media) noexcept;
    const std::shared_ptr<ITimelineDelegate>* delegate_slot(MediaType media) const noexcept;
    // Removes the node from the graph; counts it when the graph held it.
    bool remove_counted(const Uuid& id);

    std::unique_ptr<NodeGraph> node_graph_;
    std::vector<Uuid> span_node_ids_;
    std::shared_ptr<ITimelineDelegate> video_delegate_;
    std::shared_ptr<ITimelineDelegate> audio_delegate_;
    std::shared_ptr<IUpstreamSwitch> video_switch_;
    std::shared_ptr<IUpstreamSwitch> audio_switch_;
    mutable std::atomic<bool> node_names_stale_{false};
    mutable std::mutex node_names_refresh_;
    mutable std::atomic<std::size_t> node_name_derivations_{0};
};

// One realized graph, shared by pointer among the timeline, players and the engine adapter.
class TimelineGraph {
public:
    explicit TimelineGraph(TimelineGraphInner inner);

    RwLocked<TimelineGraphInner>::ReadGuard read_inner() const { return inner_.read(); }
    RwLocked<TimelineGraphInner>::WriteGuard write_inner() { return inner_.write(); }

    // Under the read lock: the first root state, in root order, that is not Prepared; nothing
    // when every root is Prepared or the graph has no roots.
    std::optional<NodeState> query_non_prepared_root_state() const;
    // The video or audio delegate; nothing for another media type or an absent delegate.
    std::shared_ptr<ITimelineDelegate> query_delegate_node(MediaType media) const;
    // The node names, derived afresh first when span nodes were replaced.
    NodeGraph::NodeNames get_node_names() const;
    // Draws the graph in three tiers (sources, downstream switches, upstream switches); the path's
    // extension chooses the form. The caller chooses the path.
    KestrelResult<void> write_graph(const std::filesystem::path& path, bool verbose) const;
    std::shared_ptr<INode> query_consumer() const;

    // Under the write lock: connects the consumer's pins to the delegates' outputs (video, then
    // audio; the audio through an "AudioMixer(conform)" when the consumer wants another layout than
    // the delivered bus) and adopts the consumer. Answers the converters negotiation spliced, in
    // splice order. Every check runs before anything is connected; a connection that fails later
    // is undone, so the graph can take a consumer again.
    KestrelResult<std::vector<std::shared_ptr<IConverter>>> connect_consumer(
        const std::shared_ptr<INode>& consumer, std::string_view name,
        const std::shared_ptr<IInputPin>& video_input, const std::shared_ptr<IInputPin>& audio_input);
    // Cuts every consumer-side link at the delegates' outputs, takes the conform mixer and the
    // spliced converters out of the graph and lets the consumer go.
    KestrelResult<void> disconnect_consumer();
    // The extent the video delegate's output pin publishes, else the audio delegate's.
    KestrelResult<Timestamp> get_published_extent() const;
    // The clip's live instrument source gets the call; the graph lock is held only to find it.
    KestrelResult<std::uint64_t> push_live_note(element_ids::ClipId clip, const LiveNoteEvent& event) const;
    KestrelResult<bool> live_note_consumed(element_ids::ClipId clip, std::uint64_t ticket) const;

private:
    // The first head node of the clip's span; nothing when no span of the clip is retained.
    std::shared_ptr<INode> query_clip_head(element_ids::ClipId clip) const;

    RwLocked<TimelineGraphInner> inner_;
};

using GraphMap = std::map<element_ids::GraphId, std::shared_ptr<TimelineGraph>>;

// The retained node's IControllable; InternalError when it has none.
KestrelResult<std::shared_ptr<IControllable>> query_retained_controllable(const std::shared_ptr<INode>& node,
                                                                          std::string_view label);

struct RetainedResolution {
    std::shared_ptr<IControllable> controllable;
    std::vector<ResolvedControl> resolved;
};

// The node's controllable face, then the writes resolved against its control root.
KestrelResult<RetainedResolution> resolve_controls_onto_retained_node(
    const std::shared_ptr<INode>& node, const std::vector<ClipControlWrite>& writes, std::string_view label);
KestrelResult<RetainedResolution> resolve_controls_onto_retained_node(const std::shared_ptr<INode>& node,
                                                                      const std::vector<ControlWrite>& writes,
                                                                      std::string_view label);

// A track's writes as control sets for one mixer input (`input` is the track's lane there). Keyframes
// on a keyframeable control become a keyframe set; on any other control they are evaluated at
// `position` ticks of `timebase` and become a constant; constants become one point at 0.
KestrelResult<std::vector<ResolvedControl>> build_track_control_sets(
    std::uint32_t input, const std::vector<TrackControlWrite>& writes, std::string_view label,
    std::int64_t position, const Timebase& timebase);

}  // namespace kestrel
