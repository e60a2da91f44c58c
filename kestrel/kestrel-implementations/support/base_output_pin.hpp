// The engine's standard output pin: links its node to one downstream input pin (held weakly),
// forwards the five pipeline phases to its node's executor naming itself as the sender, keeps the
// values committed on the pin, what it can offer per property and the domains it produces.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "kestrel/kestrel-core/rw_mutex.hpp"
#include "kestrel/kestrel-core/shared_uuid.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {

class BaseOutputPin final : public IBaseOutputPin {
public:
    // Made only through the class registry (construct_baseoutputpin) or this factory: the pin hands
    // itself out and must be owned by a shared handle.
    static std::shared_ptr<BaseOutputPin> create();

    // IUnknown
    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override { return IID_IBaseOutputPin; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    // IRequestListProcessor: forwarded to the executor with the pin itself as sender.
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

    // IOutputPin
    std::shared_ptr<INode> query_parent_node() const override { return query_parent_node_internal(); }
    Uuid get_pin_id() const override;
    std::vector<InterfaceId> get_required_resource_domains() const override { return {}; }
    KestrelResult<void> connect_to_input_pin(const std::shared_ptr<IInputPin>& pin) override;
    KestrelResult<void> disconnect_from_input_pin() override;
    std::shared_ptr<IInputPin> query_connected_input_pin() const override;
    KestrelResult<Hash128> hash_request(const SharedRequest& request, KEHasher& hasher) override;
    SharedRequestList query_request_list(const RequestId& id) const override;
    PropertiesMap get_properties() const override;
    Hash128 get_properties_hash() const override;
    std::vector<MediaType> get_media_types() const override;
    std::optional<Property> query_property_value(PropertyId id) const override;
    AvailablePropertyValues get_available_property_values(PropertyId id) const override;
    KestrelResult<void> set_property_value(const Property& value) override;
    KestrelResult<void> set_state(NodeState state) override;
    NodeState get_state() const override;
    KestrelResult<void> set_execution_mode(const ExecutionMode& mode) override;

    // IBaseOutputPin
    KestrelResult<void> initialize(const std::shared_ptr<IRequestListExecutor>& executor,
                                   std::optional<PropertiesMap> properties) override;
    void set_pin_id(const Uuid& id) override;
    void set_properties(PropertiesMap properties) override;
    KestrelResult<void> set_available_property_values(PropertyId id, AvailablePropertyValues values) override;
    void set_domain_defaults(const std::vector<PinDomainArm>& arms) override;
    KestrelResult<void> set_produced_domains(const std::vector<InterfaceId>& domains) override;
    void clear_produced_domains() override;
    std::optional<std::vector<InterfaceId>> query_produced_domains() const override;
    bool is_connected() const override;

    // Own operations.
    KestrelResult<std::shared_ptr<IRequestListProcessor>> upgrade_executor() const;
    // What the pin does with a phase: call(executor, me), `me` being the pin as the phase's sender.
    // The pin's own phases name it through its weak self; an input pin that already holds the pin
    // sends its phases here with that reference.
    template <class Call>
    KestrelResult<void> forward_to_executor(const std::shared_ptr<IUnknown>& me, Call&& call) {
        auto executor = upgrade_executor();
        if (!executor) return std::unexpected(std::move(executor.error()));
        return std::forward<Call>(call)(**executor, me);
    }
    void signal_hash_invalidation() const;
    std::shared_ptr<INode> query_parent_node_internal() const;

    BaseOutputPin();

private:
    struct Detail {
        std::optional<std::weak_ptr<INode>> parent_node;
        QueriedInterface<INodePropertyPolicy> property_policy;
        QueriedInterface<INodeHashInvalidation> hash_invalidation;
        std::optional<std::weak_ptr<IInputPin>> downstream_input;
        PropertiesMap properties;
        SharedRequestList request_list;
        std::map<PropertyId, AvailablePropertyValues> available_values;
        std::optional<std::vector<InterfaceId>> produced_domains;
    };

    // The pin itself; stops the program when the pin is not owned by a shared handle.
    std::shared_ptr<BaseOutputPin> self() const;
    // The same as the sender a phase names, taken with no further reference count.
    std::shared_ptr<IUnknown> self_as_sender() const;

    mutable RwMutex lock_;
    Detail detail_;
    // Set once, by initialize under the lock, before executor_set_ is: every phase of every pass
    // reads it, and once executor_set_ is seen it never changes, so it is read without the lock.
    std::weak_ptr<IRequestListProcessor> executor_;
    std::atomic<bool> executor_set_{false};
    // Read on every phase of every request, so without the lock; set under it.
    SharedUuid pin_id_;
};

// The class registry's constructor of BaseOutputPin.
std::shared_ptr<IUnknown> construct_baseoutputpin();

// The first pin whose media types contain Audio (respectively Video), or nothing.
std::shared_ptr<IOutputPin> find_audio_output_pin(const std::vector<std::shared_ptr<IOutputPin>>& pins);
std::shared_ptr<IOutputPin> find_video_output_pin(const std::vector<std::shared_ptr<IOutputPin>>& pins);

}  // namespace kestrel
