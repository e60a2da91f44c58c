// The plug-in effect hosts: one audio input, one audio output, and a VST3 or Audio Unit effect in
// between (PluginEffectHost<Vst3HostKind> is Vst3Host, PluginEffectHost<AudioUnitHostKind> is
// AudioUnitHost). Each block's input buffer goes through the plug-in, which processes up to two
// of its planes, or is forwarded unchanged (the soft bypass): with "bypass" on, while no plug-in
// is configured, loading or broken, and for buffers that are not planar F32. A plug-in failure
// never fails a request: the host logs it, keeps the text for query_plugin_error and forwards.
//
// The plug-in lives in the node's plug-in slot, configured by the controls of the root "vst3" or
// "audio_unit"; every accepted control change marks the slot dirty, so the next block re-reads the
// configuration (a new plug-in, its state and overrides, or its overrides alone). A request
// longer than the plug-in's maximum block (8192 frames) is processed in consecutive sub-blocks.
// When a block does not start where the last one ended, the plug-in is restarted first.
//
// The node answers IRequestProcessor through the node scaffold (do_reserve, do_execute). The
// hosted-state mutex is held from the slot's ensure through render and publish; the "bypass"
// control is read before it is taken.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kestrel/kestrel-implementations/nodes/node_scaffold.hpp"
#include "kestrel/kestrel-implementations/nodes/plugin_formats/audio_unit.hpp"
#include "kestrel/kestrel-implementations/nodes/plugin_formats/plugin_controllable.hpp"
#include "kestrel/kestrel-implementations/nodes/plugin_formats/vst3.hpp"
#include "kestrel/kestrel-implementations/support/node_base.hpp"
#include "kestrel/kestrel-implementations/support/plugin_host/canonical_planes.hpp"
#include "kestrel/kestrel-implementations/support/plugin_host/plugin_slot.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"

namespace kestrel {

class RequestListExecutor;

struct Vst3HostKind {
    using Format = Vst3Plugin;
    using Interface = IVst3Host;
    static constexpr std::string_view kName = "Vst3Host";
    static constexpr bool kLoadElsewhere = false;
};

struct AudioUnitHostKind {
    using Format = AudioUnitPlugin;
    using Interface = IAudioUnitHost;
    static constexpr std::string_view kName = "AudioUnitHost";
    static constexpr bool kLoadElsewhere = true;
};

// What one block renders with, under the hosted-state mutex.
template <class Format>
struct HostedState {
    RenderContinuity continuity;
    PluginSlot<Format> slot;
    canonical_planes::ScratchPlanes inputs;
    canonical_planes::ScratchPlanes outputs;
    std::vector<const float*> input_views;
    std::vector<float*> output_views;
};

struct EffectHostDetail : NodeDetail {
    std::shared_ptr<IHostHeapAllocatorDomain> heap_domain;
};

template <class Kind>
class PluginEffectHost final : public Kind::Interface,
                               public NodeBase<EffectHostDetail>,
                               public PluginControllable,
                               public INodeHashInvalidation,
                               public INodeStateObserver,
                               public RequestProcessorScaffold,
                               public PluginOwner<typename Kind::Format::Identity> {
public:
    using Format = typename Kind::Format;
    using Identity = typename Format::Identity;

    explicit PluginEffectHost(std::shared_ptr<IHostHeapAllocatorDomain> heap);

    // Stops the program with "{name}::after_build failed" when the pins cannot be built.
    static std::shared_ptr<IUnknown> construct();

    // IUnknown
    IUnknown* query_interface(const InterfaceId& iid) override;
    const InterfaceId& get_primary_interface_id() const override { return Kind::Interface::IID; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override;

    // The plug-in interface: a copy of the slot's last failure text.
    std::optional<std::string> query_plugin_error() const override;

    // INode (the rest is NodeBase's): the output pin's properties, or none without one.
    PropertiesMap get_properties() const override;

    // IRequestProcessor, through the node scaffold.
    KestrelResult<Hash128> hash_request(const Sender& sender, const LocalRequest& request,
                                        KEHasher& hasher) override;
    KestrelResult<void> prepare_range(const Sender& sender, LocalRequest& request,
                                      const TimeRange& range) override;
    KestrelResult<void> reserve(const Sender& sender, LocalRequest& request) override;
    KestrelResult<bool> execute(const Sender& sender, LocalRequest& request) override;
    KestrelResult<void> complete_range(const Sender&, const LocalRequest&) override { return {}; }
    KestrelResult<void> cancel(const Sender& sender, LocalRequest& request) override;

    // INodeStateObserver: from Connected on, with a committed output rate, loads the plug-in.
    void on_state_change(NodeState old_state, NodeState new_state) override;
    void on_pin_state_change(const Uuid&, NodeState, NodeState) override {}

    // INodeHashInvalidation
    void invalidate_node_hash() override { memoized_hash_.invalidate(); }

    // Scaffold hooks.
    NodeCoreHandles get_node_core_handles() const override;
    std::shared_ptr<const NodeCoreHandles> get_shared_node_core_handles() const override {
        return this->shared_core_handles();
    }
    KestrelResult<void> do_reserve(ScaffoldContext& context) override;
    KestrelResult<bool> do_execute(ScaffoldContext& context) override;

    // The plug-in configuration from the controls at time zero (called by the slot).
    PluginConfig<Identity> read_plugin_config() override;
    void mark_plugin_dirty() override;

    // Whether the slot holds a live instance (for tests and diagnostics).
    bool has_instance() const;

private:
    KestrelResult<std::shared_ptr<IOutputPin>> output_pin() const;
    std::optional<std::uint64_t> committed_rate() const;
    KestrelResult<bool> forward_unchanged(LocalRequest& request,
                                          const std::shared_ptr<IHostAudioBuffer>& input);

    mutable std::mutex hosted_mutex_;
    HostedState<Format> hosted_;
};

extern template class PluginEffectHost<Vst3HostKind>;
extern template class PluginEffectHost<AudioUnitHostKind>;

}  // namespace kestrel
