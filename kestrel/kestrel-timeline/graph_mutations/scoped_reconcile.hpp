// The middle rung of bringing a realized graph up to date: only what the edit touched is rebuilt.
//
//   reconcile_scoped_branch_set   classifies each lane's slices against the realized ones (kept,
//                                 re-timed, rebuilt), carries the trunks that still fit, tears down
//                                 the spans and slices that no longer do, re-lays changed filter
//                                 chains, lands value edits, builds the new slices at their places
//                                 and installs the new records; every other node keeps its identity
//   relay_filter_chain            one span's effect chain laid again between its chain head and its
//                                 downstream switch: retained filter nodes are re-linked and
//                                 renegotiated, new ones built, dropped ones retired
//
// Nothing is rolled back on an error: the switches stay Negotiating and the graph's records stay
// empty.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <unordered_set>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-timeline/realize_graph/span_sources.hpp"

namespace kestrel {

struct CanonicalAudio;
struct CanonicalVideo;

namespace graph_mutations {

KestrelResult<void> reconcile_scoped_branch_set(
    TimelineGraphInner& inner, const SliceLanes& lanes, const TracksContext& context,
    const std::optional<CanonicalVideo>& canonical_video,
    const std::optional<CanonicalAudio>& canonical_audio,
    const std::optional<std::vector<Timestamp>>& audio_durations, const std::set<SpanKey>& filter_chain_spans,
    const std::map<SpanKey, SpanValueEdits>& value_edits, const std::vector<Trunk>& trunks,
    const std::unordered_set<SpanKey, SpanKeyHash>& chain_rebuilds);

// `spans` are the spans that stay; a key among `new_spans` but not there was rebuilt and is skipped.
// The nodes it builds join `named`; those it drops leave the graph.
KestrelResult<void> relay_filter_chain(TimelineGraphInner& inner, SpanRecords& spans,
                                       const std::unordered_set<SpanKey, SpanKeyHash>& new_spans,
                                       const SpanKey& key, const TracksContext& context,
                                       const CanonicalAudio& canonical, std::vector<NamedNode>& named,
                                       std::uint64_t& chain_counter);

}  // namespace graph_mutations

}  // namespace kestrel
