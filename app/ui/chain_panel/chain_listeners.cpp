/*
 * Turns pointer events on the chain panel's controls into work for others: a gesture or a menu on
 * the panel, reached through its weak handle, or an action dispatched from the event context. A
 * gesture is only begun, or dropped on a double click, here; its moves and its ordinary release
 * are handled by the listeners ChainPanel::render puts on the panel's root. The lambdas copy the
 * ids and values they need, so they hold what was true at the render that attached them. Press
 * listeners stop propagation, which keeps a control's press from also acting on an element around
 * it.
 */
#include "app/ui/chain_panel/chain_listeners.hpp"

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/launcher_actions.hpp"
#include "app/ui/chain_panel/chain_panel.hpp"
#include "app/ui/context_menu/device_menu.hpp"
#include "gui/core/window.hpp"
#include "model/session/session.hpp"

namespace velmora::ui {
namespace {

// The empty value is what makes this a reset: the action names the parameter but carries no number
// to set.
gui::BoxedAction reset(DeviceId device, plugins::ParamId param) {
    actions::SetDeviceParam set;
    set.device = device;
    set.param = param;
    set.value = std::nullopt;
    return gui::boxed(set);
}

void open_param_menu(const gui::WeakEntity<ChainPanel>& panel, TrackId track, DeviceId device,
                     plugins::ParamId param, gui::Point at, gui::App& app) {
    (void)panel.update(app, [&](ChainPanel& p, ChainPanel::Cx& cx) {
        // The items are built from the session as it is at the press, not as it was when the row
        // was drawn.
        p.open_menu(context_menu::param_menu_items(p.session.read(cx.app()), track, device, param), at.x,
                    at.y, cx.app());
    });
}

void begin(const gui::WeakEntity<ChainPanel>& panel, const automation::ParamRef& address, double value,
           float y, bool options, gui::App& app) {
    // Start and current value begin equal, so a press without a move leaves the value where it
    // was. The device and parameter repeat what the address already holds.
    ParamDrag drag;
    drag.target = address;
    drag.device = address.device;
    drag.param = address.param;
    drag.start_value = value;
    drag.value = value;
    drag.start_y = y;
    drag.menu_on_release = options;
    (void)panel.update(app, [&](ChainPanel& p, ChainPanel::Cx& cx) { p.begin_param_drag(drag, cx); });
}

}  // namespace

// A double click runs through all the left-button listeners below: the first press begins a
// gesture that its release ends through the panel, the second press begins another, the second
// release discards that one, and the click that follows dispatches the reset.
void listen_param(gui::Div& row, const ParamControl& control, gui::WeakEntity<ChainPanel> panel) {
    gui::Listeners& on = gui::listeners(row);
    on.on_mouse_down(
        gui::MouseButton::Left, [control, panel](const gui::MouseDownEvent& e, gui::EventContext& ec) {
            // Stopped before the address check, so a row whose device sits on no track still
            // swallows the press.
            ec.stop_propagation();
            if (!control.address) return;
            begin(panel, *control.address, control.value, e.position.y, control.options, ec.app());
        });
    on.on_mouse_down(gui::MouseButton::Right, [control, panel](const gui::MouseDownEvent& e,
                                                               gui::EventContext& ec) {
        ec.stop_propagation();
        if (!control.address) return;
        open_param_menu(panel, control.address->track, control.device, control.param, e.position, ec.app());
    });
    // Rows with value labels get no double-click reset. Their gesture carries menu_on_release
    // instead, so a release there leads to the value menu.
    if (control.options) return;
    // The release of a double click's second press resets: the gesture that press began ends
    // here without a commit, before the panel's release listener would commit it.
    on.on_mouse_up(gui::MouseButton::Left,
                   [control, panel](const gui::MouseUpEvent& e, gui::EventContext& ec) {
                       // A first release has click_count 1 and passes through to the panel, which
                       // ends the gesture normally.
                       if (e.click_count < 2 || !control.address) return;
                       (void)panel.update(ec.app(), [&](ChainPanel& p, ChainPanel::Cx& cx) {
                           // A gesture that belongs to another parameter is left alone.
                           // Propagation is not stopped here, so the panel's release listener
                           // still runs, and then finds no gesture to commit.
                           if (!p.param_drag || p.param_drag->target != *control.address) return;
                           p.param_drag.reset();
                           cx.notify();
                       });
                   });
    on.on_click([control](const gui::ClickEvent& e, gui::EventContext& ec) {
        if (e.click_count < 2) return;
        ec.stop_propagation();
        ec.dispatch_action(reset(control.device, control.param));
    });
}

// Unlike listen_param, the reset happens on the second press itself. That press begins no gesture,
// so there is none to discard at its release, and no listener for the release is needed.
void listen_sampler_control(gui::Div& control, TrackId track, DeviceId device, plugins::ParamId param,
                            double value, gui::WeakEntity<ChainPanel> panel) {
    gui::Listeners& on = gui::listeners(control);
    on.on_mouse_down(gui::MouseButton::Left, [track, device, param, value, panel](
                                                 const gui::MouseDownEvent& e, gui::EventContext& ec) {
        ec.stop_propagation();
        if (e.click_count >= 2) {
            ec.dispatch_action(reset(device, param));
            return;
        }
        // These controls always have a track, so the address is built here rather than passed in,
        // and the gesture is begun without a value menu on release.
        begin(panel, automation::ParamRef::device_param(track, device, param), value, e.position.y, false,
              ec.app());
    });
    on.on_mouse_down(gui::MouseButton::Right,
                     [track, device, param, panel](const gui::MouseDownEvent& e, gui::EventContext& ec) {
                         ec.stop_propagation();
                         open_param_menu(panel, track, device, param, e.position, ec.app());
                     });
}

void listen_power(gui::Div& power, TrackId track, DeviceId device) {
    gui::listeners(power).on_mouse_down(gui::MouseButton::Left,
                                        [track, device](const gui::MouseDownEvent&, gui::EventContext& ec) {
                                            ec.stop_propagation();
                                            actions::ToggleDeviceBypass flip;
                                            flip.track = track;
                                            flip.device = device;
                                            ec.dispatch_action(gui::boxed(flip));
                                        });
}

void listen_card(gui::Div& card, TrackId track, DeviceId device, gui::WeakEntity<ChainPanel> panel) {
    gui::listeners(card).on_mouse_down(
        gui::MouseButton::Right, [track, device, panel](const gui::MouseDownEvent& e, gui::EventContext& ec) {
            // Parameter controls stop their own right press, so the device menu answers for the
            // rest of the card.
            ec.stop_propagation();
            (void)panel.update(ec.app(), [&](ChainPanel& p, ChainPanel::Cx& cx) {
                p.open_menu(context_menu::device_menu_items(p.session.read(cx.app()), track, device),
                            e.position.x, e.position.y, cx.app());
            });
        });
}

void listen_import(gui::Div& key, DeviceId device) {
    gui::listeners(key).on_click([device](const gui::ClickEvent&, gui::EventContext& ec) {
        ec.stop_propagation();
        actions::ImportSamplerSource import;
        import.device = device;
        ec.dispatch_action(gui::boxed(import));
    });
}

}  // namespace velmora::ui
