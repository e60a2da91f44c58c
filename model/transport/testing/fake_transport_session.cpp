/*
 * Answers the transport from public fields and logs the parameter edits it receives. Events travel
 * the other way: connect subscribes a transport to the announcer entity, and change and notify
 * publish through it. Both then run the app until it is idle, so queued work has run by the time
 * they return. A transport has to be connected before an announcement can reach it.
 */
#include "model/transport/testing/fake_transport_session.hpp"

#include "model/transport/transport.hpp"

namespace velmora::transport::testing {

// The app is held by reference and must outlive this object. The plan is given a refusal
// explicitly because a default-built expected would hold a RecordPlan instead of an error.
FakeTransportSession::FakeTransportSession(gui::App& app)
    : plan(std::unexpected(RecordRefusal{RecordRefusal::NothingArmed{}})),
      app_(app),
      announcer_(app.insert(SessionAnnouncer{})) {}

FakeTransportSession::~FakeTransportSession() = default;

ProjectSettings FakeTransportSession::settings() const { return project; }

std::expected<RecordPlan, RecordRefusal> FakeTransportSession::record_plan() const { return plan; }

std::optional<LiveMonitorPlan> FakeTransportSession::live_monitor_plan() const { return monitor_plan; }

void FakeTransportSession::set_param(const automation::ParamRef& param, Level value, std::uint64_t at) {
    edits.emplace_back(param, value, at);
}

std::optional<std::uint64_t> FakeTransportSession::ride_param(const automation::ParamRef& param, Level value,
                                                              std::uint64_t at,
                                                              std::optional<std::uint64_t> continuing) {
    edits.emplace_back(param, value, at);
    rides.push_back(Ride{param, value, continuing});
    // The id advances only when a new ride starts: the first call without `continuing` gives 1, a
    // call continuing 1 gives 1 again, and the next new ride gives 2.
    return continuing ? *continuing : next_ride++;
}

playback::PlaybackSnapshot FakeTransportSession::playback_snapshot() const {
    playback::PlaybackSnapshot s;
    s.revision = counter;
    s.sample_rate = project.sample_rate;
    s.length = project.length.value;
    return s;
}

playback::MixSnapshot FakeTransportSession::mix_snapshot() const {
    playback::MixSnapshot m;
    m.revision = counter;
    return m;
}

bool FakeTransportSession::writes_envelope(const automation::ParamRef& param, bool playing, bool held) const {
    const auto mode = modes.find(param.track);
    // This test also guards the dereference below, since an unlisted track yields the end
    // iterator.
    if (!playing || mode == modes.end()) return false;
    switch (mode->second) {
        case AutomationMode::Off:
        case AutomationMode::Read: return false;
        // Touch is the one mode in which `held` matters; Latch and Write answer true whenever
        // playback runs.
        case AutomationMode::Touch: return held;
        case AutomationMode::Latch:
        case AutomationMode::Write: return true;
    }
    return false;
}

std::vector<gui::Subscription> FakeTransportSession::connect(gui::Context<Transport>& cx) {
    std::vector<gui::Subscription> subs;
    // Events and notifications are separate channels: an emitted event leads to on_session_event,
    // a notification to refresh_monitoring. The caller has to keep the returned subscriptions.
    subs.push_back(cx.subscribe<SessionEvent>(
        announcer_, [](Transport& t, const gui::Entity<SessionAnnouncer>&, const SessionEvent& e,
                       gui::Context<Transport>& inner) { t.on_session_event(e, inner); }));
    subs.push_back(
        cx.observe(announcer_, [](Transport& t, const gui::Entity<SessionAnnouncer>&,
                                  gui::Context<Transport>& inner) { t.refresh_monitoring(inner); }));
    return subs;
}

void FakeTransportSession::change(bool parameters_only) {
    // Raised before the announcement, so a snapshot taken by a handler already carries the
    // revision that the event names.
    ++counter;
    const std::uint64_t generation = counter;
    announcer_.update(app_, [&](SessionAnnouncer&, gui::Context<SessionAnnouncer>& cx) {
        cx.emit(SessionEvent{SessionEvent::PlaybackChanged{generation, parameters_only}});
        cx.notify();
    });
    app_.run_until_idle();
}

void FakeTransportSession::notify() {
    announcer_.update(app_, [](SessionAnnouncer&, gui::Context<SessionAnnouncer>& cx) { cx.notify(); });
    app_.run_until_idle();
}

}  // namespace velmora::transport::testing
