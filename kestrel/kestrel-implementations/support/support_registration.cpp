#include "kestrel/kestrel-implementations/support/support_registration.hpp"

#include <mutex>

#include "kestrel/kestrel-implementations/support/deferred_delivery.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-object-system/cast_registry.hpp"

namespace kestrel {

void register_support() {
    static std::once_flag once;
    std::call_once(once, [] {
        register_casts<RequestListExecutor, IRequestListProcessor, IRequestListExecutor>();
        register_casts<PendingOutputFrame, IResourceReservation>();
    });
}

}  // namespace kestrel
