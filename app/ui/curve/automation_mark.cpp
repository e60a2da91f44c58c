/*
 * Builds the mark as one fixed-size box whose height, fill or border depends on the state, or
 * gives nothing without a mark.
 */
#include "app/ui/curve/automation_mark.hpp"

#include "app/shell/theme.hpp"

namespace velmora::ui {

std::optional<gui::Div> automation_mark(std::optional<AutomationMark> mark, const Theme& theme) {
    if (!mark) return std::nullopt;
    gui::Div m;
    m.style.flex_none();
    m.style.margin.right = 3;
    // The follows mark is 2 high and the other two are 6, with the same width, so they line up.
    m.style.size = {gui::Length::px(6), gui::Length::px(*mark == AutomationMark::Follows ? 2.0f : 6.0f)};
    switch (*mark) {
        case AutomationMark::Follows: m.style.background = theme.ink_muted(); break;
        case AutomationMark::Touched:
            m.style.border_widths = gui::Edges<float>::all(1);
            m.style.border_color = theme.accent();
            break;
        case AutomationMark::Latched: m.style.background = theme.accent(); break;
    }
    return m;
}

}  // namespace velmora::ui
