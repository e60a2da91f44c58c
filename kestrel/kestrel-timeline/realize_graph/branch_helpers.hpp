// Small helpers the branch builders share: spliced converters as nodes, and the lookup of an
// authored control write by its control's name.
//
//   converter_node            a spliced converter's INode; InternalError "spliced converter does not
//                             implement INode" when it has none
//   collect_converter_nodes   appends each converter's node in order; the first failure ends it
//   filter_control_by_name    the value of the first write with no nest steps whose control's text
//                             ("osc", "voices") is the name; nothing when none is
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-timeline/authored_controls.hpp"

namespace kestrel {

class IConverter;
class INode;

namespace realize_graph {

KestrelResult<std::shared_ptr<INode>> converter_node(const std::shared_ptr<IConverter>& converter);
KestrelResult<void> collect_converter_nodes(const std::vector<std::shared_ptr<IConverter>>& converters,
                                            std::vector<std::shared_ptr<INode>>& into);

std::optional<AuthoredValue> filter_control_by_name(const std::vector<ControlWrite>& writes,
                                                    std::string_view name);

}  // namespace realize_graph

}  // namespace kestrel
