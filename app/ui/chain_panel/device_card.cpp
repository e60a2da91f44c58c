#include "app/ui/chain_panel/device_card.hpp"

#include <string>
#include <utility>
#include <variant>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/chain_panel/chain_listeners.hpp"
#include "app/ui/chain_panel/chain_panel.hpp"
#include "app/ui/context_menu/device_menu.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "model/devices/device.hpp"
#include "model/session/session.hpp"

namespace velmora::ui {

gui::AnyElement render_device(ChainPanel& panel, const CardPlace& place, gui::Window&,
                              gui::Context<ChainPanel>& cx) {
    const Theme& theme = theme::current(cx.app());
    const devices::Device& device = *place.device;
    const auto view = cx.weak_entity();
    gui::Div card;
    card.id = gui::ElementId("device", device.id);
    card.style.direction = gui::FlexDirection::Column;
    card.style.size.width = gui::px(kCardWidth);
    card.style.min_size.height = gui::px(96.0f);
    card.style.padding = {4, 6, 4, 6};
    card.style.gap_y = 2;
    card.style.flex_none();
    card.style.background = theme.raised();
    gui::Div top;
    top.style.direction = gui::FlexDirection::Row;
    top.style.justify = gui::Justify::SpaceBetween;
    top.child(gui::text(device.name));
    gui::Div power = toggle_switch(gui::ElementId("device-power", device.id), !device.bypassed, theme);
    listen_power(power, place.track, device.id);
    top.child(std::move(power));
    card.child(std::move(top));
    const auto rows = panel.session.read(cx.app()).device_params(device.id);
    if (std::holds_alternative<devices::NativeSampler>(device.kind)) {
        // Knobs 0..3 and settings 4..7, each its name and value text.
        for (std::size_t i = 0; i < rows.size() && i < 8; ++i) {
            const devices::ParamRow& r = rows[i];
            gui::Div control;
            control.id = gui::ElementId(i < 4 ? "sampler-param" : "sampler-setting", i + 16 * device.id);
            control.style.direction = gui::FlexDirection::Row;
            control.style.justify = gui::Justify::SpaceBetween;
            control.child(gui::text(r.name));
            control.child(gui::text(r.display));
            if (r.value) listen_sampler_control(control, place.track, device.id, r.id, *r.value, view);
            card.child(std::move(control));
        }
        listen_card(card, place.track, device.id, view);
        return card;
    }
    for (std::size_t i = 0; i < rows.size() && i < 5; ++i) {
        const devices::ParamRow& r = rows[i];
        gui::Div row;
        row.id = gui::ElementId("param", i + 256 * device.id);
        row.style.direction = gui::FlexDirection::Row;
        row.style.justify = gui::Justify::SpaceBetween;
        row.child(gui::text(r.name));
        std::string shown = r.display;
        const auto& drag = panel.param_drag;
        if (drag && drag->device == device.id && drag->param == r.id) {
            if (auto d = panel.session.read(cx.app()).param_display(device.id, r.id, drag->value)) shown = *d;
        }
        row.child(gui::text(std::move(shown)));
        if (r.value) {
            ParamControl control;
            control.address = automation::ParamRef::device_param(place.track, device.id, r.id);
            control.device = device.id;
            control.param = r.id;
            control.value = *r.value;
            control.options = !r.options.empty();
            listen_param(row, control, view);
        }
        card.child(std::move(row));
    }
    listen_card(card, place.track, device.id, view);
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
