/*
 * Makes the VST3 instrument source constructible by interface identifier and castable to the
 * interfaces it is listed with. The once flag lets several callers register without repeating the
 * work, and a second caller waits until the first has finished. Casts go in before the
 * constructor.
 */
#include "kestrel/kestrel-implementations/nodes/sources/vst3_instrument_source/vst3_instrument_source.hpp"

#include <mutex>

#include "kestrel/kestrel-implementations/nodes/plugin_formats/plugin_controls.hpp"
#include "kestrel/kestrel-object-system/cast_registry.hpp"
#include "kestrel/kestrel-object-system/class_registry.hpp"

namespace kestrel {

std::shared_ptr<IUnknown> construct_vst3instrumentsource() { return Vst3InstrumentSource::construct(); }

void register_implementation_vst3instrumentsource() {
    static std::once_flag once;
    std::call_once(once, [] {
        plugin_controls::register_plugin_controls();
        register_casts<Vst3InstrumentSource, IVst3InstrumentSource, ISource, INode, IRequestProcessor,
                       IRequestMapper, IControllable, INodePropertyPolicy, INodeHashInvalidation,
                       IHashable>();
        // Static, so the registration object outlives this call.
        static const ConstructorRegistration kSource{&IID_IVst3InstrumentSource,
                                                     &construct_vst3instrumentsource};
        register_constructor(kSource);
    });
}

}  // namespace kestrel
