/*
 * Answers the transport's questions from a session it does not own. Each call upgrades the weak
 * handle afresh: reads go through session() to the model's own methods and fall back to a neutral
 * value when it is gone, while edits go through the handle's update, which supplies the context
 * the model needs to notify. In the other direction, connect passes the session's events and
 * notifications to the transport.
 */
#include "app/startup/session_transport.hpp"

#include "model/session/session.hpp"
#include "model/transport/transport.hpp"

namespace velmora::startup {

SessionTransport::SessionTransport(gui::App& app, const gui::Entity<Session>& session)
    : app_(app), session_(session.downgrade()) {}

// The pointer is meant for use within the current call; the methods here ask again each time and
// store nothing.
const Session* SessionTransport::session() const {
    auto strong = session_.upgrade();
    // The cell outlives this call: the window's objects hold it.
    return strong ? &strong->read(app_) : nullptr;
}

std::uint64_t SessionTransport::playback_counter() const {
    const Session* s = session();
    return s ? s->playback_generation : 0;
}

playback::PlaybackSnapshot SessionTransport::playback_snapshot() const {
    const Session* s = session();
    return s ? s->playback_snapshot() : playback::PlaybackSnapshot{};
}

// Builds the full snapshot and copies the mix part out of it, so both kinds carry the same session
// id and revision for the same state. Without a session the result comes from an empty snapshot.
playback::MixSnapshot SessionTransport::mix_snapshot() const {
    const playback::PlaybackSnapshot full = playback_snapshot();
    playback::MixSnapshot mix;
    mix.session = full.session;
    mix.revision = full.revision;
    mix.master_volume = full.master_volume;
    mix.tracks.reserve(full.tracks.size());
    // The braces fill the mix track by position, so this order must follow the order it declares.
    for (const playback::PlaybackTrack& t : full.tracks)
        mix.tracks.push_back({t.id, t.automation, t.fold, t.volume_db, t.pan, t.muted, t.solo});
    return mix;
}

ProjectSettings SessionTransport::settings() const {
    const Session* s = session();
    return s ? s->settings() : ProjectSettings{};
}

// A missing session is refused as nothing armed, so the caller needs no extra case for a closed
// project.
std::expected<RecordPlan, RecordRefusal> SessionTransport::record_plan() const {
    const Session* s = session();
    if (!s) return std::unexpected(RecordRefusal{RecordRefusal::NothingArmed{}});
    return s->record_plan();
}

std::optional<TrackId> SessionTransport::live_target() const {
    const Session* s = session();
    return s ? s->live_target() : std::nullopt;
}

std::optional<LiveMonitorPlan> SessionTransport::live_monitor_plan() const {
    const Session* s = session();
    return s ? s->live_monitor_plan() : std::nullopt;
}

bool SessionTransport::writes_envelope(const automation::ParamRef& param, bool playing, bool held) const {
    const Session* s = session();
    return s && s->writes_envelope(param, playing, held);
}

void SessionTransport::set_param(const automation::ParamRef& param, Level value, std::uint64_t at) {
    (void)session_.update(app_,
                          [&](Session& s, gui::Context<Session>& cx) { s.set_param(param, value, at, cx); });
}

std::optional<std::uint64_t> SessionTransport::ride_param(const automation::ParamRef& param, Level value,
                                                          std::uint64_t at,
                                                          std::optional<std::uint64_t> continuing) {
    // Stays empty when the session is gone, because the lambda then never runs.
    std::optional<std::uint64_t> held;
    (void)session_.update(app_, [&](Session& s, gui::Context<Session>& cx) {
        // The session takes continuing before at, the reverse of this method's own order.
        held = s.ride_param(param, value, continuing, at, cx);
    });
    return held;
}

// Nothing is kept here: the caller owns the subscriptions, and gets an empty list when the session
// is gone.
std::vector<gui::Subscription> SessionTransport::connect(gui::Context<transport::Transport>& cx) {
    std::vector<gui::Subscription> subs;
    auto strong = session_.upgrade();
    if (!strong) return subs;
    subs.push_back(cx.subscribe<SessionEvent>(
        *strong, [](transport::Transport& t, const gui::Entity<Session>&, const SessionEvent& e,
                    gui::Context<transport::Transport>& inner) { t.on_session_event(e, inner); }));
    subs.push_back(
        cx.observe(*strong, [](transport::Transport& t, const gui::Entity<Session>&,
                               gui::Context<transport::Transport>& inner) { t.refresh_monitoring(inner); }));
    return subs;
}

}  // namespace velmora::startup
