// A session entity on a headless app with a subscriber that records every event
// and notification in delivery order, and builders of tracks and clips.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "gui/core/app.hpp"
#include "model/session/session.hpp"

namespace velmora::testing {

std::string describe(const WaveformImpact& w);
std::string describe(const SessionEvent& e);

// Applies an inverse as undo does, with the session restoring.
std::optional<Applied> reduce_inverse(Session& s, const SessionOp& inverse);

// The session as every subscriber sees it: each event and notification, with the
// stacks, ledger and counters read at the moment of delivery.
class SessionHarness {
public:
    using EditResult = std::expected<std::string, EditRefusal>;

    explicit SessionHarness(Session initial = Session::blank(1, "Song"));

    const Session& read() const;

    // Runs `f(session, context)` as one update. The edits of the two commonest results (a
    // command's text or refusal, and nothing) go through one update compiled in
    // session_fixture.cpp; each call only passes `f` to it.
    template <class F>
    decltype(auto) edit(F&& f) {
        using R = std::invoke_result_t<F&, Session&, gui::Context<Session>&>;
        if constexpr (std::is_same_v<R, EditResult> || std::is_void_v<R>) {
            using G = std::remove_reference_t<F>;
            void* target = const_cast<void*>(static_cast<const void*>(std::addressof(f)));
            return edit_through(target, [](void* g, Session& s, gui::Context<Session>& cx) -> R {
                return (*static_cast<G*>(g))(s, cx);
            });
        } else {
            return session_.update(
                app_, [&](Session& s, gui::Context<Session>& cx) -> decltype(auto) { return f(s, cx); });
        }
    }

    std::expected<std::string, EditRefusal> apply(SessionOp op, std::uint64_t at = 0);
    bool group(std::vector<SessionOp> ops, std::string description, std::uint64_t at = 0);
    void undo(std::uint64_t at = 0);
    void redo(std::uint64_t at = 0);

    // "undo=1 redo=0 ledger=1 generation=1 landed=0".
    std::string state() const;

    // The log since the last call.
    std::vector<std::string> take_log();

    std::vector<std::string> log;
    std::vector<std::string> states;

private:
    EditResult edit_through(void* f, EditResult (*call)(void*, Session&, gui::Context<Session>&));
    void edit_through(void* f, void (*call)(void*, Session&, gui::Context<Session>&));

    gui::App app_;
    gui::Entity<Session> session_;
    gui::Subscription events_;
    gui::Subscription notes_;
};

op::AddTrack add_track(TrackId id, std::string name, devices::Domain domain = devices::Domain::Audio,
                       TrackRole role = TrackRole::Lane, std::size_t index = 1000);

// A clip playing the first audio stream of asset 1.
Clip media_clip(ClipId id, std::uint64_t start, std::uint64_t duration);

// A lane record as AddTrack builds it, without a chain.
Track lane(TrackId id, std::string name, devices::Domain domain = devices::Domain::Audio);

// The document state of two sessions is equal, the ledger aside (runtime state
// not compared). Undo and redo write ledger entries of their own, so a session
// taken back to its start differs from it in the ledger only.
bool same_document_but_ledger(const Session& a, const Session& b);

}  // namespace velmora::testing
