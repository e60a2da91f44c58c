// The sources of a realization's spans and the realized trunks they read.
//
//   TrunkBuildState     one slot per trunk (realized on first use), the clip-to-trunk maps and the
//                       splitter counter of one realization
//   ensure_trunk        opens a trunk's file once: an FfmpegSource started at anchor - origin, named
//                       after the trunk's earliest member
//   ensure_span         a span's source, once per key, in this precedence: fill placeholder; the
//                       trunk's shared source; placeholder of a disabled track; the clip's own file
//                       source; synthetic placeholder; synthesizer; sampler; VST3 or Audio Unit
//                       instrument. Own sources start at the clip's in-point and are named
//                       span_source_name(label, clip position, track index)
//   set_trunk_start_offset, restore_pre_masks   repairs of a carried trunk source
//
// Nodes made before a failure stay in the named-node list; the caller abandons the build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/time.hpp"
#include "kestrel/kestrel-node-graph/node_graph.hpp"
#include "kestrel/kestrel-timeline/authoring.hpp"
#include "kestrel/kestrel-timeline/ir/timeline_ir.hpp"
#include "kestrel/kestrel-timeline/timeline_graph.hpp"

namespace kestrel {

class INode;

// What realization reads of the authored timeline; (track position, clip position) index into it.
struct TracksContext {
    const std::vector<authoring::Track>& tracks;
    Timebase timebase;
};

// One span while a realization runs: its retained record (the label names the source kind, the
// first head node is the source, the second an audio trunk's source when picture and sound come
// from two trunks, owns_head whether the source was made for this span alone) and where the span's
// content time zero lies, in timeline ticks.
struct SpanSubgraph {
    SpanLocus locus;
    std::int64_t anchor = 0;
};

using SpanRecords = std::unordered_map<SpanKey, SpanSubgraph, SpanKeyHash>;

// (track position, clip position) of a slice member.
using ClipCoordinates = std::pair<std::size_t, std::size_t>;

namespace realize_graph {

struct TrunkBuildState {
    std::vector<std::optional<TrunkLocus>> slots;
    const std::vector<Trunk>* trunks = nullptr;
    // A clip listed in several trunks maps to the last of them.
    std::unordered_map<element_ids::ClipId, std::size_t> video_trunk_of;
    std::unordered_map<element_ids::ClipId, std::size_t> audio_trunk_of;
    std::uint64_t splitter_counter = 0;

    // `slots` has one entry per trunk: all empty for a new realization, or carried loci.
    static TrunkBuildState with_carried(const std::vector<Trunk>& trunks,
                                        std::vector<std::optional<TrunkLocus>> slots);
    // The realized slots in trunk order.
    std::vector<TrunkLocus> into_loci() &&;
};

KestrelResult<void> ensure_trunk(TrunkBuildState& state, std::size_t index, std::vector<NamedNode>& named,
                                 const TracksContext& context);

// "FfmpegSource" (or "FfmpegSource(audio)" for a trunk without video members whose earliest clip
// plays video elsewhere) with the earliest member's coordinates.
KestrelResult<std::string> trunk_source_name(const Trunk& trunk, const std::vector<authoring::Track>& tracks);

KestrelResult<void> ensure_span(SpanRecords& records, std::vector<NamedNode>& named, const SpanKey& key,
                                std::int64_t slice_start, std::int64_t source_offset,
                                const std::optional<ClipCoordinates>& coordinates,
                                const TracksContext& context, TrunkBuildState& state);

KestrelResult<void> set_trunk_start_offset(const std::shared_ptr<INode>& source, std::int64_t origin,
                                           std::int64_t anchor, const Timebase& timebase);

// Puts each recorded AudioChannelPositions back on the trunk source's stream pin (removing the
// property where none was recorded); the record is emptied, and the first error drops the rest.
KestrelResult<void> restore_pre_masks(TrunkLocus& locus);

}  // namespace realize_graph

}  // namespace kestrel
