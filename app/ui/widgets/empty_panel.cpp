/*
 * Builds a bare box by value, copying both string views into owned strings so that neither
 * argument has to outlive the call.
 */
#include "app/ui/widgets/empty_panel.hpp"

#include <string>

#include "gui/core/window.hpp"

namespace velmora::ui {

gui::Div empty_panel(std::string_view id, std::string_view key_context, const gui::FocusHandle& focus) {
    gui::Div body;
    body.id = gui::ElementId(std::string(id));
    body.style.flex_1();
    body.style.size_full();
    auto& on = gui::listeners(body);
    on.focus = focus;
    on.actions.add_key_context(std::string(key_context));
    return body;
}

}  // namespace velmora::ui
