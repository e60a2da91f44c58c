// Value edits landed in place on a realized graph, and the helpers that aim authored writes at one
// retained node.
//
//   value_edits_land_surgically   whether every value edit finds the node it must land on: a clip
//                                 mixer for clip controls, a retained (or same-batch) filter node
//                                 for each changed filter still on the clip
//   apply_value_edits_to_surgery  lands each clip span's edits, refreshes its chain record, then the
//                                 track edits; nothing is rolled back on an error
//   resolve_control_addresses_onto_retained_node   the node's controllable face and the checked
//                                 addresses of the writes, for removing them
//   reject_keyframed_clip_gates   a clip's mute and solo take constants only
#pragma once

#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-timeline/realize_graph/span_sources.hpp"

namespace kestrel {

class IControllable;
class INode;

namespace graph_mutations {

bool value_edits_land_surgically(const SurgeryMap& map, const std::map<SpanKey, SpanValueEdits>& edits,
                                 const std::vector<authoring::Track>& tracks,
                                 const std::map<SpanKey, std::vector<element_ids::FilterId>>& filter_adds);

KestrelResult<void> apply_value_edits_to_surgery(SurgeryMap& map,
                                                 const std::map<SpanKey, SpanValueEdits>& edits,
                                                 const TracksContext& context);

struct RetainedAddresses {
    std::shared_ptr<IControllable> controllable;
    std::vector<ControlAddress> addresses;
};

KestrelResult<RetainedAddresses> resolve_control_addresses_onto_retained_node(
    const std::shared_ptr<INode>& node, const std::vector<ClipControlWrite>& writes, std::string_view label);
KestrelResult<RetainedAddresses> resolve_control_addresses_onto_retained_node(
    const std::shared_ptr<INode>& node, const std::vector<ControlWrite>& writes, std::string_view label);

KestrelResult<void> reject_keyframed_clip_gates(const std::vector<ClipControlWrite>& writes,
                                                std::string_view label);

// The first clip with this id, tracks in order and clips of each track in order.
const ClipDescriptor* find_authoring_clip(const std::vector<authoring::Track>& tracks,
                                          const element_ids::ClipId& id);

}  // namespace graph_mutations

}  // namespace kestrel
