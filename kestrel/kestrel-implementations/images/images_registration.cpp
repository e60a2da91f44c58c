/*
 * Makes both host image classes usable through the object system by recording, in a single
 * call_once, the interfaces each can be cast to and then the constructor found under its interface
 * id.
 */
#include "kestrel/kestrel-implementations/images/images_registration.hpp"

#include <mutex>

#include "kestrel/kestrel-implementations/images/host_images.hpp"
#include "kestrel/kestrel-object-system/cast_registry.hpp"
#include "kestrel/kestrel-object-system/class_registry.hpp"

namespace kestrel {

// Later or concurrent calls wait for the first to finish and then add nothing.
void register_images() {
    static std::once_flag once;
    std::call_once(once, [] {
        register_casts<FfmpegImage, IFfmpegImage, IHostImage, IImage, IResourceReservation, ICacheable>();
        register_casts<HostHeapImage, IHostHeapImage, IHostImage, IImage, IResourceReservation, ICacheable>();
        // The registry keeps the registrations' addresses.
        static const ConstructorRegistration kClasses[] = {
            {&IID_IFfmpegImage, &construct_ffmpegimage},
            {&IID_IHostHeapImage, &construct_hostheapimage},
        };
        for (const ConstructorRegistration& registration : kClasses) register_constructor(registration);
    });
}

}  // namespace kestrel
