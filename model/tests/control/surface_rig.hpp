// A control-surface state on the fake driver and a session and transport on
// the test clock, with the events it emits recorded.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/control/testing/fake_control_surface.hpp"
#include "model/surfaces/control_surface_state.hpp"
#include "model/testing/session_builder.hpp"
#include "model/tests/transport_rig.hpp"

namespace velmora::control {

using automation::ParamRef;

inline Glue jump() { return Glue{GlueMode::absolute(Takeover::Jump), false}; }
inline Glue pickup() { return Glue{GlueMode::absolute(Takeover::Pickup), false}; }
inline Glue toggle() { return Glue{GlueMode::toggle(), false}; }

inline SurfaceInput absolute_in(std::string element, std::uint16_t level, SurfaceId surface = 1,
                                std::optional<bool> touch = std::nullopt) {
    return SurfaceInput{SurfaceValue::absolute(Level{level}), std::move(element), surface, touch};
}
inline SurfaceInput press_in(std::string element, bool down, SurfaceId surface = 1) {
    return SurfaceInput{SurfaceValue::press(down), std::move(element), surface, std::nullopt};
}

inline ControllerBinding layer_binding(std::string element, LayerTarget target, Glue glue) {
    return ControllerBinding{std::move(element), target, glue};
}

inline SurfaceEvent move(ParamRef p, std::uint16_t v) {
    return SurfaceEvent{SurfaceEvent::Move{p, Level{v}, true}};
}
inline SurfaceEvent release(ParamRef p) { return SurfaceEvent{SurfaceEvent::Release{p}}; }
inline SurfaceEvent command(SurfaceCommand c) { return SurfaceEvent{SurfaceEvent::Command{c}}; }
struct SurfaceRig : velmora::testing::TransportRig {
    // Bindings the session opens with, stored as a document would hold them.
    std::vector<ProjectControlBinding> stored;
    gui::Entity<Session> doc = app.insert(velmora::testing::SessionBuilder()
                                              .lane(1, "Bass")
                                              .lane(2, "Keys")
                                              .with([this](Session& s) { s.control_bindings = stored; })
                                              .build());
    std::shared_ptr<testing::FakeControlSurface> driver = [] {
        auto d = std::make_shared<testing::FakeControlSurface>();
        d->set_devices({{"Port A", 1}, {"Port B", 2}});
        return d;
    }();
    gui::Entity<ControlSurfaceState> state = ControlSurfaceState::create(doc, transport, driver, app);
    std::vector<SurfaceEvent> events;
    std::vector<RawSurfaceInput> raws;
    int notes = 0;
    gui::Subscription events_sub = app.subscribe<SurfaceEvent>(
        state, [this](const auto&, const SurfaceEvent& e, gui::App&) { events.push_back(e); });
    gui::Subscription raws_sub = app.subscribe<RawSurfaceInput>(
        state, [this](const auto&, const RawSurfaceInput& e, gui::App&) { raws.push_back(e); });
    gui::Subscription notes_sub = app.observe(state, [this](const auto&, gui::App&) { ++notes; });

    SurfaceRig() { app.run_until_idle(); }
    explicit SurfaceRig(std::vector<ProjectControlBinding> bindings) : stored(std::move(bindings)) {
        app.run_until_idle();
    }

    template <class F>
    void act(F&& f) {
        state.update(app, std::forward<F>(f));
        app.run_until_idle();
    }
    void input(const SurfaceInput& i) {
        driver->push(i);
        app.run_until_idle();
    }
    void wait(gui::Duration d) {
        clock->advance(d);
        app.run_until_idle();
    }
    void bind(ProjectControlBinding b) {
        doc.update(app, [&](Session& s, gui::Context<Session>& cx) { s.bind_control(b, 0, cx); });
        app.run_until_idle();
    }
    const ControlSurfaceState& s() const { return state.read(app); }
    std::optional<Level> value(ParamRef p) const { return doc.read(app).param_value(p, Samples{0}); }
};

}  // namespace velmora::control
