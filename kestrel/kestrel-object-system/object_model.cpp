/*
 * Holds the logging and fatal paths of the typed construction templates, which keeps message
 * building out of each instantiation. A failed construction only warns; a missing cast ends in
 * invariant_broken.
 */
#include "kestrel/kestrel-object-system/object_model.hpp"

#include <string>

#include "base/error.hpp"
#include "base/log.hpp"

namespace kestrel::detail {

void warn_construct_failed(const InterfaceId& class_id) {
    VELMORA_WARN("kestrel_object_system::interfaces", "Failed to construct interface: {}", class_id.name);
}

void construct_cast_missing(const InterfaceId& class_id) {
    velmora::invariant_broken(std::string("Failed to cast to interface: ") + std::string(class_id.name));
}

// Names both sides of the missing pair, the interface asked for and the concrete type.
void query_cast_missing(const InterfaceId& iid, std::type_index concrete) {
    velmora::invariant_broken(std::string("Failed to cast to interface, check the register_constructor!() / "
                                          "register_singleton!(): '") +
                              std::string(iid.name) + "' on implementation of type '" +
                              type_identity_debug(concrete) + "'");
}

}  // namespace kestrel::detail
