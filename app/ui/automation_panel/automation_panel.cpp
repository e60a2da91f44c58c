#include "app/ui/automation_panel/automation_panel.hpp"

#include "app/ui/widgets/empty_panel.hpp"

namespace velmora::ui {

gui::AnyElement AutomationPanel::render(gui::Window&, gui::Context<AutomationPanel>&) {
    return empty_panel("automation-panel", "AutomationPanel", focus);
}

}  // namespace velmora::ui
