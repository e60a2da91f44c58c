#include "model/delivery/delivery.hpp"

namespace velmora::delivery {

Delivery::Delivery() = default;
Delivery::Delivery(const Delivery&) = default;
Delivery::Delivery(Delivery&&) noexcept = default;
Delivery& Delivery::operator=(const Delivery&) = default;
Delivery& Delivery::operator=(Delivery&&) noexcept = default;
Delivery::~Delivery() = default;

}  // namespace velmora::delivery
