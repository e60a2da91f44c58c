/*
 * Makes HostAudioBuffer known to the object system. The once_flag lets repeated or concurrent
 * calls register it a single time: first the casts between the class and its interfaces, then the
 * constructor filed under IID_IHostAudioBuffer.
 */
#include "kestrel/kestrel-implementations/support/audio/audio_registration.hpp"

#include <mutex>

#include "kestrel/kestrel-implementations/support/audio/host_audio_buffer.hpp"
#include "kestrel/kestrel-object-system/cast_registry.hpp"
#include "kestrel/kestrel-object-system/class_registry.hpp"

namespace kestrel {

void register_support_audio() {
    static std::once_flag once;
    std::call_once(once, [] {
        register_casts<HostAudioBuffer, IHostAudioBuffer, IResourceReservation, ICacheable>();
        // The registry keeps the registration's address.
        static const ConstructorRegistration kBuffer{&IID_IHostAudioBuffer, &construct_hostaudiobuffer};
        register_constructor(kBuffer);
    });
}

}  // namespace kestrel
