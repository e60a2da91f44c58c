// The Vst3Host node: a VST3 effect hosted between one audio input and one audio output (see
// plugin_effect_host.hpp), configured by the controls of the root "vst3".
#pragma once

#include <memory>

#include "kestrel/kestrel-implementations/nodes/filters/plugin_effect_host/plugin_effect_host.hpp"

namespace kestrel {

using Vst3Host = PluginEffectHost<Vst3HostKind>;

std::shared_ptr<IUnknown> construct_vst3host();

// Registers the plug-in control schemas, the casts and construct_vst3host under IVst3Host's identifier.
void register_implementation_vst3host();

}  // namespace kestrel
