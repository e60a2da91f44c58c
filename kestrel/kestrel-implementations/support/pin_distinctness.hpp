// The checked mode's test that a node's output pins can be told apart by their producing-pin hash:
// a frame cache keyed at a pin would otherwise serve one pin's frame through another.
#pragma once

namespace kestrel {

class INode;

// Only while the checked mode is on (is_checked_build): counts the distinct properties hashes of the
// node's output pins and stops the program when fewer are distinct than there are pins, naming
// the node, the pin count and the pins that share a hash with another.
void validate_output_pin_distinctness(INode& node);

}  // namespace kestrel
