// Matching a graph's realized trunks and slices against a new intermediate form, so a reconcile
// keeps what still fits.
//
//   diff_trunks            which old file source continues which new trunk (same file, same origin,
//                          shared clips; stronger claims first, by augmenting paths), each carried
//                          source repaired in place or its membership rebuilt; the nodes to remove
//                          and the spans that must be rebuilt
//   augment_trunk_lineage  one augmenting-path search of that matching
//   classify_slice_diff    per new slice: the old slice at the same start kept as it is, re-timed, or
//                          a rebuild; the old slices nobody claimed
//
// Nodes are never removed here; their ids are handed back. The first error abandons the diff.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-timeline/realize_graph/span_sources.hpp"

namespace kestrel::realize_graph {

using SpanKeySet = std::unordered_set<SpanKey, SpanKeyHash>;

struct TrunkDiff {
    std::vector<std::optional<TrunkLocus>> slots;  // per new trunk: the carried locus, or none
    std::vector<Uuid> retired;                     // node ids to remove, in retirement order
    SpanKeySet affected;                           // the spans to rebuild
};

KestrelResult<TrunkDiff> diff_trunks(std::vector<TrunkLocus> old_loci, const std::vector<Trunk>& trunks,
                                     SpanKeySet affected, const TracksContext& context);

// An old locus a new trunk may continue: how many clips they share, and whether the old one holds
// the clip that names the new trunk.
struct TrunkLineageCandidate {
    std::size_t old_index = 0;
    std::size_t overlap = 0;
    bool names_trunk = false;
};

// `matching` holds, per old locus, the new trunk it went to.
bool augment_trunk_lineage(std::size_t new_index,
                           const std::vector<std::vector<TrunkLineageCandidate>>& candidates,
                           std::vector<std::optional<std::size_t>>& matching, std::vector<bool>& visited);

struct SliceDiff {
    enum class Kind : std::uint8_t { Unchanged, Retimed, Rebuild };
    Kind kind = Kind::Rebuild;
    std::size_t old_index = 0;  // Unchanged and Retimed only

    friend bool operator==(const SliceDiff&, const SliceDiff&) = default;
};

// One entry per new slice in order, then the unclaimed old indexes, ascending.
std::pair<std::vector<SliceDiff>, std::vector<std::size_t>> classify_slice_diff(
    const std::vector<SliceLocus>& old_loci, const std::vector<Slice>& slices);

}  // namespace kestrel::realize_graph
