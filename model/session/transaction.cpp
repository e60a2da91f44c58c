// Transactions: batches of operations applied all or nothing, committed as one
// history record, undone and redone exactly, and announced in a fixed order.
#include <limits>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/numbers.hpp"
#include "gui/core/app.hpp"
#include "model/session/session.hpp"

namespace velmora {

namespace {

// One op asking is enough. The check then runs once for the whole batch, after its last op, not
// after the op that asked.
bool needs_layout_check(const std::vector<SessionOp>& ops) {
    for (const auto& op : ops)
        if (op.needs_layout_check()) return true;
    return false;
}

// Reads the first half of each op's metadata. Undo and redo decide by it, while a fresh commit
// goes by the revision flags gathered as the ops were applied.
bool any_ledger_flag(const std::vector<SessionOp>& ops) {
    for (const auto& op : ops)
        if (op.metadata().first) return true;
    return false;
}

}  // namespace

// Gives the narrowest impact covering both inputs, with Nothing as the neutral start value. Two
// OneClip impacts on track 3, clips 7 and 8, widen to the whole of track 3; impacts on tracks 3
// and 4 widen to Everything.
WaveformImpact WaveformImpact::merge(const WaveformImpact& a, const WaveformImpact& b) {
    if (a.kind == Kind::Nothing) return b;
    if (b.kind == Kind::Nothing) return a;
    if (a.kind == Kind::Everything || b.kind == Kind::Everything) return everything();
    if (a.track != b.track) return everything();
    if (a.kind == Kind::OneClip && b.kind == Kind::OneClip && a.clip == b.clip) return a;
    return one_track(a.track);
}

namespace transaction {

std::vector<SessionEvent> events_for(const SessionOp& op) {
    const EventEffect effect = op.event_effect();
    switch (effect.kind) {
        case EventEffect::None: return {};
        case EventEffect::TrackAdded: return {SessionEvent::TrackAdded{effect.track}};
        case EventEffect::TrackRemoved: return {SessionEvent::TrackRemoved{effect.track}};
        case EventEffect::ClipRemoved: return {SessionEvent::ClipRemoved{effect.track, effect.clip}};
        case EventEffect::BindingsChanged: return {SessionEvent::BindingsChanged{}};
        case EventEffect::LedgerChanged: return {SessionEvent::LedgerChanged{}};
    }
    // Reached when the kind matches no case above; such an op announces nothing.
    return {};
}

}  // namespace transaction

// Applies one op without emitting anything or touching the history; the receipt carries what the
// caller needs for both. On refusal the error is just the op's kind.
std::expected<OpReceipt, std::string> Session::apply_op(const SessionOp& op) {
    // Taken before reduce_op changes the session, so the impact is worked out from the state the
    // op is about to alter.
    const WaveformImpact impact = waveform_impact_for(op);
    auto applied = reduce_op(op);
    if (!applied) return std::unexpected(std::string(op.kind()));
    return OpReceipt{impact, std::move(*applied), transaction::events_for(op)};
}

// The flag is up only while the inverse is being applied, and it drops again whether the inverse
// was accepted or refused.
std::expected<OpReceipt, std::string> Session::restore_op(const SessionOp& inverse) {
    restoring = true;
    auto receipt = apply_op(inverse);
    restoring = false;
    return receipt;
}

// On success inverses[k] undoes ops[k], and the caller still has to record and announce the
// result. On failure the ops already applied are rolled back before the error returns.
std::expected<Landed, std::string> Session::apply_forward(const std::vector<SessionOp>& ops) {
    const bool check = needs_layout_check(ops);
    Landed landed;
    // Undoes what this batch applied so far, newest first.
    const auto roll_back = [&](const auto& on_refusal) {
        // Each inverse was made for the state just after its own op, so later ops have to be
        // undone before earlier ones.
        for (auto it = landed.inverses.rbegin(); it != landed.inverses.rend(); ++it)
            if (!restore_op(*it)) on_refusal(*it);
    };
    for (const auto& op : ops) {
        auto receipt = apply_op(op);
        if (!receipt) {
            // The refused op has no entry in the list, so only the ops before it are undone. If
            // the third of three is refused, the second is undone, then the first.
            roll_back([&](const SessionOp& inverse) {
                invariant_broken(fmt::format("broken SessionOp inverse while rolling back {}: {} refused",
                                             op.kind(), inverse.kind()));
            });
            return std::unexpected(std::move(receipt.error()));
        }
        landed.inverses.push_back(std::move(receipt->applied.inverse));
        // The last op's description wins. A single edit uses it for its record; a group brings its
        // own.
        landed.description = std::move(receipt->applied.description);
        for (auto& e : receipt->events) landed.events.push_back(std::move(e));
        landed.revision = landed.revision || receipt->applied.revision;
        landed.playback = combine(landed.playback, receipt->applied.playback);
        landed.impact = WaveformImpact::merge(landed.impact, receipt->impact);
    }
    // Checking only here lets a batch pass through an invalid layout midway, as long as it ends in
    // a valid one.
    if (check && !clip_layout_is_valid()) {
        roll_back([&](const SessionOp& inverse) {
            invariant_broken(
                fmt::format("broken SessionOp inverse while rolling back invalid clip layout: {} refused",
                            inverse.kind()));
        });
        // A batch that needs the check has at least one op, so back() exists. The error names the
        // last op, whichever one upset the layout.
        return std::unexpected(std::string(ops.back().kind()));
    }
    if (landed.inverses.empty()) return std::unexpected(std::string("empty transaction"));
    return landed;
}

// Ids rise by one and the largest value is never handed out. Callers take one only after the ops
// have landed, so a refused edit uses up no id.
std::uint64_t Session::take_history_id() {
    invariant(next_history_id != std::numeric_limits<std::uint64_t>::max(),
              "document history identity exhausted");
    return next_history_id++;
}

// Order is fixed: the ops' own events, then the playback change, then the landed impact, then one
// notify.
void Session::announce(std::vector<SessionEvent> events, PlaybackImpact playback, WaveformImpact impact,
                       gui::Context<Session>& cx) {
    for (auto& e : events) cx.emit(std::move(e));
    if (playback != PlaybackImpact::None) {
        // Raised before the event is built, so listeners receive the new number. At the maximum it
        // stays put instead of wrapping to 0.
        playback_generation = num::saturating_add(playback_generation, std::uint64_t{1});
        cx.emit(SessionEvent{
            SessionEvent::PlaybackChanged{playback_generation, playback == PlaybackImpact::ParametersOnly}});
    }
    if (impact.kind != WaveformImpact::Nothing) {
        landed_revision = num::saturating_add(landed_revision, std::uint64_t{1});
        cx.emit(SessionEvent{SessionEvent::Landed{impact, landed_revision}});
    }
    cx.notify();
}

// Expects the ops to be applied already; this only records and announces them.
void Session::commit(SessionHistoryRecord record, bool revision, PlaybackImpact playback,
                     WaveformImpact impact, std::vector<SessionEvent> events, std::uint64_t at,
                     gui::Context<Session>& cx) {
    if (revision) {
        // Has to come before the record is moved onto the undo stack, because it reads the
        // description.
        insert_ledger(at, LedgerKind::Revision, record.description);
        events.emplace_back(SessionEvent::LedgerChanged{});
    }
    undo_stack.push_back(std::move(record));
    // Undone records were made for a state this new edit has replaced, so they can no longer be
    // redone.
    redo_stack.clear();
    announce(std::move(events), playback, impact, cx);
}

std::expected<std::string, EditRefusal> Session::try_apply(SessionOp op, std::uint64_t at,
                                                           gui::Context<Session>& cx) {
    // The list holds a copy of the op, which leaves the original free to be moved into the record
    // below.
    auto landed = apply_forward({op});
    if (!landed) return std::unexpected(EditRefusal::rejected(std::move(landed.error())));
    const std::uint64_t history_id = take_history_id();
    std::string description = landed->description;
    auto record = SessionHistoryRecord::single(history_id, std::move(op), std::move(landed->inverses.front()),
                                               landed->description);
    commit(std::move(record), landed->revision, landed->playback, landed->impact, std::move(landed->events),
           at, cx);
    return description;
}

// Returns the new record's history id, or nothing when the list is empty or an op is refused; the
// refusal's reason is dropped.
std::optional<std::uint64_t> Session::apply_group_tracked(std::vector<SessionOp> ops, std::string description,
                                                          std::uint64_t at, gui::Context<Session>& cx) {
    if (ops.empty()) return std::nullopt;
    auto landed = apply_forward(ops);
    if (!landed) return std::nullopt;
    const std::uint64_t history_id = take_history_id();
    auto record = SessionHistoryRecord::group(history_id, std::move(ops), std::move(landed->inverses),
                                              std::move(description));
    commit(std::move(record), landed->revision, landed->playback, landed->impact, std::move(landed->events),
           at, cx);
    return history_id;
}

bool Session::apply_group(std::vector<SessionOp> ops, std::string description, std::uint64_t at,
                          gui::Context<Session>& cx) {
    return apply_group_tracked(std::move(ops), std::move(description), at, cx).has_value();
}

void Session::apply_ignoring_refusal(SessionOp op, std::uint64_t at, gui::Context<Session>& cx) {
    (void)try_apply(std::move(op), at, cx);
}

std::expected<std::string, EditRefusal> Session::set_volume(TrackId track_id, std::uint64_t at,
                                                            gui::Context<Session>& cx, float volume_db) {
    return try_apply(op::SetVolume{track_id, volume_db}, at, cx);
}

std::expected<std::string, EditRefusal> Session::set_pan(TrackId track_id, std::uint64_t at,
                                                         gui::Context<Session>& cx, float pan) {
    return try_apply(op::SetPan{track_id, pan}, at, cx);
}

std::expected<std::string, EditRefusal> Session::set_track_input(TrackId track_id,
                                                                 std::optional<routing::InputEndpoint> input,
                                                                 std::uint64_t at,
                                                                 gui::Context<Session>& cx) {
    return try_apply(op::SetTrackInput{std::move(input), track_id}, at, cx);
}

void Session::undo(std::uint64_t at, gui::Context<Session>& cx) {
    if (undo_stack.empty()) return;
    SessionHistoryRecord record = std::move(undo_stack.back());
    undo_stack.pop_back();
    const bool check = needs_layout_check(record.forward);

    std::vector<SessionEvent> events;
    PlaybackImpact playback = PlaybackImpact::None;
    WaveformImpact impact;
    const std::size_t n = record.inverse.size();
    // Testing before decrementing lets the unsigned index reach 0 without wrapping: n = 3 visits
    // 2, 1, 0.
    for (std::size_t k = n; k-- > 0;) {
        auto receipt = restore_op(record.inverse[k]);
        // With three ops and a refusal at k = 1, only inverse 2 has run, so only forward op 2 is
        // replayed. The record then returns to the undo stack and nothing is announced.
        if (!receipt) {
            // Put back what the inverses after k undid, in forward order.
            for (std::size_t j = k + 1; j < n; ++j)
                if (!apply_op(record.forward[j]))
                    invariant_broken(
                        fmt::format("broken SessionOp replay while repairing failed undo of {}: {} refused",
                                    record.inverse[k].kind(), record.forward[j].kind()));
            undo_stack.push_back(std::move(record));
            return;
        }
        for (auto& e : receipt->events) events.push_back(std::move(e));
        playback = combine(playback, receipt->applied.playback);
        impact = WaveformImpact::merge(impact, receipt->impact);
    }
    if (check && !clip_layout_is_valid()) {
        // Here every inverse has run, so the whole forward list is replayed from the start.
        for (const auto& forward : record.forward)
            if (!apply_op(forward))
                invariant_broken(
                    fmt::format("broken SessionOp replay while repairing invalid undo layout: {} refused",
                                forward.kind()));
        undo_stack.push_back(std::move(record));
        return;
    }
    if (any_ledger_flag(record.forward)) {
        insert_ledger(at, LedgerKind::Revision, fmt::format("Undo: {}", record.description));
        events.emplace_back(SessionEvent::LedgerChanged{});
    }
    // Follows the events of the ops themselves; false marks an undo, true a redo.
    events.emplace_back(SessionEvent::HistoryStep{record.id, false});
    redo_stack.push_back(std::move(record));
    announce(std::move(events), playback, impact, cx);
}

// Bypasses commit, which would clear the remaining redo records. The same record, with its id,
// moves back to the undo stack.
void Session::redo(std::uint64_t at, gui::Context<Session>& cx) {
    if (redo_stack.empty()) return;
    SessionHistoryRecord record = std::move(redo_stack.back());
    redo_stack.pop_back();
    // Stays up through any rollback inside apply_forward as well.
    redoing = true;
    auto landed = apply_forward(record.forward);
    redoing = false;
    if (!landed) {
        // apply_forward has already rolled its changes back, so returning the record is all that
        // is left to do.
        redo_stack.push_back(std::move(record));
        return;
    }
    std::vector<SessionEvent> events = std::move(landed->events);
    if (any_ledger_flag(record.forward)) {
        insert_ledger(at, LedgerKind::Revision, fmt::format("Redo: {}", record.description));
        events.emplace_back(SessionEvent::LedgerChanged{});
    }
    events.emplace_back(SessionEvent::HistoryStep{record.id, true});
    undo_stack.push_back(std::move(record));
    announce(std::move(events), landed->playback, landed->impact, cx);
}

}  // namespace velmora
