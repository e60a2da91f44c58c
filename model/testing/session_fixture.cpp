/*
 * Runs edits on a session held by an app and turns what its subscribers receive into text that a
 * test can compare. Each edit goes through edit() into one session update; the two callbacks set
 * up in the constructor then append a line to `log` and a matching snapshot to `states`. The
 * describe() overloads give the event lines and state() gives the snapshots. The remaining
 * functions build tracks, clips and operations, or compare two sessions, and do not need the
 * harness.
 */
#include "model/testing/session_fixture.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace velmora::testing {

std::string describe(const WaveformImpact& w) {
    switch (w.kind) {
        case WaveformImpact::Nothing: return "Nothing";
        case WaveformImpact::OneClip: return fmt::format("OneClip({},{})", w.track, w.clip);
        case WaveformImpact::OneTrack: return fmt::format("OneTrack({})", w.track);
        case WaveformImpact::Everything: return "Everything";
    }
    return {};
}

// The impact inside a Landed event goes through the other overload, so a change to clip 7 of track
// 2 at revision 3 reads "Landed(OneClip(2,7),3)".
std::string describe(const SessionEvent& e) {
    return std::visit(
        []<class T>(const T& v) -> std::string {
            using E = SessionEvent;
            if constexpr (std::is_same_v<T, E::Landed>) {
                return fmt::format("Landed({},{})", describe(v.impact), v.revision);
            } else if constexpr (std::is_same_v<T, E::TrackAdded>) {
                return fmt::format("TrackAdded({})", v.track);
            } else if constexpr (std::is_same_v<T, E::TrackRemoved>) {
                return fmt::format("TrackRemoved({})", v.track);
            } else if constexpr (std::is_same_v<T, E::ClipRemoved>) {
                return fmt::format("ClipRemoved({},{})", v.track, v.clip);
            } else if constexpr (std::is_same_v<T, E::HistoryStep>) {
                return fmt::format("HistoryStep({},{})", v.id, v.redo ? "redo" : "undo");
            } else if constexpr (std::is_same_v<T, E::BindingsChanged>) {
                return "BindingsChanged";
            } else if constexpr (std::is_same_v<T, E::LedgerChanged>) {
                return "LedgerChanged";
            } else if constexpr (std::is_same_v<T, E::PlaybackChanged>) {
                return fmt::format("PlaybackChanged({},{})", v.generation,
                                   v.parameters_only ? "parameters" : "full");
            } else if constexpr (std::is_same_v<T, E::AskAboutChannels>) {
                return fmt::format("AskAboutChannels({})", v.arrival);
            } else {
                // Takes whichever alternative is not named above. A new event type without
                // `first`, `second` and `third` fails to compile here until it gets a branch of
                // its own.
                return fmt::format("PlanEventImport({},{},{})", v.first, v.second, v.third);
            }
        },
        e.value);
}

// Holds the result so that the flag is cleared after a refusal too. It is set to false, not to its
// earlier value, so call this on a session that is not already restoring.
std::optional<Applied> reduce_inverse(Session& s, const SessionOp& inverse) {
    s.restoring = true;
    auto applied = s.reduce_op(inverse);
    s.restoring = false;
    return applied;
}

// `f` points at the caller's callable with its type erased, and `call` knows the type to cast it
// back to. The pointer is used only inside this update, whose result is the callable's own, so the
// callable may be a temporary of the calling expression.
SessionHarness::EditResult SessionHarness::edit_through(void* f, EditResult (*call)(void*, Session&,
                                                                                    gui::Context<Session>&)) {
    return session_.update(app_, [&](Session& s, gui::Context<Session>& cx) { return call(f, s, cx); });
}

void SessionHarness::edit_through(void* f, void (*call)(void*, Session&, gui::Context<Session>&)) {
    session_.update(app_, [&](Session& s, gui::Context<Session>& cx) { call(f, s, cx); });
}

