/*
 * Turns what a negotiation leaves behind into plain nodes the branch builders can name and keep,
 * and looks up authored writes by control text. finalize_shared_head cuts the probe loose and
 * hands the converters to collect_converter_nodes, which passes each one to converter_node; an
 * error from either goes back up unchanged. No state is held between calls.
 */
#include "kestrel/kestrel-timeline/realize_graph/branch_helpers.hpp"

#include <utility>

#include <fmt/format.h>

#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel::realize_graph {

// Callers pass the bare function name: internal("name_branch", ...) gives the place
// kestrel_timeline::realize_graph::name_branch.
KestrelError internal(std::string_view function, std::string message) {
    return make_error(ErrorType::InternalError, std::move(message),
                      fmt::format("kestrel_timeline::realize_graph::{}", function));
}

KestrelResult<std::shared_ptr<INode>> converter_node(const std::shared_ptr<IConverter>& converter) {
    // A null converter takes the same error path as one without an INode.
    auto node = converter ? query_interface_from_shared<INode>(converter->shared_self()) : nullptr;
    if (!node)
        return std::unexpected(KESTREL_ERROR(InternalError, "kestrel_timeline::realize_graph::converter_node",
                                             "spliced converter does not implement INode"));
    return node;
}

KestrelResult<void> collect_converter_nodes(const std::vector<std::shared_ptr<IConverter>>& converters,
                                            std::vector<std::shared_ptr<INode>>& into) {
    // Nodes pushed before a failing converter stay in `into`, so a caller that gets an error
    // should drop the list.
    for (const std::shared_ptr<IConverter>& converter : converters) {
        auto node = converter_node(converter);
        if (!node) return std::unexpected(std::move(node.error()));
        into.push_back(std::move(*node));
    }
    return {};
}

KestrelResult<std::pair<std::shared_ptr<IOutputPin>, std::vector<std::shared_ptr<INode>>>>
finalize_shared_head(const std::shared_ptr<IInputPin>& probe,
                     const std::vector<std::shared_ptr<IConverter>>& converters) {
    // Negotiation may have put converters ahead of the probe, so the feeding pin is read back from
    // the probe instead of being taken as the original head.
    std::shared_ptr<IOutputPin> head = probe->query_connected_output_pin();
    if (!head)
        return std::unexpected(KESTREL_ERROR(InternalError,
                                             "kestrel_timeline::realize_graph::finalize_shared_head",
                                             "shared-head negotiation left no connected output"));
    // The link was made from both sides, so it is cut on both; the returned pin can then be wired
    // to a real input.
    if (auto done = probe->disconnect_from_output_pin(); !done)
        return std::unexpected(std::move(done.error()));
    if (auto done = head->disconnect_from_input_pin(); !done) return std::unexpected(std::move(done.error()));
    std::vector<std::shared_ptr<INode>> nodes;
    if (auto done = collect_converter_nodes(converters, nodes); !done)
        return std::unexpected(std::move(done.error()));
    return std::pair{std::move(head), std::move(nodes)};
}

std::optional<AuthoredValue> filter_control_by_name(const std::vector<ControlWrite>& writes,
                                                    std::string_view name) {
    for (const ControlWrite& write : writes)
        if (write.address.nests.empty() && write.address.control.display() == name) return write.value;
    return std::nullopt;
}

}  // namespace kestrel::realize_graph
