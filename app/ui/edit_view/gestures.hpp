// The values that arrangement drags carry. Each names what was grabbed; the move handlers of
// a kind act only while the active drag carries their own value type.
#pragma once

#include "model/ids.hpp"

namespace velmora::ui {

// Drawn from an empty part of a track lane: a band over clips, or a time range.
struct MarqueeDrag {};

// The grip over the editor's time range on a track lane: moves the range.
struct RangeDrag {};

// The pan box of a track header.
struct HeaderPanDrag {
    TrackId track = 0;
};

// The fader of a track header.
struct HeaderVolumeDrag {
    TrackId track = 0;
};

}  // namespace velmora::ui
