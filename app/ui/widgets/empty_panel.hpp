// The body of a view that has no contents of its own yet: a box filling the room it is given,
// with the view's element id, key context and focus handle, so that focus and key bindings
// reach the view as they will once it draws something.
#pragma once

#include <string_view>

#include "gui/core/element.hpp"

namespace velmora::gui {
class FocusHandle;
}

namespace velmora::ui {

gui::Div empty_panel(std::string_view id, std::string_view key_context, const gui::FocusHandle& focus);

}  // namespace velmora::ui
