/*
 * Runs the registration function of each of the six source node kinds, one after the other, on the
 * caller's thread. Nothing is kept here: what each call adds lives in the registries that call
 * fills, so a source kind left out of this list is not registered by this route.
 */
#include "kestrel/kestrel-implementations/nodes/sources/source_nodes_registration.hpp"

#include "kestrel/kestrel-implementations/nodes/sources/audio_unit_instrument_source/audio_unit_instrument_source.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/ffmpeg_source.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/midi_synth_source/midi_synth_source.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/placeholder_source/placeholder_source.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/sampler_source/sampler_source.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/vst3_instrument_source/vst3_instrument_source.hpp"

namespace kestrel {

void register_source_nodes() {
    register_implementation_placeholdersource();
    register_implementation_midisynthsource();
    register_implementation_samplersource();
    register_implementation_vst3instrumentsource();
    register_implementation_audiounitinstrumentsource();
    register_implementation_ffmpegsource();
}

}  // namespace kestrel
