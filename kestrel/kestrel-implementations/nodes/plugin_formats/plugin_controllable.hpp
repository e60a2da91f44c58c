// The control interface of the nodes that host a plug-in: IControllable over the node's root
// control nest, where every change the nest accepts through one of the six mutating operations
// (set_control_set, set_control_value, edit_control_set, remove_control, clear_to_default,
// remove_control_points_in_range) marks the node's plug-in configuration dirty. Reads, hashing and
// build_control_tree mark nothing. Also the readers of the two plug-in configurations.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kestrel/kestrel-implementations/support/plugin_host/hosted_plugin.hpp"
#include "kestrel/kestrel-implementations/support/root_control_nest.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"

namespace kestrel {

class PluginControllable : public IControllable {
public:
    ControlNest get_root_control_nest() const override;
    ControlRootId get_root_control_id() const override;
    std::optional<ControlSet> query_control_set(const ControlAddress& address) const override;
    std::optional<EvaluatedValue> query_control_value_at(const ControlAddress& address,
                                                         const Timestamp& t) const override;
    std::optional<std::vector<EvaluatedValue>> query_control_over_range(const ControlAddress& address,
                                                                        const Timestamp& start,
                                                                        const Timestamp& step,
                                                                        std::uint64_t count) const override;
    KestrelResult<void> set_control_set(const ControlAddress& address, ControlSet set) override;
    KestrelResult<void> set_control_value(const ControlAddress& address, ControlPoint point) override;
    KestrelResult<void> edit_control_set(const ControlAddress& address,
                                         const std::function<void(ControlSet&)>& editor) override;
    KestrelResult<void> remove_control(const ControlAddress& address) override;
    KestrelResult<void> clear_to_default(const ControlAddress& address) override;
    KestrelResult<std::uint64_t> remove_control_points_in_range(const ControlAddress& address,
                                                                const TimeRange& range) override;
    KestrelResult<void> build_control_tree(const std::function<void(ControlTreeWriter&)>& builder) override;
    KestrelResult<void> hash_controls(KEHasher& hasher) override;

    // Sets the plug-in slot's dirty flag under the node's plug-in mutex.
    virtual void mark_plugin_dirty() = 0;

protected:
    explicit PluginControllable(ControlRootId root) : controls_(root) {}
    ~PluginControllable() = default;

    RootControlNest controls_;
};

// The configuration texts in reading order: path, uid, state, params.
std::vector<std::string> vst3_config_texts(const RootControlNest& controls);
// component_type, component_subtype, manufacturer, load, state, params.
std::vector<std::string> audio_unit_config_texts(const RootControlNest& controls);

// The identity (present when the path is not empty, whatever the uid), state and params.
PluginConfig<Vst3Identity> read_vst3_config(const RootControlNest& controls);
// The identity through query_authored, state and params.
PluginConfig<AudioUnitIdentity> read_audio_unit_config(const RootControlNest& controls);

}  // namespace kestrel
