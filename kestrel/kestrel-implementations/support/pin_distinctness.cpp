/*
 * Compares a node's output pins by properties hash and stops the program when two pins share one;
 * outside the checked mode it returns before asking the node for its pins.
 */
#include "kestrel/kestrel-implementations/support/pin_distinctness.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"

namespace kestrel {

void validate_output_pin_distinctness(INode& node) {
    if (!is_checked_build()) return;
    const std::vector<std::shared_ptr<IOutputPin>> pins = node.get_output_pins();
    std::vector<Hash128> hashes;
    hashes.reserve(pins.size());
    for (const auto& pin : pins) hashes.push_back(pin->get_properties_hash());
    // std::unique drops only neighbouring equals, so the hashes are sorted first: A, B, A becomes
    // A, A, B and then A, B, two distinct hashes for three pins. A node with no pins or one pin
    // passes.
    std::sort(hashes.begin(), hashes.end());
    hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
    if (hashes.size() < pins.size()) {
        velmora::invariant_broken(
            fmt::format("node {} has {} output pins, {} of them non-unique (sharing a producing-pin hash "
                        "with another) — a "
                        "frame cache keyed at a pin would serve the wrong pin's frame; declare `fan_out` "
                        "only if the pins "
                        "are intentionally identical (a Tee / DownstreamSwitch)",
                        uuid_to_string(node.get_node_id()), pins.size(), pins.size() - hashes.size()));
    }
}

}  // namespace kestrel
