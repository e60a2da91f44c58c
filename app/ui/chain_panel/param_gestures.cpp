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
namespace {

void dispatch_reset(DeviceId device, plugins::ParamId param, gui::EventContext& ec) {
    actions::SetDeviceParam reset;
    reset.device = device;
    reset.param = param;
    reset.value = std::nullopt;
    ec.dispatch_action(gui::boxed(reset));
}

void open_param_menu(const gui::WeakEntity<ChainPanel>& panel, const GestureTarget& c, gui::Point at,
                     gui::EventContext& ec) {
    if (!c.track) return;
    gui::App& app = ec.app();
    (void)panel.update(app, [&](ChainPanel& p, ChainPanel::Cx&) {
        p.open_menu(context_menu::param_menu_items(p.session.read(app), *c.track, c.device, c.param), at.x,
                    at.y, app);
    });
}

void begin(const gui::WeakEntity<ChainPanel>& panel, const GestureTarget& c, bool menu_on_release, float y,
           gui::EventContext& ec) {
    if (!c.track) return;
    ParamDrag drag = param_drag_from(automation::ParamRef::device_param(*c.track, c.device, c.param), c.value,
                                     y, menu_on_release);
    (void)panel.update(ec.app(),
                       [&](ChainPanel& p, ChainPanel::Cx& cx) { p.begin_param_drag(std::move(drag), cx); });
}

}  // namespace

ParamDrag param_drag_from(const automation::ParamRef& target, double value, float y, bool menu_on_release) {
    ParamDrag d;
    d.target = target;
    d.device = target.device;
    d.param = target.param;
    d.start_value = value;
    d.value = value;
    d.start_y = y;
    d.moved = false;
    d.menu_on_release = menu_on_release;
    return d;
}

std::uint16_t param_level(const ParamDrag& drag, double value) {
    return drag.target.from_domain(static_cast<float>(value)).value;
}

std::optional<std::uint16_t> follow_pointer(ParamDrag& drag, float y, const Session& session) {
    const float travel = drag.start_y - y;
    if (std::fabs(travel) > kParamMoveThreshold) drag.moved = true;
    const auto next = session.param_drag(drag.device, drag.param, drag.start_value, travel);
    if (!next || *next == drag.value) return std::nullopt;
    drag.value = *next;
    return param_level(drag, drag.value);
}

bool drives(const std::optional<ParamDrag>& drag, DeviceId device, plugins::ParamId param) {
    return drag && drag->device == device && drag->param == param;
}

void attach_row_gestures(gui::Div& row, const GestureTarget& control,
                         const gui::WeakEntity<ChainPanel>& panel) {
    gui::Listeners& on = gui::listeners(row);
    on.on_mouse_down(gui::MouseButton::Right,
                     [panel, control](const gui::MouseDownEvent& e, gui::EventContext& ec) {
                         ec.stop_propagation();
                         open_param_menu(panel, control, e.position, ec);
                     });
    on.on_mouse_down(gui::MouseButton::Left,
                     [panel, control](const gui::MouseDownEvent& e, gui::EventContext& ec) {
                         ec.stop_propagation();
                         begin(panel, control, control.options, e.position.y, ec);
                     });
    if (control.options) return;
    // The release of a double click ends the gesture its second press began without a commit;
    // it runs before the panel's own release listener, which then finds no gesture.
    on.on_mouse_up(gui::MouseButton::Left,
                   [panel, control](const gui::MouseUpEvent& e, gui::EventContext& ec) {
                       if (e.click_count < 2) return;
                       (void)panel.update(ec.app(), [&](ChainPanel& p, ChainPanel::Cx& cx) {
                           if (!drives(p.param_drag, control.device, control.param)) return;
                           p.param_drag.reset();
                           cx.notify();
                       });
                   });
    on.on_click([control](const gui::ClickEvent& e, gui::EventContext& ec) {
        if (e.click_count < 2) return;
        ec.stop_propagation();
        dispatch_reset(control.device, control.param, ec);
    });
}

void attach_sampler_gestures(gui::Div& element, const GestureTarget& control,
                             const gui::WeakEntity<ChainPanel>& panel) {
    gui::Listeners& on = gui::listeners(element);
    on.on_mouse_down(gui::MouseButton::Right,
                     [panel, control](const gui::MouseDownEvent& e, gui::EventContext& ec) {
                         ec.stop_propagation();
                         open_param_menu(panel, control, e.position, ec);
                     });
    on.on_mouse_down(gui::MouseButton::Left,
                     [panel, control](const gui::MouseDownEvent& e, gui::EventContext& ec) {
                         ec.stop_propagation();
                         if (e.click_count >= 2) {
                             dispatch_reset(control.device, control.param, ec);
                             return;
                         }
                         begin(panel, control, false, e.position.y, ec);
                     });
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
