/*
 * Default way to defer control sets: they go straight through the node's own set_control_set, so
 * nothing is held and the key goes unused.
 */
#include "kestrel/kestrel-core/control_nest.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"

namespace kestrel {

KestrelResult<void> IControllable::defer_control_sets(std::uint64_t,
                                                      const std::shared_ptr<const CheckedControlSets>& sets) {
    // set_control_set takes its set by value, so the shared const list stays intact for other
    // nodes.
    for (const ResolvedControl& control : sets->sets())
        if (auto written = set_control_set(control.address, control.set); !written) return written;
    return {};
}

}  // namespace kestrel
