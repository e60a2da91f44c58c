// Authored control values turned into time-keyed control sets on a node's control addresses:
// keyframe sets, the resolution of clip and filter writes against one node's control root, and
// applying or removing the resolved controls on the node.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "kestrel/kestrel-core/control_address.hpp"
#include "kestrel/kestrel-core/control_nest.hpp"
#include "kestrel/kestrel-core/control_values.hpp"
#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-timeline/authored_controls.hpp"

namespace kestrel {

class IControllable;

// Every index along an address (each nest step and the control) must lie below this.
inline constexpr std::uint32_t kEditableSurfaceWidth = 10;

// A set in the finest timebase among the points' times, each time truncated toward zero to a
// tick. Empty lists and positions that do not strictly increase are InvalidArgument.
KestrelResult<ControlSet> build_keyframe_set(const std::vector<ClipControlPoint>& points,
                                             std::string_view label);

// The address must be on the node's root and index nothing past the editable surface.
KestrelResult<void> check_address_for_node(const ControlAddress& address, const ControlRootId& node_root,
                                           std::string_view label);
// check_address_for_node, then the value's kind against the addressed control.
KestrelResult<void> validate_address_for_node(const ControlAddress& address, const ControlValue& value,
                                              const ControlRootId& node_root, std::string_view label);

// The writes as (address, set) pairs for one node, in write order: a constant becomes one point
// at 0 in the constant timebase, keyframes a keyframe set; an empty keyframe list is skipped.
// The first refusal ends the resolution; nothing is applied.
KestrelResult<std::vector<ResolvedControl>> resolve_control_sets(const ControlRootId& node_root,
                                                                 const std::vector<ClipControlWrite>& writes,
                                                                 std::string_view label);
KestrelResult<std::vector<ResolvedControl>> resolve_control_sets(const ControlRootId& node_root,
                                                                 const std::vector<ControlWrite>& writes,
                                                                 std::string_view label);

// Applies (removes) in order; the first error is returned with the earlier ones applied and the
// later ones dropped.
KestrelResult<void> set_resolved_controls(const std::shared_ptr<IControllable>& controllable,
                                          const std::vector<ResolvedControl>& resolved);
KestrelResult<void> unset_resolved_controls(const std::shared_ptr<IControllable>& controllable,
                                            const std::vector<ControlAddress>& addresses);

}  // namespace kestrel
