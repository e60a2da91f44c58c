// The import sheet, the channel-order question and the chip of files being dragged in.
#include "app/ui/workspace/overlay_layer.hpp"

namespace velmora::ui {

Overlay render_import_sheet(const Workspace&, gui::Window&, Workspace::Cx&, const Theme&) {
    return std::nullopt;
}

Overlay render_channel_question(const Workspace&, gui::Window&, Workspace::Cx&, const Theme&) {
    return std::nullopt;
}

}  // namespace velmora::ui
