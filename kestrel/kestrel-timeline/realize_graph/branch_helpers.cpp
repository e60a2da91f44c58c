#include "kestrel/kestrel-timeline/realize_graph/branch_helpers.hpp"

#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel::realize_graph {

KestrelResult<std::shared_ptr<INode>> converter_node(const std::shared_ptr<IConverter>& converter) {
    auto node = converter ? query_interface_from_shared<INode>(converter->shared_self()) : nullptr;
    if (!node)
        return std::unexpected(KESTREL_ERROR(InternalError, "kestrel_timeline::realize_graph::converter_node",
                                             "spliced converter does not implement INode"));
    return node;
}

KestrelResult<void> collect_converter_nodes(const std::vector<std::shared_ptr<IConverter>>& converters,
                                            std::vector<std::shared_ptr<INode>>& into) {
    for (const std::shared_ptr<IConverter>& converter : converters) {
        auto node = converter_node(converter);
        if (!node) return std::unexpected(std::move(node.error()));
        into.push_back(std::move(*node));
    }
    return {};
}

std::optional<AuthoredValue> filter_control_by_name(const std::vector<ControlWrite>& writes,
                                                    std::string_view name) {
    for (const ControlWrite& write : writes)
        if (write.address.nests.empty() && write.address.control.display() == name) return write.value;
    return std::nullopt;
}

}  // namespace kestrel::realize_graph
