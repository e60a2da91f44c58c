// The AudioUnitInstrumentSource node: an Audio Unit instrument rendering note sequences and live notes (see
// plugin_instrument_source.hpp), configured by the controls of the root "audio_unit".
#pragma once

#include <memory>

#include "kestrel/kestrel-implementations/nodes/sources/plugin_instrument_source/plugin_instrument_source.hpp"

namespace kestrel {

using AudioUnitInstrumentSource = PluginInstrumentSource<AudioUnitInstrumentKind>;

std::shared_ptr<IUnknown> construct_audiounitinstrumentsource();

// Registers the plug-in control schemas, the casts and construct_audiounitinstrumentsource under IAudioUnitInstrumentSource's identifier.
void register_implementation_audiounitinstrumentsource();

}  // namespace kestrel
