/*
 * Runs the support library's registrations under a once flag, so repeated or concurrent calls make
 * the casts and the two pin constructors known a single time. A caller that arrives while another
 * is still registering waits until the work is done, so registration is complete whenever the
 * function returns.
 */
#include "kestrel/kestrel-implementations/support/support_registration.hpp"

#include <mutex>

#include "kestrel/kestrel-implementations/support/base_input_pin.hpp"
#include "kestrel/kestrel-implementations/support/base_output_pin.hpp"
#include "kestrel/kestrel-implementations/support/deferred_delivery.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-object-system/cast_registry.hpp"
#include "kestrel/kestrel-object-system/class_registry.hpp"

namespace kestrel {

void register_support() {
    static std::once_flag once;
    std::call_once(once, [] {
        register_casts<RequestListExecutor, IRequestListProcessor, IRequestListExecutor>();
        register_casts<PendingOutputFrame, IResourceReservation>();
        // The real pins replace the class table's stand-ins.
        register_casts<BaseInputPin, IBaseInputPin, IInputPin, IRequestListProcessor>();
        register_casts<BaseOutputPin, IBaseOutputPin, IOutputPin, IRequestListProcessor>();
        // Static, so both records outlive this lambda and keep their addresses for the rest of the
        // program.
        static const ConstructorRegistration input_pin{&IID_IBaseInputPin, &construct_baseinputpin};
        static const ConstructorRegistration output_pin{&IID_IBaseOutputPin, &construct_baseoutputpin};
        register_constructor(input_pin);
        register_constructor(output_pin);
    });
}

}  // namespace kestrel
