// A control-surface state on the fake driver and a session and transport on
// the test clock, with the events it emits recorded.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/control/testing/fake_control_surface.hpp"
#include "model/surfaces/control_surface_state.hpp"
#include "model/testing/session_builder.hpp"
#include "model/testing/transport_rig.hpp"

namespace velmora::control {

using automation::ParamRef;

Glue jump();
Glue pickup();
Glue toggle();

// Surface 1 is the number listed with Port A in the rig's devices. With no touch argument the
// input carries no touch state at all, which differs from reporting false.
SurfaceInput absolute_in(std::string element, std::uint16_t level, SurfaceId surface = 1,
                         std::optional<bool> touch = std::nullopt);
SurfaceInput press_in(std::string element, bool down, SurfaceId surface = 1);

ControllerBinding layer_binding(std::string element, LayerTarget target, Glue glue);

SurfaceEvent move(ParamRef p, std::uint16_t v);
SurfaceEvent release(ParamRef p);
SurfaceEvent command(SurfaceCommand c);
// Members initialise in declaration order and lean on that order: bindings, session, driver,
// state, recorders, subscriptions. The callbacks hold the rig's address, so a copied or moved rig
// would still record into the first one.
struct SurfaceRig : velmora::testing::TransportRig {
    // Bindings the session opens with, stored as a document would hold them.
    std::vector<ProjectControlBinding> stored;
    // The callback reads the stored bindings while this initialiser runs, so they must stay
    // declared above it.
    gui::Entity<Session> doc = app.insert(velmora::testing::SessionBuilder()
                                              .lane(1, "Bass")
                                              .lane(2, "Keys")
                                              .with([this](Session& s) { s.control_bindings = stored; })
                                              .build());
    std::shared_ptr<testing::FakeControlSurface> driver = [] {
        auto d = std::make_shared<testing::FakeControlSurface>();
        // The ports are listed before the state is created on this driver, so they are there from
        // its first look.
        d->set_devices({{"Port A", 1}, {"Port B", 2}});
        return d;
    }();
    gui::Entity<ControlSurfaceState> state = ControlSurfaceState::create(doc, transport, driver, app);
    // The recorders stand above the subscriptions that write to them, so they exist before the
    // first callback and are destroyed after the last.
    std::vector<SurfaceEvent> events;
    std::vector<RawSurfaceInput> raws;
    int notes = 0;
    gui::Subscription events_sub = app.subscribe<SurfaceEvent>(
        state, [this](const auto&, const SurfaceEvent& e, gui::App&) { events.push_back(e); });
    gui::Subscription raws_sub = app.subscribe<RawSurfaceInput>(
        state, [this](const auto&, const RawSurfaceInput& e, gui::App&) { raws.push_back(e); });
    // Counts notifications from the state and keeps nothing of what changed.
    gui::Subscription notes_sub = app.observe(state, [this](const auto&, gui::App&) { ++notes; });

    SurfaceRig();
    explicit SurfaceRig(std::vector<ProjectControlBinding> bindings);

    // Runs `f(state, context)` as one update, compiled once in surface_rig.cpp, then lets
    // the app settle.
    template <class F>
    void act(F&& f) {
        using G = std::remove_reference_t<F>;
        // The callable travels as a plain pointer. The const is cast away to fit void*, and G
        // keeps it, so the lambda below restores the exact type. The pointer refers to the
        // caller's object and must not be kept after the update.
        act_through(const_cast<void*>(static_cast<const void*>(std::addressof(f))),
                    [](void* g, ControlSurfaceState& st, gui::Context<ControlSurfaceState>& cx) {
                        (*static_cast<G*>(g))(st, cx);
                    });
    }
    void act_through(void* f, void (*call)(void*, ControlSurfaceState&, gui::Context<ControlSurfaceState>&));
    void input(const SurfaceInput& i);
    void wait(gui::Duration d);
    void bind(ProjectControlBinding b);
    const ControlSurfaceState& s() const;
    std::optional<Level> value(ParamRef p) const;
};

}  // namespace velmora::control
