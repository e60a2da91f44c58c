/*
 * Carries a parameter drag from press to release through the panel's param_drag. Moves update the
 * record and dispatch live levels; the release clears it, then opens the value menu or dispatches
 * one commit. Both kinds of action get their level from param_level, so equal values send equal
 * levels.
 */
#include "app/ui/chain_panel/param_gestures.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include "app/shell/actions/edit_actions.hpp"
#include "app/ui/chain_panel/chain_panel.hpp"
#include "app/ui/context_menu/device_menu.hpp"
#include "gui/core/window.hpp"
#include "model/session/session.hpp"

namespace velmora::ui {

std::uint16_t param_level(const ParamDrag& drag, double value) {
    return drag.target.from_domain(static_cast<float>(value)).value;
}

std::optional<std::uint16_t> follow_pointer(ParamDrag& drag, float y, const Session& session) {
    // Travel is positive when y falls: a press at 200 and a pointer at 190 give 10. It is measured
    // from the press and paired with start_value, so steps don't add up rounding errors.
    const float travel = drag.start_y - y;
    // Exactly 4 points doesn't count as moved.
    if (std::fabs(travel) > kParamMoveThreshold) drag.moved = true;
    const auto next = session.param_drag(drag.device, drag.param, drag.start_value, travel);
    if (!next || *next == drag.value) return std::nullopt;
    drag.value = *next;
    return param_level(drag, drag.value);
}

bool drives(const std::optional<ParamDrag>& drag, DeviceId device, plugins::ParamId param) {
    return drag && drag->device == device && drag->param == param;
}

void ChainPanel::begin_param_drag(ParamDrag drag, Cx& cx) {
    param_drag = std::move(drag);
    cx.notify();
}

void ChainPanel::move_param_drag(float y, gui::Window& window, Cx& cx) {
    if (!param_drag) return;
    const auto level = follow_pointer(*param_drag, y, session.read(cx.app()));
    if (!level) return;
    actions::MoveControlParam move;
    move.param = param_drag->target;
    move.value = *level;
    window.dispatch_action(gui::boxed(move));
    cx.notify();
}

void ChainPanel::end_param_drag(gui::Window& window, Cx& cx) {
    if (!param_drag) return;
    // The copy is needed because the record is cleared before the menu or the commit uses it.
    const ParamDrag d = *param_drag;
    param_drag.reset();
    cx.notify();
    if (d.menu_on_release && !d.moved) {
        const gui::Point at = window.pointer_position().value_or(gui::Point{});
        open_menu(context_menu::param_options_menu_items(session.read(cx.app()), d.device, d.param), at.x,
                  at.y, cx.app());
        return;
    }
    actions::CommitControlParam commit;
    commit.param = d.target;
    commit.value = param_level(d, d.value);
    window.dispatch_action(gui::boxed(commit));
}

}  // namespace velmora::ui
