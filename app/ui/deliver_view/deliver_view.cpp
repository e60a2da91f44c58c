#include "app/ui/deliver_view/deliver_view.hpp"

#include "app/ui/widgets/empty_panel.hpp"

namespace velmora::ui {

gui::AnyElement DeliverView::render(gui::Window&, gui::Context<DeliverView>&) {
    return empty_panel("deliver-view", "DeliverView", focus);
}

}  // namespace velmora::ui
