#include "app/ui/chain_panel/device_card.hpp"

#include <utility>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/chain_panel/chain_panel.hpp"
#include "app/ui/context_menu/device_menu.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "model/devices/device.hpp"
#include "model/session/session.hpp"

namespace velmora::ui {

gui::AnyElement render_device(ChainPanel&, const CardPlace& place, gui::Window&,
                              gui::Context<ChainPanel>& cx) {
    const Theme& theme = theme::current(cx.app());
    gui::Div card;
    card.id = gui::ElementId("device", place.device != nullptr ? place.device->id : 0);
    card.style.size.width = gui::px(kCardWidth);
    card.style.size.height = gui::px(120.0f);
    card.style.flex_none();
    card.style.background = theme.panel();
    return card;
}

void ChainPanel::begin_param_drag(ParamDrag drag, Cx& cx) {
    param_drag = std::move(drag);
    cx.notify();
}

void ChainPanel::move_param_drag(float y, gui::Window& window, Cx& cx) {
    if (!param_drag) return;
    ParamDrag& d = *param_drag;
    const float travel = d.start_y - y;
    if (travel > 4.0f || travel < -4.0f) d.moved = true;
    const auto next = session.read(cx.app()).param_drag(d.device, d.param, d.start_value, travel);
    if (!next || *next == d.value) return;
    d.value = *next;
    actions::MoveControlParam move;
    move.param = d.target;
    move.value = d.target.from_domain(static_cast<float>(d.value)).value;
    window.dispatch_action(gui::boxed(move));
    cx.notify();
}

void ChainPanel::end_param_drag(gui::Window& window, Cx& cx) {
    if (!param_drag) return;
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
    commit.value = d.target.from_domain(static_cast<float>(d.value)).value;
    window.dispatch_action(gui::boxed(commit));
}

}  // namespace velmora::ui
