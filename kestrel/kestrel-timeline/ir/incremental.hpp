// Keeps a timeline's intermediate form current as its tracks change: a full derivation after a
// track is added, and after a clip is created an update of that track's layer and of the lane
// tails from the first tick that changed. Both record the spans they touched in the change set.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/media_properties.hpp"
#include "kestrel/kestrel-timeline/authoring.hpp"
#include "kestrel/kestrel-timeline/ir/change_set.hpp"
#include "kestrel/kestrel-timeline/ir/timeline_ir.hpp"

namespace kestrel::incremental {

// Derives the form from scratch. Tracks that fail the track checks, a timebase that cannot be
// resolved, or no clip at all leave the form absent without an error; a derivation error is
// returned with the form and the change set untouched.
KestrelResult<void> bring_current_full(std::optional<TimelineIr>& form, ChangeSet& changes,
                                       const std::vector<authoring::Track>& tracks, OverlapPolicy policy,
                                       const std::optional<TimelineFormat>& format);

// After a clip was appended to the track at `track_position`: re-places that track and re-cuts
// the lanes from the first changed tick, falling back to bring_current_full where the cheap path
// does not apply. A placement error is returned with the form and the change set untouched.
KestrelResult<void> bring_current_for_lane_edit(std::optional<TimelineIr>& form, ChangeSet& changes,
                                                const std::vector<authoring::Track>& tracks,
                                                OverlapPolicy policy,
                                                const std::optional<TimelineFormat>& format,
                                                std::size_t track_position);

// The clip spans of one layer: one (start, duration) per clip entry in time order, with the
// layer's track index.
std::map<SpanKey, SpanGeometry> layer_clip_geometries(const Layer& layer);

struct GeometryTransition {
    SpanKey key;
    std::optional<SpanGeometry> before;
    std::optional<SpanGeometry> after;
};

// Every key of either map: the before map's keys in order, then the keys only in the after map.
std::vector<GeometryTransition> collect_geometry_transitions(const std::map<SpanKey, SpanGeometry>& before,
                                                             const std::map<SpanKey, SpanGeometry>& after);

}  // namespace kestrel::incremental
