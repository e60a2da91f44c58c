// Bindings: an automation curve attached to one automatable parameter, and the rule that a track's bindings target that track.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "model/automation/curve.hpp"
#include "model/automation/param_ref.hpp"

namespace velmora::automation {

// Where a binding's value comes from. The one kind of source is an automation curve.
struct ControlSource {
    Curve curve;
    friend bool operator==(const ControlSource&, const ControlSource&) = default;
};

// Attaches a control source to one automatable parameter.
struct Binding {
    static constexpr std::uint16_t full_depth = 65535;

    ControlSource source;
    ParamRef target;
    std::uint16_t depth = full_depth;

    // The parameter's value at `time`: the curve's level scaled by the depth
    // around the neutral point (centre for pan, bottom otherwise). Nothing when the
    // curve has no points, and the binding then does not act.
    std::optional<Level> effective_value(Samples time) const;

    friend bool operator==(const Binding&, const Binding&) = default;
};

// Every binding in a track's list must target that same track; the session
// document's validation refuses a list that does not with this function's text,
// "a track holds a binding targeting another track".
std::expected<void, std::string> check_track_bindings(TrackId track, std::span<const Binding> bindings);

}  // namespace velmora::automation