// app_ is declared before session_, so it already exists when the session is inserted into it.
// Both callbacks capture `this`, so the harness must stay at one address while they are
// subscribed. Each pushes to `log` and `states` together, which keeps equal indexes paired.
SessionHarness::SessionHarness(Session initial) : session_(app_.insert(std::move(initial))) {
    events_ = app_.subscribe<SessionEvent>(session_, [this](const auto&, const SessionEvent& e, gui::App&) {
        log.push_back(describe(e));
        states.push_back(state());
    });
    notes_ = app_.observe(session_, [this](const auto&, gui::App&) {
        log.emplace_back("notify");
        states.push_back(state());
    });
}

const Session& SessionHarness::read() const { return session_.read(app_); }

std::expected<std::string, EditRefusal> SessionHarness::apply(SessionOp op, std::uint64_t at) {
    return edit([&](Session& s, gui::Context<Session>& cx) { return s.try_apply(std::move(op), at, cx); });
}

bool SessionHarness::group(std::vector<SessionOp> ops, std::string description, std::uint64_t at) {
    return edit([&](Session& s, gui::Context<Session>& cx) {
        return s.apply_group(std::move(ops), std::move(description), at, cx);
    });
}

void SessionHarness::undo(std::uint64_t at) {
    edit([&](Session& s, gui::Context<Session>& cx) { s.undo(at, cx); });
}

void SessionHarness::redo(std::uint64_t at) {
    edit([&](Session& s, gui::Context<Session>& cx) { s.redo(at, cx); });
}

std::string SessionHarness::state() const {
    const Session& s = read();
    return fmt::format("undo={} redo={} ledger={} generation={} landed={}", s.undo_stack.size(),
                       s.redo_stack.size(), s.ledger.size(), s.playback_generation, s.landed_revision);
}

// Empties `states` as well, so that the indexes of the two lists still match afterwards. Read
// `states` before calling this if the snapshots are needed.
std::vector<std::string> SessionHarness::take_log() {
    states.clear();
    return std::exchange(log, {});
}

op::AddTrack add_track(TrackId id, std::string name, devices::Domain domain, TrackRole role,
                       std::size_t index) {
    op::AddTrack o;
    o.track = id;
    o.name = std::move(name);
    o.input_domain = domain;
    o.role = role;
    o.index = index;
    o.color_ix = id;
    return o;
}

Clip media_clip(ClipId id, std::uint64_t start, std::uint64_t duration) {
    Clip c;
    c.id = id;
    c.name = fmt::format("clip {}", id);
    c.timeline = {Samples{start}, Samples{duration}};
    c.content =
        MediaClip{1, *StreamSelection::audio(0, ChannelSelection::all()), {0, duration, std::nullopt}};
    return c;
}

Track lane(TrackId id, std::string name, devices::Domain domain) {
    Track t;
    t.id = id;
    t.name = std::move(name);
    t.input_domain = domain;
    t.automation = AutomationMode::Read;
    return t;
}

// The list of fields is written by hand: a document field added to Session but not here could
// differ unnoticed. next_id and the naming and colour counters count as document state, so an
// operation that uses up an id differs from its start until the counter is put back.
bool same_document_but_ledger(const Session& a, const Session& b) {
    return a.id == b.id && a.name == b.name && a.sample_rate == b.sample_rate && a.bit_depth == b.bit_depth &&
           a.frame_rate == b.frame_rate && a.tempo == b.tempo && a.meter == b.meter && a.key == b.key &&
           a.tc_start == b.tc_start && a.length == b.length && a.tracks == b.tracks &&
           a.track_order == b.track_order && a.scenes == b.scenes && a.master_db == b.master_db &&
           a.next_id == b.next_id && a.name_seq == b.name_seq && a.color_seq == b.color_seq &&
           a.assets == b.assets && a.media == b.media && a.control_bindings == b.control_bindings &&
           a.multichannel == b.multichannel && a.delivery == b.delivery && a.deliveries == b.deliveries;
}

}  // namespace velmora::testing
