/*
 * Turns a binding's curve into the level its target takes at a given time, and checks that a
 * track's bindings target that track.
 */
#include "model/automation/binding.hpp"

namespace velmora::automation {

std::optional<Level> Binding::effective_value(Samples time) const {
    const auto v = source.curve.value_at(time);
    if (!v) return std::nullopt;
    // Full depth skips the float arithmetic, so the curve's level comes back without further
    // rounding.
    if (depth == full_depth) return v;
    const float neutral = target.kind == ParamRef::Kind::TrackPan ? 0.5f : 0.0f;
    const float x = neutral + Level{depth}.normalized() * (normalized(*v) - neutral);
    return Level::from_normalized(x);
}

std::expected<void, std::string> check_track_bindings(TrackId track, std::span<const Binding> bindings) {
    for (const auto& b : bindings)
        if (b.target.track != track)
            return std::unexpected(std::string("a track holds a binding targeting another track"));
    return {};
}

}  // namespace velmora::automation
