/*
 * Implements a node double whose control sets sit in a plain map keyed by the address's display
 * text, so writes made through the control interface and lookups by text meet in the same entries.
 * Interface queries and the advertised id list share one table. The casts have to be registered
 * before code queries a node for its interfaces. The graph helper then roots an otherwise empty
 * graph at such a node.
 */
#include "kestrel/kestrel-timeline/tests/fake_nodes.hpp"

#include <array>

#include "kestrel/kestrel-core/control_nest.hpp"
#include "kestrel/kestrel-object-system/cast_registry.hpp"

namespace kestrel::test {

namespace {

// Static storage matters because the span handed out by get_supported_interface_ids points
// straight into this array.
constexpr std::array<const InterfaceId*, 4> kIds{&IID_INode, &IID_IControllable, &IID_ITimelineDelegate,
                                                 &IID_IRequestProcessor};

}  // namespace

// The constructor is private, which std::make_shared could not reach, hence the explicit new.
std::shared_ptr<FakeNode> FakeNode::make(const Uuid& root, NodeState state) {
    return std::shared_ptr<FakeNode>(new FakeNode(root, state));
}

IUnknown* FakeNode::query_interface(const InterfaceId& iid) { return answer_query(this, kIds, iid); }

std::span<const InterfaceId* const> FakeNode::get_supported_interface_ids() const { return kIds; }

ControlNest FakeNode::get_root_control_nest() const { return ControlNest{}; }

std::optional<ControlSet> FakeNode::query_control_set(const ControlAddress& address) const {
    return at(address.display());
}

KestrelResult<void> FakeNode::set_control_set(const ControlAddress& address, ControlSet set) {
    // The switch is tested before the map is touched, so a refused write leaves the earlier set in
    // place.
    if (refuse_writes)
        return std::unexpected(make_error(ErrorType::InvalidControlValue,
                                          "the node refuses " + address.display(), "test::FakeNode"));
    controls.insert_or_assign(address.display(), std::move(set));
    return {};
}

KestrelResult<void> FakeNode::remove_control(const ControlAddress& address) {
    if (refuse_removals)
        return std::unexpected(make_error(ErrorType::InvalidControlAddress,
                                          "the node keeps " + address.display(), "test::FakeNode"));
    // Erasing an absent address still reports success.
    controls.erase(address.display());
    return {};
}

std::optional<ControlSet> FakeNode::at(const std::string& address) const {
    auto found = controls.find(address);
    if (found == controls.end()) return std::nullopt;
    return found->second;
}

void register_fake_nodes() {
    register_casts<FakeNode, INode, IControllable, ITimelineDelegate, IRequestProcessor>();
}

std::shared_ptr<TimelineGraph> make_graph(const std::shared_ptr<FakeNode>& delegate) {
    return std::make_shared<TimelineGraph>(
        TimelineGraphInner::create(nullptr, delegate, {}, nullptr, nullptr));
}

}  // namespace kestrel::test
