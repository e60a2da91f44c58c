// The Vst3InstrumentSource node: a VST3 instrument rendering note sequences and live notes (see
// plugin_instrument_source.hpp), configured by the controls of the root "vst3".
#pragma once

#include <memory>

#include "kestrel/kestrel-implementations/nodes/sources/plugin_instrument_source/plugin_instrument_source.hpp"

namespace kestrel {

using Vst3InstrumentSource = PluginInstrumentSource<Vst3InstrumentKind>;

std::shared_ptr<IUnknown> construct_vst3instrumentsource();

// Registers the plug-in control schemas, the casts and construct_vst3instrumentsource under IVst3InstrumentSource's identifier.
void register_implementation_vst3instrumentsource();

}  // namespace kestrel
