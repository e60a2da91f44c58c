/*
 * Makes the VST3 effect node available by registering its control schemas, casts and constructor.
 * The work runs under a process-wide once flag, so repeated or concurrent calls are harmless and a
 * later caller returns only after the first registration has finished.
 */
#include "kestrel/kestrel-implementations/nodes/filters/vst3_host/vst3_host.hpp"

#include <mutex>

#include "kestrel/kestrel-implementations/nodes/plugin_formats/plugin_controls.hpp"
#include "kestrel/kestrel-object-system/cast_registry.hpp"
#include "kestrel/kestrel-object-system/class_registry.hpp"

namespace kestrel {

std::shared_ptr<IUnknown> construct_vst3host() { return Vst3Host::construct(); }

void register_implementation_vst3host() {
    static std::once_flag once;
    std::call_once(once, [] {
        plugin_controls::register_plugin_controls();
        register_casts<Vst3Host, IVst3Host, INode, IRequestProcessor, IControllable, INodeHashInvalidation,
                       INodeStateObserver, IHashable>();
        // Static storage keeps this record's address valid after the lambda returns.
        static const ConstructorRegistration kHost{&IID_IVst3Host, &construct_vst3host};
        register_constructor(kHost);
    });
}

}  // namespace kestrel
