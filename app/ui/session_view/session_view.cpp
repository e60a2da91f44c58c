#include "app/ui/session_view/session_view.hpp"

#include "app/ui/widgets/empty_panel.hpp"

namespace velmora::ui {

gui::AnyElement SessionView::render(gui::Window&, gui::Context<SessionView>&) {
    return empty_panel("session-view", "SessionView", focus);
}

}  // namespace velmora::ui
