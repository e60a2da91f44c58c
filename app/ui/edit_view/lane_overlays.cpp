/*
 * Adds to one lane's element what the shown range, a pending drop and a live range move mean for
 * that lane's track. The band and handles depend on whether the range covers the track, while
 * ghosts are picked by the track each landing goes to, so a ghost can appear on a lane the range
 * does not cover. Both entry points only append children to the caller's lane and leave the view
 * unchanged.
 */
#include "app/ui/edit_view/lane_overlays.hpp"

#include <cstdint>
#include <utility>
#include <variant>

#include "app/ui/edit_view/edit_view.hpp"
#include "app/ui/edit_view/overlays.hpp"
#include "app/ui/edit_view/row_context.hpp"
#include "gui/core/window.hpp"

namespace velmora::ui {
namespace {

void add_ghosts(gui::Div& lane, const std::vector<ClipLanding>& landings, TrackId track,
                const editor::Viewport& viewport, const Theme& theme) {
    for (const ClipLanding& g : landings)
        if (g.to == track) lane.child(clip_ghost(g.start.value, g.duration.value, viewport, theme));
}

}  // namespace

void add_range_and_ghosts(gui::Div& lane, const EditView& view, TrackId track, const RowContext& context,
                          const Theme& theme) {
    const auto& range = context.shown_range;
    if (range && range->covers(track))
        lane.child(time_selection(range->start.value, range->end.value, context.viewport, theme));
    add_ghosts(lane, context.drop_ghosts, track, context.viewport, theme);
    // With no gesture, or one of another kind, the lane keeps just the band and the drop ghosts.
    if (view.gesture)
        if (const auto* move = std::get_if<Gesture::RangeMove>(&view.gesture->kind))
            add_ghosts(lane, move->slices, track, context.viewport, theme);
}

void add_range_handles(gui::Div& lane, TrackId track, const RowContext& context, const Theme& theme) {
    const auto& range = context.shown_range;
    if (!range || !range->covers(track)) return;
    for (const std::uint8_t edge : {std::uint8_t{0}, std::uint8_t{1}}) {
        gui::Div handle =
            range_handle(range->start.value, range->end.value, edge != 0, context.viewport, theme);
        // Two ids per track keep the handles distinct across lanes: track 3 gives 6 for its start
        // and 7 for its end.
        handle.id = gui::ElementId("range-edge", edge + 2 * track);
        // The view draws the edge's move itself: the drag shows no preview.
        gui::listeners(handle).on_drag<RangeEdgeDrag>(
            RangeEdgeDrag{edge},
            [](const RangeEdgeDrag&, gui::Point) -> gui::AnyElement { return gui::Div{}; });
        lane.child(std::move(handle));
    }
}

}  // namespace velmora::ui
