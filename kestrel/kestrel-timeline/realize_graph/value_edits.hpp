// Control values landed on the nodes a realized graph retained, without rebuilding anything.
//
//   apply_span_value_edits    one clip span: its clip audio controls on the retained clip mixer and
//                             each changed filter's controls on its retained filter node; writes the
//                             edit took away are removed first, so those controls return to their
//                             defaults
//   apply_track_value_edits   the tracks the edits name: their controls on the lane each audio
//                             slice mixer gives the track (slice by slice, every track a mixer
//                             carries written in one visit), and the record of what was landed.
//                             A track's sets for one lane are built and checked once and handed
//                             to each mixer to hold (IControllable::defer_control_sets), so a
//                             mixer copies them in only when its controls are next used
//
// The first error ends the landing; what was landed before it stays. The track records are
// brought up to date only once every slice took its writes.
#pragma once

#include <map>
#include <memory>
#include <optional>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-timeline/realize_graph/span_sources.hpp"

namespace kestrel {

class INode;

namespace realize_graph {

KestrelResult<void> apply_span_value_edits(
    const std::shared_ptr<INode>& mixer,
    const std::map<element_ids::FilterId, std::shared_ptr<INode>>* filter_nodes, const ClipDescriptor& clip,
    const std::optional<AudioChainSpec>& spec, const SpanValueEdits& edits);

KestrelResult<void> apply_track_value_edits(SurgeryMap& map, const std::map<SpanKey, SpanValueEdits>& edits,
                                            const TracksContext& context);

}  // namespace realize_graph

}  // namespace kestrel
