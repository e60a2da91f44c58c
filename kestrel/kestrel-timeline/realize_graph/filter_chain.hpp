// A clip's effect filters as processing nodes: each filter's root token names the node it becomes
// ("audio_unit" an AudioUnitHost, "vst3" a Vst3Host, "audio_mixer" a canonical mixer), spliced
// after `upstream` with negotiation and given the filter's writes as control sets. Hosts and the
// mixer run on the ten-channel canonical bus. A branch head is walked in to Connected once.
//
// `filter_label` is "{span label} filter[{ordinal}] {root token}". A failure leaves what was built
// unconnected from nothing; the caller abandons the build.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/time.hpp"
#include "kestrel/kestrel-timeline/authoring.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/delivery_formats.hpp"

namespace kestrel {

class INode;
class IOutputPin;

namespace realize_graph {

struct BuiltFilterNode {
    std::shared_ptr<INode> node;
    std::shared_ptr<IOutputPin> output;              // the next stage's upstream
    std::vector<std::shared_ptr<INode>> converters;  // spliced in front of the node, in splice order
};

KestrelResult<BuiltFilterNode> build_filter_node(const CanonicalAudio& canonical,
                                                 const std::shared_ptr<IOutputPin>& upstream,
                                                 const authoring::Filter& filter, const Timebase& timebase,
                                                 std::string_view filter_label);

KestrelResult<BuiltFilterNode> build_plugin_host(bool is_audio_unit, const CanonicalAudio& canonical,
                                                 const std::shared_ptr<IOutputPin>& upstream,
                                                 const std::vector<ControlWrite>& writes,
                                                 const Timebase& timebase, std::string_view filter_label);

// Walks a head not yet Connected (or later) through Negotiating to Connected, sets mode 0 and
// counts the walk; a head already there is left alone.
KestrelResult<void> walk_chain_head_in(const std::shared_ptr<INode>& node);

}  // namespace realize_graph

}  // namespace kestrel
