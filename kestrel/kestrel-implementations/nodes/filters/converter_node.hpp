// What the four format converters (audio format, video scaler, frame rate, host-to-FFmpeg domain)
// share: one input pin, one output pin configured through the pins only, node kind Filter,
// negotiation order 0, a memoized node hash, and the scaffold driver behind IRequestProcessor.
//
// A converter derives from ConverterNode, answers its own interface list (query_interface) and
// overrides the hooks it needs; build_converter_node runs the common construction: the executor
// over the node, the input pin, the output pin from the class registry, then Initialized. The
// name given to the base begins every invariant message ("AudioFormatConverter has been dropped").
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrel/kestrel-implementations/nodes/node_scaffold.hpp"
#include "kestrel/kestrel-implementations/support/base_input_pin.hpp"
#include "kestrel/kestrel-implementations/support/node_base.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"

namespace kestrel {

class ConverterNode : public NodeBase<NodeDetail>,
                      public INodeHashInvalidation,
                      public INegotiableFilter,
                      public IConverter,
                      public RequestProcessorScaffold {
public:
    explicit ConverterNode(std::string name);

    // INode (the rest is NodeBase's): the output pin's properties, or none without one.
    PropertiesMap get_properties() const override;
    // The output pin's value; nothing without an output pin.
    std::optional<Property> query_property_value(PropertyId id) const;
    // Always InvalidArgument "configure this node through its output pin, not node-level
    // set_property_value".
    KestrelResult<void> set_property_value(const Property& value);

    // IRequestProcessor through the scaffold driver.
    KestrelResult<Hash128> hash_request(const Sender& sender, const LocalRequest& request,
                                        KEHasher& hasher) override;
    KestrelResult<void> prepare_range(const Sender& sender, LocalRequest& request,
                                      const TimeRange& range) override;
    KestrelResult<void> reserve(const Sender& sender, LocalRequest& request) override;
    KestrelResult<bool> execute(const Sender& sender, LocalRequest& request) override;
    KestrelResult<void> complete_range(const Sender&, const LocalRequest&) override { return {}; }
    KestrelResult<void> cancel(const Sender& sender, LocalRequest& request) override;

    // Scaffold hooks: no reservation of its own.
    NodeCoreHandles get_node_core_handles() const override;
    // The snapshot taken when the build finished: a converter's executor, identifier and pins are
    // all set by build_converter_node and never change after it, so no lock is taken.
    std::shared_ptr<const NodeCoreHandles> get_shared_node_core_handles() const override {
        return built_handles_ ? built_handles_ : this->shared_core_handles();
    }
    const NodeCoreHandles* lasting_node_core_handles() const override { return built_handles_.get(); }
    KestrelResult<void> do_reserve(ScaffoldContext&) override { return {}; }

    // INodeHashInvalidation
    void invalidate_node_hash() override { memoized_hash_.invalidate(); }
    // INegotiableFilter
    std::uint8_t get_negotiation_order() const override { return 0; }

    // Every input pin's identifier, in order (the state walk's pins for the converters that choose).
    std::vector<Uuid> input_pin_ids() const;
    // The first input and output pins (either may be absent).
    std::shared_ptr<IInputPin> input_pin() const;
    std::shared_ptr<IOutputPin> output_pin() const;
    const std::string& name() const noexcept { return name_; }
    // The first input pin's value of `id`, as query_input_property_value gives it; nothing without
    // an input pin. While the node is in a state where a base input pin answers from its memo of
    // upstream values (base_pin_memo_answers) and that memo has not moved, the pin answers as it
    // did: the values read from it then are given again without asking it.
    std::optional<Property> input_value(PropertyId id) const;
    // input_value of each of `ids` (at most kMaxInputValues) into `out`, one value for each, with
    // one look at the pin and its memo for all of them.
    static constexpr std::size_t kMaxInputValues = 8;
    void input_values(std::span<const PropertyId> ids, std::span<std::optional<Property>> out) const;

private:
    friend struct ConverterBuild;
    // The values input_value read from one pin, under the pin memo's generation of that time.
    struct InputValues {
        std::weak_ptr<IInputPin> pin;  // held, so that no other pin can take its place unseen
        const BaseInputPin* base = nullptr;
        std::uint64_t generation = 0;
        using Entry = std::pair<PropertyId, std::optional<Property>>;
        std::vector<Entry> values;
    };
    std::string name_;
    mutable std::mutex input_values_mutex_;
    mutable InputValues input_values_;
    // Set once, at the end of build_converter_node, before the node is handed out.
    std::shared_ptr<const NodeCoreHandles> built_handles_;
};

// How build_converter_node sets the node up.
struct ConverterSetup {
    std::optional<std::vector<PinDomainArm>> domain_defaults;  // nothing: the executor's own
    std::optional<PropertiesMap> output_properties;
    std::vector<PropertyId> any_output_properties;  // declared Any on the output pin, in order
    // The message a failed pin construction stops with; "{name}::after_build failed" when empty.
    std::string pin_failure_message;
};

// The common construction of a converter (see the header's opening). Every failure stops the
// program; the output pin missing from the class registry is the InternalError
// "construct!(IBaseOutputPin) returned None" inside the stop message.
void build_converter_node(const std::shared_ptr<ConverterNode>& node, const ConverterSetup& setup);

// The first input resource, pin by pin and resource by resource, that answers `iid`; nothing when
// none does.
std::shared_ptr<IResourceReservation> first_input_answering(
    const std::map<Uuid, std::vector<std::shared_ptr<IResourceReservation>>>& resources,
    const InterfaceId& iid);

// The value a property lookup holds for `Id`; nothing when absent, unstated or of another kind.
template <PropertyId Id>
std::optional<PropertyValue<Id>> stated_value(const std::optional<Property>& property) {
    const PropertyValue<Id>* held = property ? property->get<Id>() : nullptr;
    if (held == nullptr) return std::nullopt;
    return *held;
}

// The usual InvalidArgument text of the converters' node-level set_property_value.
KestrelError node_level_property_error(std::string_view function);

}  // namespace kestrel
