// Operations on a timeline graph as a whole.
//
//   reconcile_full_branch_set   keeps the graph's frame (the media switches, the delegates, the
//                               consumer side) and rebuilds everything below the switches from the
//                               new slices: the old span, slice and trunk nodes go, the span fan-out
//                               is built anew and walked in, and the switches are Prepared again
//   build_internal_delegates    the delegates that end the graph for each declared media
//
// A failed rebuild is not rolled back: the switches stay Negotiating without branches, and the
// surgery map is empty from the moment the old nodes are retired, so no record names a node the
// graph no longer holds.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/media_properties.hpp"
#include "kestrel/kestrel-timeline/realize_graph/span_sources.hpp"

namespace kestrel {

class ITimelineDelegate;
struct CanonicalAudio;
struct CanonicalVideo;

namespace graph_mutations {

KestrelResult<void> reconcile_full_branch_set(TimelineGraphInner& inner, const SliceLanes& lanes,
                                              const TracksContext& context,
                                              const std::optional<CanonicalVideo>& canonical_video,
                                              const std::optional<CanonicalAudio>& canonical_audio,
                                              const std::optional<std::vector<Timestamp>>& audio_durations,
                                              const std::vector<Trunk>& trunks);

struct InternalDelegates {
    std::shared_ptr<ITimelineDelegate> video;
    std::shared_ptr<ITimelineDelegate> audio;
};

// Video first; a delegate only for a declared media. The first failure releases what was built.
KestrelResult<InternalDelegates> build_internal_delegates(const TimelineFormat& format);

}  // namespace graph_mutations

}  // namespace kestrel
