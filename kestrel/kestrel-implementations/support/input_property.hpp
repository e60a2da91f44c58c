// Two helpers of every node: what arrives on one of the node's own input pins, and a 64-bit
// fingerprint of a presented picture for the seek trace.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kestrel/kestrel-interfaces/interfaces.hpp"

namespace kestrel {

// Whether one of `pins` carries the identifier `pin_id`.
bool lists_pin(const std::vector<std::shared_ptr<IInputPin>>& pins, const Uuid& pin_id);

// The pin's upstream value of the property, when the pin is one of the node's own inputs.
std::optional<Property> resolve_input_property_value(const INode& node, const std::shared_ptr<IInputPin>& pin,
                                                     PropertyId id);

// SipHash-1-3 (zero key) over the size and at most 64 evenly stepped lines of plane 0; nothing for
// an empty picture or one that gives no line data.
std::optional<std::uint64_t> digest_presented_image(const std::shared_ptr<IHostImage>& image);

}  // namespace kestrel
