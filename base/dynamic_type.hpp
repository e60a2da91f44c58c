// The dynamic type of an object reached through a smart pointer or a call, read outside `typeid`:
// `typeid(*p)` evaluates the call that reaches the object, which clang warns about.
#pragma once

#include <typeinfo>

namespace velmora {

template <class T>
const std::type_info& dynamic_type(const T& object) noexcept {
    return typeid(object);
}

}  // namespace velmora
