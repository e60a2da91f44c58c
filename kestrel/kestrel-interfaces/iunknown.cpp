#include "kestrel/kestrel-interfaces/iunknown.hpp"

#include <cstdlib>
#include <string>

#include <cxxabi.h>

namespace kestrel {

std::string type_identity_debug(std::type_index identity) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(identity.name(), nullptr, nullptr, &status);
    if (status != 0 || demangled == nullptr) return identity.name();
    std::string out(demangled);
    std::free(demangled);
    return out;
}

}  // namespace kestrel
