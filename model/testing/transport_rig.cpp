/*
 * Drives a Transport with playback states published by the test and records the events and
 * notifications that come out. Reporting a state or acting on the transport ends by running the
 * app until idle, so a test can check the results as soon as the call returns. The constructor
 * calls start(), which creates the transport and both subscriptions.
 */
#include "model/testing/transport_rig.hpp"

namespace velmora::testing {

playback::PlaybackState engine_state(playback::EnginePhase phase, std::uint64_t position,
                                     std::uint64_t revision) {
    playback::PlaybackState s;
    s.phase = phase;
    s.position = position;
    s.revision = revision;
    return s;
}

TransportRig::TransportRig() { start(); }

void TransportRig::start() {
    transport = transport::Transport::create(app, session, backend, live, audio);
    events_sub = app.subscribe<transport::TransportEvent>(
        transport, [this](const gui::Entity<transport::Transport>&, const transport::TransportEvent& e,
                          gui::App&) { emitted.push_back(e); });
    notify_sub =
        app.observe(transport, [this](const gui::Entity<transport::Transport>&, gui::App&) { ++notified; });
    // Runs after both subscriptions exist, so events delivered during this run are recorded.
    app.run_until_idle();
}

const transport::Transport& TransportRig::t() const { return transport.read(app); }

void TransportRig::report(playback::PlaybackState state) {
    backend->publish(std::move(state));
    app.run_until_idle();
}

void TransportRig::report(playback::EnginePhase phase, std::uint64_t position, std::uint64_t revision) {
    report(engine_state(phase, position, revision));
}

// Uses the transport's current snapshot revision, so the reported state matches it; call report()
// directly to send a different one.
void TransportRig::playing_at(std::uint64_t position) {
    report(playback::EnginePhase::Playing, position, t().snapshot_revision());
}

std::size_t TransportRig::halts() const {
    std::size_t n = 0;
    for (const auto& e : emitted)
        if (e.as<transport::TransportEvent::Halted>()) ++n;
    return n;
}

void TransportRig::act_through(void* f,
                               void (*call)(void*, transport::Transport&, transport::Transport::Cx&)) {
    transport.update(app, [&](transport::Transport& t, transport::Transport::Cx& cx) { call(f, t, cx); });
    app.run_until_idle();
}

}  // namespace velmora::testing
