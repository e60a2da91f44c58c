// Small helpers the branch builders share: spliced converters as nodes, and the lookup of an
// authored control write by its control's name.
//
//   converter_node            a spliced converter's INode; InternalError "spliced converter does not
//                             implement INode" when it has none
//   collect_converter_nodes   appends each converter's node in order; the first failure ends it
//   finalize_shared_head      after a span head's negotiation against a probe input: the pin left
//                             feeding the probe (cut loose from it) and the converters as nodes;
//                             InternalError "shared-head negotiation left no connected output"
//   filter_control_by_name    the value of the first write with no nest steps whose control's text
//                             ("osc", "voices") is the name; nothing when none is
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-timeline/authored_controls.hpp"

namespace kestrel {

class IConverter;
class IInputPin;
class INode;
class IOutputPin;

namespace realize_graph {

// An internal error raised by the realization step `function` ("kestrel_timeline::realize_graph::…").
KestrelError internal(std::string_view function, std::string message);

KestrelResult<std::shared_ptr<INode>> converter_node(const std::shared_ptr<IConverter>& converter);
KestrelResult<void> collect_converter_nodes(const std::vector<std::shared_ptr<IConverter>>& converters,
                                            std::vector<std::shared_ptr<INode>>& into);

KestrelResult<std::pair<std::shared_ptr<IOutputPin>, std::vector<std::shared_ptr<INode>>>>
finalize_shared_head(const std::shared_ptr<IInputPin>& probe,
                     const std::vector<std::shared_ptr<IConverter>>& converters);

std::optional<AuthoredValue> filter_control_by_name(const std::vector<ControlWrite>& writes,
                                                    std::string_view name);

}  // namespace realize_graph

}  // namespace kestrel
