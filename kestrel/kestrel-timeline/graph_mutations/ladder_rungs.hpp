// The cheaper rungs an update climbs before a full branch-set rebuild: whether value edits land on
// retained nodes, writing them there, rebuilding only the touched branches, and rebuilding one
// delivered media after its format changed.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <unordered_set>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/media_properties.hpp"
#include "kestrel/kestrel-timeline/ir/change_set.hpp"
#include "kestrel/kestrel-timeline/realize_graph/span_sources.hpp"

namespace kestrel {

struct CanonicalAudio;
struct CanonicalVideo;

namespace graph_mutations {

bool value_edits_land_surgically(const SurgeryMap& map, const std::map<SpanKey, SpanValueEdits>& value_edits,
                                 const std::vector<authoring::Track>& tracks,
                                 const std::map<SpanKey, std::vector<element_ids::FilterId>>& filter_adds);

KestrelResult<void> apply_value_edits_to_surgery(SurgeryMap& map,
                                                 const std::map<SpanKey, SpanValueEdits>& value_edits,
                                                 const TracksContext& context);

KestrelResult<void> reconcile_scoped_branch_set(
    TimelineGraphInner& inner, const SliceLanes& lanes, const TracksContext& context,
    const std::optional<CanonicalVideo>& canonical_video,
    const std::optional<CanonicalAudio>& canonical_audio,
    const std::optional<std::vector<Timestamp>>& audio_durations, const std::set<SpanKey>& filter_chain_spans,
    const std::map<SpanKey, SpanValueEdits>& value_edits, const std::vector<Trunk>& trunks,
    const std::unordered_set<SpanKey, SpanKeyHash>& chain_rebuilds);

KestrelResult<void> reconcile_media_format_rebuild(
    TimelineGraphInner& inner, MediaType media, const SliceLanes& lanes, const TracksContext& context,
    const std::optional<CanonicalVideo>& canonical_video,
    const std::optional<CanonicalAudio>& canonical_audio,
    const std::optional<std::vector<Timestamp>>& audio_durations, const std::vector<Trunk>& trunks);

}  // namespace graph_mutations

}  // namespace kestrel
