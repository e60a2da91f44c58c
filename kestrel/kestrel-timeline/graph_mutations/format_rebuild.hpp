// The rung that follows a change of one media's delivery format: that media's UpstreamSwitch is
// replaced by one initialised for the new canonical format, and every slice branch of its lane is
// built again on it together with that media's part of each span the lane names. The other media's
// switch, branches and span parts stay as they are, and trunks that still fit keep their open
// sources.
//
// Nothing is rolled back on an error: from the switch's retirement on, the old switch is gone; once
// the records are taken the graph keeps an empty record set.
#pragma once

#include <optional>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-timeline/realize_graph/span_sources.hpp"

namespace kestrel {

struct CanonicalAudio;
struct CanonicalVideo;

namespace graph_mutations {

// An audio rebuild over an absent or empty audio lane needs no durations: it installs the switch
// with no branch.
KestrelResult<void> reconcile_media_format_rebuild(
    TimelineGraphInner& inner, MediaType media, const SliceLanes& lanes, const TracksContext& context,
    const std::optional<CanonicalVideo>& canonical_video,
    const std::optional<CanonicalAudio>& canonical_audio,
    const std::optional<std::vector<Timestamp>>& audio_durations, const std::vector<Trunk>& trunks);

}  // namespace graph_mutations

}  // namespace kestrel
