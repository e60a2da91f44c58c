// Realization of a timeline's intermediate form as a node graph at Prepared: one UpstreamSwitch per
// delivered media, wired (not negotiated) to that media's delegate, the span fan-out behind the
// switches, the records of the fan-out as the graph's surgery map, the extent on the delegates
// (video first) and one walk of the whole graph to Prepared.
//
// A failure releases every node the realization built; the delegates are the caller's and stay.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-timeline/realize_graph/span_sources.hpp"

namespace kestrel {

class ITimelineDelegate;
struct CanonicalAudio;
struct CanonicalVideo;

namespace realize_graph {

// `lanes` are already narrowed to the delivered media; `extent` is in the timeline timebase.
KestrelResult<TimelineGraphInner> realize_graph(const SliceLanes& lanes, const TracksContext& context,
                                                const std::optional<CanonicalVideo>& canonical_video,
                                                const std::optional<CanonicalAudio>& canonical_audio,
                                                const std::optional<std::vector<Timestamp>>& audio_durations,
                                                const std::shared_ptr<ITimelineDelegate>& video_delegate,
                                                const std::shared_ptr<ITimelineDelegate>& audio_delegate,
                                                const Timestamp& extent, const std::vector<Trunk>& trunks);

}  // namespace realize_graph

}  // namespace kestrel
