#include "app/ui/scope/scope_view.hpp"

#include "app/ui/widgets/empty_panel.hpp"

namespace velmora::ui {

gui::AnyElement ScopeView::render(gui::Window&, gui::Context<ScopeView>&) {
    return empty_panel("scope", "ScopeView", focus);
}

}  // namespace velmora::ui
