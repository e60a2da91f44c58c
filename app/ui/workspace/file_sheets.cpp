// The chip of files being dragged in.
#include "app/ui/workspace/overlay_layer.hpp"

namespace velmora::ui {

Overlay render_arrival_chip(const Workspace&, gui::Window&, Workspace::Cx&, const Theme&) {
    return std::nullopt;
}

}  // namespace velmora::ui
