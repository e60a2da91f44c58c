// The span fan-out of a realization: for every slice of each delivered lane, the sources of the
// spans covering it, each span's downstream branch (built once per span), one output of the span's
// DownstreamSwitch per slice, and one branch per slice on the media's UpstreamSwitch — a video
// slice's single provider directly, an audio slice through an AudioMixer over all its members.
//
// Every node made is named in creation order; the records kept beside the names are what later
// reconciliation and in-place edits work from. The first error ends the fan-out and drops
// everything it built.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-timeline/realize_graph/span_sources.hpp"

namespace kestrel {

class IUpstreamSwitch;
struct CanonicalAudio;
struct CanonicalVideo;

namespace realize_graph {

// One member of an audio slice as the audio branch needs it.
struct AudioInputSpec {
    std::optional<ClipCoordinates> coordinates;
    std::optional<AudioChannelStatement> channel_statement;
    std::vector<ClipControlWrite> clip_controls;
    std::vector<authoring::Filter> filters;
    std::vector<TrackControlWrite> track_controls;
    std::string label;
    SpanKey key;
    std::int64_t source_offset = 0;
    std::uint64_t audio_stream = 0;
    std::int32_t track_index = 0;
    bool track_disabled = false;
};

// The inputs of an audio slice: one per member (a disabled track's member carries no writes or
// filters), or the slice's silence fill, labelled "slice[{}] silence".
KestrelResult<std::vector<AudioInputSpec>> audio_input_specs(const Slice& slice, std::size_t index,
                                                             const std::vector<authoring::Track>& tracks);

struct FanoutResult {
    std::vector<NamedNode> named_nodes;
    std::vector<TrunkLocus> trunk_loci;  // realized trunks only, in trunk order
    std::vector<SliceLocus> video_slice_loci;
    std::vector<SliceLocus> audio_slice_loci;
    std::unordered_map<SpanKey, SpanLocus, SpanKeyHash> span_loci;
    std::map<element_ids::TrackId, std::vector<TrackControlWrite>> applied_track_controls;
};

// Without canonical video (or audio, or the audio durations) that lane's spans are not built;
// without a lane's switch its slice branches are not.
KestrelResult<FanoutResult> build_span_fanout(const SliceLanes& lanes, const TracksContext& context,
                                              const std::optional<CanonicalVideo>& canonical_video,
                                              const std::optional<CanonicalAudio>& canonical_audio,
                                              const std::shared_ptr<IUpstreamSwitch>& video_switch,
                                              const std::shared_ptr<IUpstreamSwitch>& audio_switch,
                                              const std::optional<std::vector<Timestamp>>& audio_durations,
                                              const std::vector<Trunk>& trunks);

// Moves the result's records (all but the named nodes) into the graph's map.
void install_fanout_records(FanoutResult& result, SurgeryMap& map);

// The fill of a slice without members; `lane` is "video" or "audio".
KestrelResult<SpanKey> query_slice_fill(const Slice& slice, std::string_view lane, std::size_t index);

}  // namespace realize_graph

}  // namespace kestrel
