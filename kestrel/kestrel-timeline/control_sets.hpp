// Authored control values turned into time-keyed control sets on a node's control addresses.
#pragma once

#include <string_view>
#include <vector>

#include "kestrel/kestrel-core/control_values.hpp"
#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-timeline/authored_controls.hpp"

namespace kestrel {

// A set in the finest timebase among the points' times, each time truncated toward zero to a
// tick. Empty lists and positions that do not strictly increase are InvalidArgument.
KestrelResult<ControlSet> build_keyframe_set(const std::vector<ClipControlPoint>& points,
                                             std::string_view label);

}  // namespace kestrel
