/*
 * Lays out the launcher by appending boxes from the caller's callbacks to three given containers.
 * One track list, built once, feeds the headers, slots and footers, which keeps the columns lined
 * up.
 */
#include "app/ui/chain_panel/launcher_grid.hpp"

#include <utility>

#include "model/session/session.hpp"

namespace velmora::ui {

std::vector<const Track*> launcher_tracks(const Session& session) {
    std::vector<const Track*> out;
    out.reserve(session.track_order.size());
    for (const TrackId id : session.track_order)
        if (const Track* t = session.track(id)) out.push_back(t);
    return out;
}

void launcher_grid(const Session& session, const LauncherCells& cells, gui::Div& headers, gui::Div& rows,
                   gui::Div& footers) {
    const std::vector<const Track*> tracks = launcher_tracks(session);
    // Scenes alone draw nothing: without this return, each scene would still add an empty row.
    if (tracks.empty()) return;
    for (const Track* t : tracks) headers.child(cells.header(*t));
    for (std::size_t r = 0; r < session.scenes.size(); ++r) {
        gui::Div row = cells.row(r);
        for (const Track* t : tracks) row.child(cells.slot(*t, r));
        rows.child(std::move(row));
    }
    for (const Track* t : tracks) footers.child(cells.footer(*t));
}

}  // namespace velmora::ui
