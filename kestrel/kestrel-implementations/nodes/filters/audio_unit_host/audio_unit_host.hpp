// The AudioUnitHost node: an Audio Unit effect hosted between one audio input and one audio output (see
// plugin_effect_host.hpp), configured by the controls of the root "audio_unit".
#pragma once

#include <memory>

#include "kestrel/kestrel-implementations/nodes/filters/plugin_effect_host/plugin_effect_host.hpp"

namespace kestrel {

using AudioUnitHost = PluginEffectHost<AudioUnitHostKind>;

std::shared_ptr<IUnknown> construct_audiounithost();

// Registers the plug-in control schemas, the casts and construct_audiounithost under IAudioUnitHost's identifier.
void register_implementation_audiounithost();

}  // namespace kestrel
