/*
 * Builds the inputs, bindings and events that control-surface tests use, and carries out the rig's
 * actions. An action changes something through the app, the fake driver or the test clock, then
 * runs the app until idle, so its queued effects have landed before the test looks. The two
 * readers at the end return current values and run nothing.
 */
#include "model/tests/control/surface_rig.hpp"

namespace velmora::control {

Glue jump() { return Glue{GlueMode::absolute(Takeover::Jump), false}; }
Glue pickup() { return Glue{GlueMode::absolute(Takeover::Pickup), false}; }
Glue toggle() { return Glue{GlueMode::toggle(), false}; }

SurfaceInput absolute_in(std::string element, std::uint16_t level, SurfaceId surface,
                         std::optional<bool> touch) {
    return SurfaceInput{SurfaceValue::absolute(Level{level}), std::move(element), surface, touch};
}

SurfaceInput press_in(std::string element, bool down, SurfaceId surface) {
    return SurfaceInput{SurfaceValue::press(down), std::move(element), surface, std::nullopt};
}

ControllerBinding layer_binding(std::string element, LayerTarget target, Glue glue) {
    return ControllerBinding{std::move(element), target, glue};
}

SurfaceEvent move(ParamRef p, std::uint16_t v) { return SurfaceEvent{SurfaceEvent::Move{p, Level{v}, true}}; }
SurfaceEvent release(ParamRef p) { return SurfaceEvent{SurfaceEvent::Release{p}}; }
SurfaceEvent command(SurfaceCommand c) { return SurfaceEvent{SurfaceEvent::Command{c}}; }

// The member initialisers have already created the entities and subscribed to them, so this
// settles what that work queued.
SurfaceRig::SurfaceRig() { app.run_until_idle(); }

// The bindings have to arrive in the initialiser list: the session's own initialiser reads them,
// before this body starts.
SurfaceRig::SurfaceRig(std::vector<ProjectControlBinding> bindings) : stored(std::move(bindings)) {
    app.run_until_idle();
}

void SurfaceRig::act_through(void* f,
                             void (*call)(void*, ControlSurfaceState&, gui::Context<ControlSurfaceState>&)) {
    state.update(app,
                 [&](ControlSurfaceState& st, gui::Context<ControlSurfaceState>& cx) { call(f, st, cx); });
    app.run_until_idle();
}

void SurfaceRig::input(const SurfaceInput& i) {
    driver->push(i);
    app.run_until_idle();
}

void SurfaceRig::wait(gui::Duration d) {
    clock->advance(d);
    app.run_until_idle();
}

void SurfaceRig::bind(ProjectControlBinding b) {
    doc.update(app, [&](Session& s, gui::Context<Session>& cx) { s.bind_control(b, 0, cx); });
    app.run_until_idle();
}

const ControlSurfaceState& SurfaceRig::s() const { return state.read(app); }

// Read at sample 0, whatever the transport's position.
std::optional<Level> SurfaceRig::value(ParamRef p) const { return doc.read(app).param_value(p, Samples{0}); }

}  // namespace velmora::control
