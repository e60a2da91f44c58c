// The engine's standard input pin: links its node to one upstream output pin (held weakly),
// forwards the five pipeline phases to it, keeps the values committed on the pin, resolves values
// arriving from upstream, declares the domains it accepts and can mirror the downstream input of
// another output pin.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "kestrel/kestrel-core/rw_mutex.hpp"
#include "kestrel/kestrel-core/shared_uuid.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {

class BaseOutputPin;

class BaseInputPin final : public IBaseInputPin {
public:
    static std::shared_ptr<BaseInputPin> create();
    static std::shared_ptr<BaseInputPin> create_with_id(const Uuid& pin_id);

    // IUnknown
    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override { return IID_IBaseInputPin; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    // IRequestListProcessor: forwarded unchanged to the connected upstream output pin.
    KestrelResult<void> prepare_range(const std::shared_ptr<IUnknown>& sender, const TimeRange& range,
                                      const PlayRate& rate, const SharedRequestList& list) override;
    KestrelResult<void> reserve(const std::shared_ptr<IUnknown>& sender,
                                const SharedRequestList& list) override;
    KestrelResult<void> execute(const std::shared_ptr<IUnknown>& sender,
                                const SharedRequestList& list) override;
    KestrelResult<void> cancel(const std::shared_ptr<IUnknown>& sender,
                               const SharedRequestList& list) override;
    KestrelResult<void> complete_range(const std::shared_ptr<IUnknown>& sender,
                                       const SharedRequestList& list) override;

    // IInputPin
    std::shared_ptr<INode> query_parent_node() const override;
    Uuid get_pin_id() const override;
    KestrelResult<void> connect_to_output_pin(const std::shared_ptr<IOutputPin>& pin) override;
    KestrelResult<void> disconnect_from_output_pin() override;
    std::shared_ptr<IOutputPin> query_connected_output_pin() const override;
    PropertiesMap get_properties() const override;
    std::vector<MediaType> get_media_types() const override;
    std::optional<Property> query_property_value(PropertyId id) const override;
    KestrelResult<void> set_property_value(const Property& value) override;
    std::optional<Property> query_input_property_value(PropertyId id) const override;

    // IBaseInputPin
    void set_domain_defaults(const std::vector<PinDomainArm>& arms) override;
    KestrelResult<void> set_accepted_domains(const std::vector<InterfaceId>& domains) override;
    void mirror_downstream_of(const std::shared_ptr<IOutputPin>& pin) override;
    std::optional<std::vector<InterfaceId>> query_accepted_domains() const override;
    std::optional<Property> remove_property_value(PropertyId id) override;
    void invalidate_upstream_resolution() override;

    // Own operations.
    void set_pin_id(const Uuid& pin_id);
    // Keeps weak references to the node and to its INodePropertyPolicy and INodeHashInvalidation.
    void set_parent_node(const std::shared_ptr<INode>& node);
    // The connected upstream pin as a phase processor.
    KestrelResult<std::shared_ptr<IRequestListProcessor>> upgrade_upstream() const;
    std::shared_ptr<IOutputPin> query_connected_output_pin_internal() const;
    // The input pin connected downstream of the mirrored output pin, looked up afresh.
    std::shared_ptr<IInputPin> query_mirrored_downstream_input() const;
    // The nearest upstream value of the property, depth first through pass-through nodes.
    std::optional<Property> walk_upstream_for(PropertyId id) const;
    void signal_hash_invalidation() const;
    // Moves whenever the memo of upstream values changes (a query fills it, the invalidation empties
    // it): while it stands, the pin of a node in a state base_pin_memo_answers allows answers every
    // query of query_input_property_value as it did before.
    std::uint64_t upstream_resolution_generation() const noexcept {
        return resolution_generation_.load(std::memory_order_acquire);
    }

    explicit BaseInputPin(const Uuid& pin_id);

private:
    struct Detail {
        std::optional<std::weak_ptr<INode>> parent_node;
        QueriedInterface<INodePropertyPolicy> property_policy;
        QueriedInterface<INodeHashInvalidation> hash_invalidation;
        // Set but gone differs from never set: a destroyed upstream still counts as connected.
        std::optional<std::weak_ptr<IOutputPin>> upstream_output;
        // The same pin as a phase processor, cast once at connection: every phase of every pass
        // goes through it, and the cast itself is the same for the pin's whole life.
        QueriedInterface<IRequestListProcessor> upstream_processor;
        // The upstream pin when it is a BaseOutputPin, which answers as a processor whatever it is
        // asked: the cast alone then stands for the whole upgrade, and a phase goes straight to the
        // pin's executor, as the pin would send it. Read only while upstream_output is held.
        BaseOutputPin* upstream_base = nullptr;
        PropertiesMap properties;
        std::optional<std::weak_ptr<IOutputPin>> mirrored_output;
        // A memo of upstream walks, filled by queries.
        mutable std::map<PropertyId, std::optional<Property>> resolved_inputs;
        std::optional<std::vector<InterfaceId>> accepted_domains;
        std::vector<PinDomainArm> domain_defaults;
    };

    // A phase sent upstream: call(processor, sender) to the upstream pin's executor naming the pin,
    // or to the upstream pin naming `sender`.
    template <class Call>
    KestrelResult<void> forward_upstream(const std::shared_ptr<IUnknown>& sender, Call&& call);

    mutable RwMutex lock_;
    Detail detail_;
    // Read on every phase of every request, so without the lock; set under it.
    SharedUuid pin_id_;
    mutable std::atomic<std::uint64_t> resolution_generation_{0};
};

// Whether the input pins of a node in `state` answer query_input_property_value from their memo of
// upstream values (in any other state they walk upstream on every query).
bool base_pin_memo_answers(NodeState state) noexcept;

// The class registry's constructor of BaseInputPin.
std::shared_ptr<IUnknown> construct_baseinputpin();

// Counts the changes of the base pins' links: an input pin connected or disconnected, an output
// pin wired to its executor. Whoever keeps the links it resolved through them from one pass to the
// next looks again once the count has moved.
std::uint64_t base_pin_wiring_generation() noexcept;
void note_base_pin_rewired() noexcept;

// "A, B": the domains' names joined.
std::string join_domain_names(const std::vector<InterfaceId>& domains);

}  // namespace kestrel
