// What plug-in pools and slots need of one plug-in format: the HostedPlugin concept, a format's
// pooled instance, the configuration an owning node reads from its controls, and the identities
// of the two formats (VST3, Audio Unit), each compared field by field and hashed as a whole.
//
// A format type P answers:
//   P::Identity                              which plug-in; equality and std::hash.
//   P::pool()                                the format's one process-wide PluginPool.
//   P::create(identity, max frames, rate)    loads, instantiates and activates an instance, or
//                                            gives an error text.
//   activate(max frames, rate)               on success the instance is active at that rate.
//   deactivate(), is_active(), activated_rate()
//   apply_state(text)                        restores a saved state (base64); "" does nothing.
//   apply_param_overrides(text)              "id=value;id=value"; unreadable items are skipped.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kestrel/kestrel-audio-unit/load_mode.hpp"

namespace kestrel {

template <class P>
class PluginPool;

namespace hosted_plugin {

template <class P>
concept HostedPlugin = requires(P& plugin, const P& view, const typename P::Identity& identity,
                                std::uint32_t frames, double rate, std::string_view text) {
    requires std::equality_comparable<typename P::Identity>;
    requires std::copy_constructible<typename P::Identity>;
    { std::hash<typename P::Identity>{}(identity) } -> std::convertible_to<std::size_t>;
    { P::pool() } -> std::same_as<PluginPool<P>&>;
    { P::create(identity, frames, rate) } -> std::same_as<std::expected<std::unique_ptr<P>, std::string>>;
    { plugin.activate(frames, rate) } -> std::same_as<std::expected<void, std::string>>;
    plugin.deactivate();
    { view.is_active() } -> std::same_as<bool>;
    { view.activated_rate() } -> std::same_as<double>;
    { plugin.apply_state(text) } -> std::same_as<std::expected<void, std::string>>;
    plugin.apply_param_overrides(text);
};

// One instance as the pool keeps it. `restored_saved_state` stays true once a non-empty saved
// state was restored on it: such an instance is never handed to a checkout without a saved state,
// which could not undo it.
template <class P>
struct Instance {
    std::unique_ptr<P> plugin;
    bool restored_saved_state = false;
};

}  // namespace hosted_plugin

// A node's plug-in controls read at time zero: the plug-in they name (absent when they name
// none), the saved-state text and the parameter-override text (each empty when unset).
template <class Identity>
struct PluginConfig {
    std::optional<Identity> identity;
    std::string state;
    std::string params;
};

// The node that owns a plug-in slot, as the slot sees it.
template <class Identity>
class PluginOwner {
public:
    virtual ~PluginOwner() = default;
    virtual PluginConfig<Identity> read_plugin_config() = 0;
};

struct Vst3Identity {
    std::string bundle_path;
    std::string class_uid;

    friend bool operator==(const Vst3Identity&, const Vst3Identity&) = default;
};

using LoadMode = audio_unit::LoadMode;

struct AudioUnitIdentity {
    LoadMode load_mode = LoadMode::Default;
    std::uint32_t component_type = 0;
    std::uint32_t component_subtype = 0;
    std::uint32_t component_manufacturer = 0;

    friend bool operator==(const AudioUnitIdentity&, const AudioUnitIdentity&) = default;
};

std::size_t hash_identity(const Vst3Identity& identity) noexcept;
std::size_t hash_identity(const AudioUnitIdentity& identity) noexcept;

}  // namespace kestrel

template <>
struct std::hash<kestrel::Vst3Identity> {
    std::size_t operator()(const kestrel::Vst3Identity& identity) const noexcept {
        return kestrel::hash_identity(identity);
    }
};

template <>
struct std::hash<kestrel::AudioUnitIdentity> {
    std::size_t operator()(const kestrel::AudioUnitIdentity& identity) const noexcept {
        return kestrel::hash_identity(identity);
    }
};
