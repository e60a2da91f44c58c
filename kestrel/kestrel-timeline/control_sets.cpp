#include "kestrel/kestrel-timeline/control_sets.hpp"

#include <fmt/format.h>

namespace kestrel {

KestrelResult<ControlSet> build_keyframe_set(const std::vector<ClipControlPoint>& points,
                                             std::string_view label) {
    constexpr std::string_view kFunction =
        "kestrel_timeline::realize_graph::control_sets::build_keyframe_set";
    if (points.empty())
        return std::unexpected(
            KESTREL_ERROR(InvalidArgument, kFunction,
                          fmt::format("{}: keyframes is an empty list — give at least one point", label)));
    Timebase timebase = points.front().at.timebase;
    for (const ClipControlPoint& point : points) timebase = timebase.highest_resolution(point.at.timebase);

    ControlSet set(timebase);
    std::int64_t previous = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::int64_t position = points[i].at.convert_to_timebase(timebase).whole_samples();
        if (i > 0 && position <= previous)
            return std::unexpected(KESTREL_ERROR(
                InvalidArgument, kFunction,
                fmt::format("{}: keyframe offsets must be strictly increasing (sample {} follows {})", label,
                            position, previous)));
        if (auto inserted = set.set(ControlPoint{points[i].value, position}); !inserted)
            return std::unexpected(inserted.error());
        previous = position;
    }
    return set;
}

}  // namespace kestrel
