// Event-file import: the parts of a read MIDI file or score land on new or
// existing event lanes as one record, with the file's tempo and key when the
// plan takes them, and a Conform entry in the ledger records what came in.
#include <fmt/format.h>

#include "gui/core/app.hpp"
#include "model/scores/imported.hpp"
#include "model/session/session.hpp"
#include "model/time/convert.hpp"

namespace velmora {

namespace {

using devices::Domain;

// Null counts as no lane, so the result of a `track()` lookup can be passed straight in. The
// import and the list of destinations share this test, so both follow the same rule.
bool is_event_lane(const Track* t) {
    return t && t->role == TrackRole::Lane && t->input_domain == Domain::Events;
}

// The key of the last scene (in list order) starting at or before `at` that has
// one, else the project key.
Key key_in_force(const Session& s, Samples at) {
    const Scene* last = nullptr;
    for (const Scene& scene : s.scenes) {
        if (scene.start <= at) last = &scene;
    }
    // Just the last scene reached is asked for its key: if it has none, the project key applies,
    // not the key of an earlier scene. With a keyed scene at 0 and a keyless one at 768000,
    // position 800000 gets the project key.
    return last && last->key ? *last->key : s.key;
}

}  // namespace

velmora::import::ImportReport Session::import_events(const ImportedEvents& imported,
                                                     const import::ImportPlan& plan, std::uint64_t at,
                                                     gui::Context<Session>& cx) {
    // The report is worked out with the session's present tempo, before the file's tempo can be
    // adopted, and it is returned on every path, even when nothing lands.
    const ClockBasis timing{tc_start, frame_rate, tempo, sample_rate, meter};
    import::ImportReport report =
        import::ImportReport::of(imported, plan, timing, key_in_force(*this, plan.at));

    std::vector<import::ImportRow> kept;
    for (const import::ImportRow& row : plan.rows) {
        // This range check is what lets the later loop index `imported.tracks` unchecked.
        if (row.destination.kind == import::ImportDestination::Skip || row.source >= imported.tracks.size())
            continue;
        // The chosen lane is looked up again here; a row whose lane is gone or does not take
        // events is dropped while the other rows still land.
        if (row.destination.kind == import::ImportDestination::Existing &&
            !is_event_lane(track(row.destination.track))) {
            continue;
        }
        kept.push_back(row);
    }
    if (kept.empty()) return report;

    std::vector<SessionOp> ops;
    // Spans are converted with the tempo in force once the group is applied, so it must be settled
    // before any clip is measured.
    Tempo working = tempo;
    bool settings_change = false;
    if (plan.adopt_tempo && imported.tempo) {
        const Tempo file_tempo = Tempo::from(*imported.tempo);
        if (file_tempo != tempo) {
            working = file_tempo;
            settings_change = true;
        }
    }
    const bool key_change = plan.adopt_key && imported.key && *imported.key != key;
    // Both changes travel in one settings operation, placed first in the group, ahead of the clips
    // measured with the new tempo.
    if (settings_change || key_change) {
        ProjectSettings changed = settings();
        changed.tempo = working;
        if (key_change) changed.key = *imported.key;
        ops.emplace_back(op::SetProjectSettings{std::move(changed)});
    }

    std::size_t index = track_order.size();
    // Clips for new lanes are kept apart because those lanes exist only as operations so far:
    // `overwrite_ops`, reached through `clip_arrival_ops`, gives up on a lane it cannot find in
    // the session.
    std::vector<std::pair<TrackId, Clip>> on_existing;
    std::vector<std::pair<TrackId, Clip>> on_new;
    for (const import::ImportRow& row : kept) {
        const ImportedTrack& part = imported.tracks[static_cast<std::size_t>(row.source)];
        // A clip spans at least one sample, also when its part has no length or `ppq` is 0.
        std::uint64_t span = 1;
        if (imported.ppq != 0) {
            span = std::max<std::uint64_t>(
                ticks_to_samples(part.events.source().length, imported.ppq, working.value, sample_rate).value,
                1);
        }
        TrackId target = row.destination.track;
        const bool existing = row.destination.kind == import::ImportDestination::Existing;
        if (!existing) {
            // New tracks follow the existing ones in row order: with 5 tracks, two new parts take
            // indexes 5 and 6.
            SessionOp add = add_track_op(TrackTemplate::Instrument, index);
            index += 1;
            const auto* made = add.as<op::AddTrack>();
            if (!made) continue;
            // `made` points into `add`, so the id is read before `add` is moved into the list.
            target = made->track;
            ops.push_back(std::move(add));
            ops.emplace_back(op::SetTrackName{part.name, target});
        }
        next_id += 1;
        Clip clip = Clip::event(next_id, part.name, TimelineSegment{plan.at, Samples{span}}, part.events);
        (existing ? on_existing : on_new).emplace_back(target, std::move(clip));
    }
    if (!on_existing.empty()) {
        // Without a landing for the existing lanes the whole import stops here, before any
        // operation is applied.
        auto landing = clip_arrival_ops(on_existing);
        if (!landing) return report;
        ops.insert(ops.end(), std::make_move_iterator(landing->begin()),
                   std::make_move_iterator(landing->end()));
    }
    // These come after the operations that add their tracks, which are already in the list.
    for (auto& [t, clip] : on_new) ops.emplace_back(op::AddClip{std::move(clip), t});

    if (!apply_group_tracked(std::move(ops), fmt::format("Imported {}", plan.name), at, cx)) return report;
    // Outside the record: undoing the import leaves the entry in the ledger.
    insert_ledger(plan.at.value, LedgerKind::Conform, report.summary);
    cx.emit(SessionEvent{SessionEvent::LedgerChanged{}});
    cx.notify();
    return report;
}

std::vector<std::pair<TrackId, std::string>> Session::event_destinations() const {
    std::vector<std::pair<TrackId, std::string>> out;
    for (TrackId tid : track_order) {
        const Track* t = track(tid);
        if (is_event_lane(t)) out.emplace_back(tid, t->name);
    }
    return out;
}

std::optional<std::string> Session::import_tempo_note(const ImportedEvents& imported) const {
    if (!imported.tempo) return std::nullopt;
    const Tempo file_tempo = Tempo::from(*imported.tempo);
    if (file_tempo == tempo) return std::nullopt;
    // Clips in launcher slots count as well as arranged ones, since event clips in both places are
    // measured in ticks.
    std::uint64_t counted = 0;
    for (const auto& [tid, t] : tracks) {
        for (const Clip& c : t.clips) counted += c.events() ? 1u : 0u;
        for (const auto& slot : t.slots) counted += slot && slot->events() ? 1u : 0u;
    }
    if (counted == 0)
        return fmt::format("sets the session to {} BPM, from {}.", file_tempo.label(), tempo.label());
    if (counted == 1) {
        return fmt::format("sets the session to {} BPM, which re-times the 1 clip that counts in ticks.",
                           file_tempo.label());
    }
    return fmt::format("sets the session to {} BPM, which re-times the {} clips that count in ticks.",
                       file_tempo.label(), counted);
}

std::optional<std::string> Session::import_key_note(const ImportedEvents& imported) const {
    // The comparison is with the project key alone; keys set on scenes play no part.
    if (!imported.key || *imported.key == key) return std::nullopt;
    return fmt::format(
        "writes the session in {}, from {}. Nothing moves \u2014 a key decides how the parts are spelled, "
        "not what they "
        "sound.",
        imported.key->display_text(), key.display_text());
}

}  // namespace velmora
