// Rows of the route table: MIDI learn, the project's control bindings, the generic
// control-surface profile per MIDI input and the mappings panel.
#include <string>
#include <vector>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/control_map.hpp"
#include "app/ui/workspace/commands/route_kit.hpp"
#include "model/surfaces/control_learn.hpp"
#include "model/surfaces/control_surface_state.hpp"

namespace velmora::ui::commands {

namespace {

using control::ControlLearn;
using control::ControlSurfaceState;

// f(ControlLearn&, const A&, ControlLearn::Cx&): one step of the learn state.
template <class A, class F>
void learn_route(const Routes& r, F) {
    route<A>(r, [](Workspace& w, const A& a, gui::Window&, Cx& cx) {
        w.learn.update(cx.app(), [&](ControlLearn& l, ControlLearn::Cx& lcx) { F{}(l, a, lcx); });
    });
}

// The proposal is bound at the playhead, read just before.
void confirm_learn(Workspace& w, const actions::ConfirmLearn&, gui::Window&, Cx& cx) {
    gui::App& app = cx.app();
    const std::uint64_t at = w.transport.read(app).position();
    w.learn.update(app, [&](ControlLearn& l, ControlLearn::Cx& lcx) { l.confirm(at, lcx); });
}

// The port joins or leaves the generic profile's list; the list in force afterwards (the old
// one when it could not be saved) is what the control surfaces serve.
void toggle_control_surface(Workspace& w, const actions::ToggleControlSurface& a, gui::Window&, Cx& cx) {
    gui::App& app = cx.app();
    std::vector<std::string> ports = control_map::toggle_generic_midi_port(app, a.port);
    w.control_state.update(app, [&](ControlSurfaceState& c, gui::Context<ControlSurfaceState>& ccx) {
        c.set_enabled_devices(std::move(ports), ccx);
    });
}

}  // namespace

void install_surface_routes(const Routes& r) {
    learn_route<actions::ToggleControlLearn>(
        r, [](ControlLearn& l, const auto&, ControlLearn::Cx& lcx) { l.toggle(lcx); });
    learn_route<actions::RelearnControl>(
        r, [](ControlLearn& l, const auto& a, ControlLearn::Cx& lcx) { l.pick(a.target, lcx); });
    route<actions::ConfirmLearn>(r, confirm_learn);
    learn_route<actions::CycleLearnEncoding>(
        r, [](ControlLearn& l, const auto&, ControlLearn::Cx& lcx) { l.cycle_encoding(lcx); });
    session_route<actions::ApplyControlBinding>(
        r, [](Session& s, const auto& a, std::uint64_t at, gui::Context<Session>& scx) {
            s.apply_control_binding(a.element, a.binding, at, scx);
        });
    route<actions::ToggleControlSurface>(r, toggle_control_surface);
    route<actions::ToggleMappings>(r, [](Workspace& w, const auto&, gui::Window&, Cx& cx) {
        w.mappings_open = !w.mappings_open;
        cx.notify();
    });
}

}  // namespace velmora::ui::commands
