/*
 * Fills a shared map with the place of each lane, written by a canvas stretched over the lane
 * whenever it paints, so a lane has no entry until its first paint.
 */
#include "app/ui/edit_view/lanes.hpp"

#include <algorithm>
#include <utility>

namespace velmora::ui {

void record_lane_bounds(LaneProbe& probe, const editor::BindingRef& lane, gui::Bounds bounds) {
    // The floor of 1 lets a reader divide by the size: a collapsed lane 0 wide and 40 high is
    // stored as 1 by 40.
    probe.insert_or_assign(lane,
                           LaneBounds{bounds.origin.x, bounds.origin.y, std::max(bounds.size.width, 1.0f),
                                      std::max(bounds.size.height, 1.0f)});
}

gui::AnyElement lane_probe(std::shared_ptr<LaneProbe> probe, editor::BindingRef lane) {
    gui::Canvas canvas;
    canvas.style.position = gui::Position::Absolute;
    canvas.style.inset = {gui::Length::px(0), gui::Length::px(0), gui::Length::px(0), gui::Length::px(0)};
    canvas.paint = [probe = std::move(probe), lane = std::move(lane)](gui::Bounds bounds, gui::Frame&) {
        record_lane_bounds(*probe, lane, bounds);
    };
    return canvas;
}

}  // namespace velmora::ui
