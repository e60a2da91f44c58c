// The one-gesture commands of track headers and the mixer: arm, mute and solo
// toggles for one track or a selection, the monitor-mode cycle, level nudges and
// the two project-wide setters.
#include <fmt/format.h>

#include "gui/core/app.hpp"
#include "model/session/session.hpp"

namespace velmora {

namespace {

// One switch of a track (armed, muted or solo) and the operation that sets it.
struct Switch {
    // A pointer to member lets the shared toggle code read whichever of the three flags it is
    // given, through `t->*sw.field`.
    bool Track::*field;
    // The two verbs open the description of a group edit, picked by the value being set; toggling
    // a single track doesn't use them.
    std::string_view set_verb;
    std::string_view clear_verb;
    // Kept as a plain function pointer, which a lambda without captures converts to, so the
    // switches below can be constexpr.
    SessionOp (*make)(TrackId, bool);
};

constexpr Switch kArm{&Track::armed, "Armed", "Disarmed", [](TrackId t, bool v) {
                          return SessionOp(op::SetArmed{t, v});
                      }};
constexpr Switch kMute{&Track::muted, "Muted", "Unmuted", [](TrackId t, bool v) {
                           return SessionOp(op::SetMuted{t, v});
                       }};
constexpr Switch kSolo{&Track::solo, "Soloed", "Unsoloed", [](TrackId t, bool v) {
                           return SessionOp(op::SetSolo{t, v});
                       }};

// True as soon as one listed track that exists has the switch off. A mixed selection (on, off, on)
// therefore turns on, and only one that is on throughout turns off. Unknown ids are passed over,
// so an empty list gives false.
bool would_set(const Session& s, const Switch& sw, const std::vector<TrackId>& list) {
    for (const TrackId tid : list)
        if (const Track* t = s.track(tid); t && !(t->*sw.field)) return true;
    return false;
}

// Flips the switch from the value stored now and does nothing for an unknown track. The
// parentheses around `t->*sw.field` matter, because `!` binds tighter than `->*`.
void toggle_one(Session& s, const Switch& sw, TrackId tid, std::uint64_t at, gui::Context<Session>& cx) {
    const Track* t = s.track(tid);
    if (!t) return;
    s.apply_ignoring_refusal(sw.make(tid, !(t->*sw.field)), at, cx);
}

// Brings the whole selection to one common value instead of flipping each track, so a mixed
// selection ends up uniform.
void toggle_many(Session& s, const Switch& sw, const std::vector<TrackId>& list, std::uint64_t at,
                 gui::Context<Session>& cx) {
    if (list.empty()) return;
    // One track goes through the plain operation, with no group and no counted description; the
    // resulting value is the same as the group rule would choose.
    if (list.size() == 1) {
        toggle_one(s, sw, list.front(), at, cx);
        return;
    }
    // Decided once, before any operation is built, so that each track is compared with the same
    // target.
    const bool target = would_set(s, sw, list);
    std::vector<SessionOp> ops;
    // Tracks already at the target get no operation and aren't counted: arming tracks that are on,
    // off, off makes two operations and the text "Armed 2 tracks".
    for (const TrackId tid : list)
        if (const Track* t = s.track(tid); t && t->*sw.field != target) ops.push_back(sw.make(t->id, target));
    // Empty only when none of the ids was found: a true target means some track is off, and a
    // false one means that those found are all on.
    if (ops.empty()) return;
    // Built in its own statement because it reads `ops.size()`, which must happen before `ops` is
    // moved into the call below.
    std::string description =
        fmt::format("{} {}", target ? sw.set_verb : sw.clear_verb, session::noun_count(ops.size(), "track"));
    s.apply_group_tracked(std::move(ops), std::move(description), at, cx);
}

// Steps Auto, In, Off and back to Auto, so three steps return to the starting mode.
MonitorMode next_mode(MonitorMode mode) {
    switch (mode) {
        case MonitorMode::Auto: return MonitorMode::In;
        case MonitorMode::In: return MonitorMode::Off;
        case MonitorMode::Off: return MonitorMode::Auto;
    }
    // Reached only by a value that is none of the enumerators.
    return MonitorMode::Auto;
}

}  // namespace

void Session::toggle_arm(TrackId tid, std::uint64_t at, gui::Context<Session>& cx) {
    toggle_one(*this, kArm, tid, at, cx);
}
void Session::toggle_mute(TrackId tid, std::uint64_t at, gui::Context<Session>& cx) {
    toggle_one(*this, kMute, tid, at, cx);
}
void Session::toggle_solo(TrackId tid, std::uint64_t at, gui::Context<Session>& cx) {
    toggle_one(*this, kSolo, tid, at, cx);
}

void Session::toggle_arm_tracks(const std::vector<TrackId>& list, std::uint64_t at,
                                gui::Context<Session>& cx) {
    toggle_many(*this, kArm, list, at, cx);
}
void Session::toggle_mute_tracks(const std::vector<TrackId>& list, std::uint64_t at,
                                 gui::Context<Session>& cx) {
    toggle_many(*this, kMute, list, at, cx);
}
void Session::toggle_solo_tracks(const std::vector<TrackId>& list, std::uint64_t at,
                                 gui::Context<Session>& cx) {
    toggle_many(*this, kSolo, list, at, cx);
}

// Shares its rule with toggle_many, so the answer for a list of several tracks is the value that
// toggle_arm_tracks would set on it.
bool Session::tracks_would_arm(const std::vector<TrackId>& list) const {
    return would_set(*this, kArm, list);
}
bool Session::tracks_would_mute(const std::vector<TrackId>& list) const {
    return would_set(*this, kMute, list);
}
bool Session::tracks_would_solo(const std::vector<TrackId>& list) const {
    return would_set(*this, kSolo, list);
}

void Session::cycle_monitor_mode(TrackId tid, std::uint64_t at, gui::Context<Session>& cx) {
    const Track* t = track(tid);
    if (!t) return;
    apply_ignoring_refusal(op::SetMonitorMode{tid, next_mode(t->monitor_mode)}, at, cx);
}

// The step is relative to the stored level: -6 dB with a step of 1.5 requests -4.5 dB. The sum is
// handed to the operation as it is.
void Session::nudge_volume(TrackId tid, std::uint64_t at, gui::Context<Session>& cx, float step) {
    const Track* t = track(tid);
    if (!t) return;
    apply_ignoring_refusal(op::SetVolume{tid, t->volume_db + step}, at, cx);
}

void Session::nudge_master(std::uint64_t at, gui::Context<Session>& cx, float step) {
    apply_ignoring_refusal(op::SetMasterVolume{master_db + step}, at, cx);
}

void Session::set_master_volume(std::uint64_t at, gui::Context<Session>& cx, float level) {
    apply_ignoring_refusal(op::SetMasterVolume{level}, at, cx);
}

std::optional<std::uint64_t> Session::ride_master_volume(float level, std::optional<std::uint64_t> continuing,
                                                         std::uint64_t at, gui::Context<Session>& cx) {
    // Read before the level is set, so that fold_ride receives the newest record as it stood ahead
    // of this step.
    const std::optional<std::uint64_t> before = newest_record();
    set_master_volume(at, cx, level);
    return fold_ride(before, continuing);
}

// Returns the outcome of try_apply, so here the caller gets the refusal, unlike with the toggles
// and nudges above.
std::expected<std::string, EditRefusal> Session::set_settings(ProjectSettings next, std::uint64_t at,
                                                              gui::Context<Session>& cx) {
    return try_apply(op::SetProjectSettings{std::move(next)}, at, cx);
}

std::expected<std::string, EditRefusal> Session::set_scene_key(std::size_t scene,
                                                               std::optional<Key> scene_key, std::uint64_t at,
                                                               gui::Context<Session>& cx) {
    return try_apply(op::SetSceneKey{scene, scene_key}, at, cx);
}

}  // namespace velmora
