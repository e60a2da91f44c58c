/*
 * Gives the delivery set its memberwise copy, move and destruction in one place, and builds the
 * placeholder stamp used when nothing is being delivered.
 */
#include "model/delivery/delivery.hpp"

namespace velmora::delivery {

DeliveryStamp DeliveryStamp::unstamped() { return DeliveryStamp{"00000000", "\u2014", "\u2014"}; }

Delivery::Delivery() = default;
Delivery::Delivery(const Delivery&) = default;
Delivery::Delivery(Delivery&&) noexcept = default;
Delivery& Delivery::operator=(const Delivery&) = default;
Delivery& Delivery::operator=(Delivery&&) noexcept = default;
Delivery::~Delivery() = default;

}  // namespace velmora::delivery
