/*
 * Makes the Audio Unit instrument source creatable through the object system. Registration
 * installs the control schemas and the casts first and the constructor last, so the interface's
 * identifier leads to the construct function only once both are in place.
 */
#include "kestrel/kestrel-implementations/nodes/sources/audio_unit_instrument_source/audio_unit_instrument_source.hpp"

#include <mutex>

#include "kestrel/kestrel-implementations/nodes/plugin_formats/plugin_controls.hpp"
#include "kestrel/kestrel-object-system/cast_registry.hpp"
#include "kestrel/kestrel-object-system/class_registry.hpp"

namespace kestrel {

std::shared_ptr<IUnknown> construct_audiounitinstrumentsource() {
    return AudioUnitInstrumentSource::construct();
}

void register_implementation_audiounitinstrumentsource() {
    static std::once_flag once;
    // Repeated or concurrent calls register once; if a step throws, the flag stays unset and the
    // next call starts over.
    std::call_once(once, [] {
        plugin_controls::register_plugin_controls();
        register_casts<AudioUnitInstrumentSource, IAudioUnitInstrumentSource, ISource, INode,
                       IRequestProcessor, IRequestMapper, IControllable, INodePropertyPolicy,
                       INodeHashInvalidation, IHashable>();
        static const ConstructorRegistration kSource{&IID_IAudioUnitInstrumentSource,
                                                     &construct_audiounitinstrumentsource};
        register_constructor(kSource);
    });
}

}  // namespace kestrel
