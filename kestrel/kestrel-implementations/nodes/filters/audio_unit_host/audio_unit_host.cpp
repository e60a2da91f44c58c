/*
 * Makes the Audio Unit host node available to the object system: a guarded one-time call registers
 * its controls, then its casts, then its constructor.
 */
#include "kestrel/kestrel-implementations/nodes/filters/audio_unit_host/audio_unit_host.hpp"

#include <mutex>

#include "kestrel/kestrel-implementations/nodes/plugin_formats/plugin_controls.hpp"
#include "kestrel/kestrel-object-system/cast_registry.hpp"
#include "kestrel/kestrel-object-system/class_registry.hpp"

namespace kestrel {

std::shared_ptr<IUnknown> construct_audiounithost() { return AudioUnitHost::construct(); }

void register_implementation_audiounithost() {
    static std::once_flag once;
    std::call_once(once, [] {
        plugin_controls::register_plugin_controls();
        register_casts<AudioUnitHost, IAudioUnitHost, INode, IRequestProcessor, IControllable,
                       INodeHashInvalidation, INodeStateObserver, IHashable>();
        // Static storage keeps the record alive after the lambda returns; it goes in last, once
        // the casts for the built node are registered.
        static const ConstructorRegistration kHost{&IID_IAudioUnitHost, &construct_audiounithost};
        register_constructor(kHost);
    });
}

}  // namespace kestrel
