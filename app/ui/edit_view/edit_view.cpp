#include "app/ui/edit_view/edit_view.hpp"

#include "app/ui/widgets/empty_panel.hpp"

namespace velmora::ui {

gui::AnyElement EditView::render(gui::Window&, gui::Context<EditView>&) {
    return empty_panel("edit-view", "EditView", focus);
}

}  // namespace velmora::ui
