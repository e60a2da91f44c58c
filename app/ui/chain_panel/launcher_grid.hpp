// The clip launcher's grid loop: one header per track, one row per scene holding one slot per
// track, and one footer per track, all over the same track list in the session's track order,
// so that a track's slot in every row lies under its header and above its footer.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "gui/core/element.hpp"

namespace velmora {
struct Session;
struct Track;
}  // namespace velmora

namespace velmora::ui {

// The tracks of the session's track order; identifiers that name no track are skipped.
std::vector<const Track*> launcher_tracks(const Session& session);

// What draws each cell of the grid.
struct LauncherCells {
    std::function<gui::Div(const Track&)> header;
    // The row's own box; the grid appends that row's slots to it.
    std::function<gui::Div(std::size_t row)> row;
    std::function<gui::Div(const Track&, std::size_t row)> slot;
    std::function<gui::Div(const Track&)> footer;
};

// Appends the headers to `headers`, the rows (scenes 0 .. n − 1, each with its slots) to
// `rows` and the footers to `footers`. Builds nothing when the session has no tracks.
void launcher_grid(const Session& session, const LauncherCells& cells, gui::Div& headers, gui::Div& rows,
                   gui::Div& footers);

}  // namespace velmora::ui
