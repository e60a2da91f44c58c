// One visitor out of several lambdas, for std::visit:
//   std::visit(velmora::Overloaded{[](const A&) { ... }, [](const B&) { ... }}, variant);
#pragma once

namespace velmora {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace velmora
