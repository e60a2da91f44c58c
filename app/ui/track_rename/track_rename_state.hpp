// The state of the open track rename; its fields come with the sheet's own drawing.
#pragma once

namespace velmora::ui {

struct TrackRenameState {
    friend bool operator==(const TrackRenameState&, const TrackRenameState&) = default;
};

}  // namespace velmora::ui
