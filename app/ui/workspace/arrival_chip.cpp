// The chip that follows the pointer while files dragged in from another program are read.
#include <utility>

#include "app/ui/drag/drag_kit.hpp"
#include "app/ui/workspace/overlay_layer.hpp"

namespace velmora::ui {

Overlay render_arrival_chip(const Workspace& w, gui::Window& window, Workspace::Cx& cx, const Theme& theme) {
    if (!w.arrival_task) return std::nullopt;
    const gui::Point pointer = window.pointer_position().value_or(gui::Point{});
    auto chip = drag::arrival_chip(w.drag_state.read(cx.app()), theme, pointer.x, pointer.y);
    if (!chip) return std::nullopt;
    return gui::AnyElement(std::move(*chip));
}

}  // namespace velmora::ui
