// A session entity on a headless app with a subscriber that records every event
// and notification in delivery order, and builders of tracks and clips.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "gui/core/app.hpp"
#include "model/session/session.hpp"

namespace velmora::testing {

inline std::string describe(const WaveformImpact& w) {
    switch (w.kind) {
        case WaveformImpact::Nothing: return "Nothing";
        case WaveformImpact::OneClip: return fmt::format("OneClip({},{})", w.track, w.clip);
        case WaveformImpact::OneTrack: return fmt::format("OneTrack({})", w.track);
        case WaveformImpact::Everything: return "Everything";
    }
    return {};
}

inline std::string describe(const SessionEvent& e) {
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
                return fmt::format("PlanEventImport({},{},{})", v.first, v.second, v.third);
            }
        },
        e.value);
}

// Applies an inverse as undo does, with the session restoring.
inline std::optional<Applied> reduce_inverse(Session& s, const SessionOp& inverse) {
    s.restoring = true;
    auto applied = s.reduce_op(inverse);
    s.restoring = false;
    return applied;
}

// The session as every subscriber sees it: each event and notification, with the
// stacks, ledger and counters read at the moment of delivery.
class SessionHarness {
public:
    explicit SessionHarness(Session initial = Session::blank(1, "Song"))
        : session_(app_.insert(std::move(initial))) {
        events_ =
            app_.subscribe<SessionEvent>(session_, [this](const auto&, const SessionEvent& e, gui::App&) {
                log.push_back(describe(e));
                states.push_back(state());
            });
        notes_ = app_.observe(session_, [this](const auto&, gui::App&) {
            log.emplace_back("notify");
            states.push_back(state());
        });
    }

    const Session& read() const { return session_.read(app_); }

    template <class F>
    decltype(auto) edit(F&& f) {
        return session_.update(
            app_, [&](Session& s, gui::Context<Session>& cx) -> decltype(auto) { return f(s, cx); });
    }

    std::expected<std::string, EditRefusal> apply(SessionOp op, std::uint64_t at = 0) {
        return edit(
            [&](Session& s, gui::Context<Session>& cx) { return s.try_apply(std::move(op), at, cx); });
    }
    bool group(std::vector<SessionOp> ops, std::string description, std::uint64_t at = 0) {
        return edit([&](Session& s, gui::Context<Session>& cx) {
            return s.apply_group(std::move(ops), std::move(description), at, cx);
        });
    }
    void undo(std::uint64_t at = 0) {
        edit([&](Session& s, gui::Context<Session>& cx) { s.undo(at, cx); });
    }
    void redo(std::uint64_t at = 0) {
        edit([&](Session& s, gui::Context<Session>& cx) { s.redo(at, cx); });
    }

    // "undo=1 redo=0 ledger=1 generation=1 landed=0".
    std::string state() const {
        const Session& s = read();
        return fmt::format("undo={} redo={} ledger={} generation={} landed={}", s.undo_stack.size(),
                           s.redo_stack.size(), s.ledger.size(), s.playback_generation, s.landed_revision);
    }

    // The log since the last call.
    std::vector<std::string> take_log() {
        states.clear();
        return std::exchange(log, {});
    }

    std::vector<std::string> log;
    std::vector<std::string> states;

private:
    gui::App app_;
    gui::Entity<Session> session_;
    gui::Subscription events_;
    gui::Subscription notes_;
};

inline op::AddTrack add_track(TrackId id, std::string name, devices::Domain domain = devices::Domain::Audio,
                              TrackRole role = TrackRole::Lane, std::size_t index = 1000) {
    op::AddTrack o;
    o.track = id;
    o.name = std::move(name);
    o.input_domain = domain;
    o.role = role;
    o.index = index;
    o.color_ix = id;
    return o;
}

// A clip playing the first audio stream of asset 1.
inline Clip media_clip(ClipId id, std::uint64_t start, std::uint64_t duration) {
    Clip c;
    c.id = id;
    c.name = fmt::format("clip {}", id);
    c.timeline = {Samples{start}, Samples{duration}};
    c.content =
        MediaClip{1, *StreamSelection::audio(0, ChannelSelection::all()), {0, duration, std::nullopt}};
    return c;
}

// A lane record as AddTrack builds it, without a chain.
inline Track lane(TrackId id, std::string name, devices::Domain domain = devices::Domain::Audio) {
    Track t;
    t.id = id;
    t.name = std::move(name);
    t.input_domain = domain;
    t.automation = AutomationMode::Read;
    return t;
}

// The document state of two sessions is equal, the ledger aside (runtime state
// not compared). Undo and redo write ledger entries of their own, so a session
// taken back to its start differs from it in the ledger only.
inline bool same_document_but_ledger(const Session& a, const Session& b) {
    return a.id == b.id && a.name == b.name && a.sample_rate == b.sample_rate && a.bit_depth == b.bit_depth &&
           a.frame_rate == b.frame_rate && a.tempo == b.tempo && a.meter == b.meter && a.key == b.key &&
           a.tc_start == b.tc_start && a.length == b.length && a.tracks == b.tracks &&
           a.track_order == b.track_order && a.scenes == b.scenes && a.master_db == b.master_db &&
           a.next_id == b.next_id && a.name_seq == b.name_seq && a.color_seq == b.color_seq &&
           a.assets == b.assets && a.media == b.media && a.control_bindings == b.control_bindings &&
           a.multichannel == b.multichannel && a.delivery == b.delivery && a.deliveries == b.deliveries;
}

}  // namespace velmora::testing
