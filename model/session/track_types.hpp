// The small records the session's track queries and commands exchange: tree
// rows, feeds, the lanes of a collapsed folder and where a moved track lands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "model/ids.hpp"
#include "model/routing/track_routing.hpp"
#include "model/time/samples.hpp"

namespace velmora {

// One row of the track tree: a track and its depth (0 for a root).
struct TreeRow {
    TrackId track = 0;
    std::size_t depth = 0;
    friend bool operator==(const TreeRow&, const TreeRow&) = default;
};

// One way a source track feeds another: its output or one of its sends.
struct Feed {
    TrackId source = 0;
    routing::FeedKind kind;
    friend bool operator==(const Feed&, const Feed&) = default;
};

// One lane of a collapsed folder's overview: the parts of its clips inside the
// window as (start, length), sorted by start; `track` is the lane's first track.
struct FolderLane {
    std::vector<std::pair<Samples, Samples>> spans;
    TrackId track = 0;
    friend bool operator==(const FolderLane&, const FolderLane&) = default;
};

// Where a moved track ends up: the output it takes and the index in the track
// order (as it stands before the move) of the track it is to stand before; the
// order's length puts it last.
struct RefileTarget {
    routing::TrackOutput output;
    std::size_t position = 0;
    friend bool operator==(const RefileTarget&, const RefileTarget&) = default;
};

}  // namespace velmora
