/*
 * Fills the process-wide registries in a fixed order, from the object system up to the nodes.
 * Later calls return without doing anything, and threads that arrive during the first call wait
 * for it, so each test may call this before it constructs any object.
 */
#include "kestrel/kestrel-implementations/nodes/testing/engine_registries.hpp"

#include <mutex>

#include "kestrel/kestrel-implementations/domains/domains_registration.hpp"
#include "kestrel/kestrel-implementations/images/images_registration.hpp"
#include "kestrel/kestrel-implementations/mocks/mock_nodes.hpp"
#include "kestrel/kestrel-implementations/nodes/nodes_registration.hpp"
#include "kestrel/kestrel-implementations/support/audio/audio_registration.hpp"
#include "kestrel/kestrel-implementations/support/support_registration.hpp"
#include "kestrel/kestrel-object-system/class_table.hpp"

namespace kestrel::testing {

void register_engine_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        register_object_system();
        register_support();
        register_support_audio();
        register_domains();
        register_images();
        register_mocks();
        register_nodes();
    });
}

}  // namespace kestrel::testing
