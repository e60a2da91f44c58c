/*
 * Copying sorts the selected items and rebases them, clips on the topmost lane and earliest start,
 * notes on the earliest note, so a bundle holds offsets and no place of its own. Planning goes the
 * other way: it scales those offsets from the bundle's rate or ppq to the target's and adds them
 * to the asked position. Bundles are checked again while planning, since they may have been read
 * from the clipboard and not made by a copy here. SessionClipboard chooses the clip or note path
 * by the variant held and passes the first refusal on unchanged.
 */
#include "model/clipboard/clipboard.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "base/numbers.hpp"
#include "model/events/sequence.hpp"
#include "model/session/session.hpp"

namespace velmora::clipboard {
namespace {

using std::unexpected;

// What a clip copy keeps of one pair until the items are sorted.
struct Found {
    // Index in the session's track order, not a track id.
    std::size_t lane = 0;
    // Points into the session, like `media`, so it holds only while the session stays unchanged
    // during the copy.
    const Clip* clip = nullptr;
    const import::MediaProfile* media = nullptr;
};

// Keeps a converted length from vanishing: 1 sample taken from 192000 to 44100 rounds to 0 and is
// raised to 1.
Samples at_least_one(std::uint64_t x) { return Samples{std::max<std::uint64_t>(x, 1)}; }

}  // namespace

// From 48000 to 44100, 100 becomes (100 * 44100 + 24000) / 48000 = 92. The zero test comes first
// because `from` is the divisor.
std::uint64_t convert(std::uint64_t x, std::uint32_t from, std::uint32_t to) {
    if (from == 0) return 0;
    return num::checked_mul_div_round(x, to, from).value_or(std::numeric_limits<std::uint64_t>::max());
}

// ---------------------------------------------------------------- clips

Refusable<ClipBundle> ClipClipboard::copy(std::span<const ClipRef> pairs, const Session& session) {
    if (pairs.empty()) return unexpected(ClipboardRefusal::NothingSelected);
    if (pairs.size() > MAX_CLIPBOARD_ITEMS) return unexpected(ClipboardRefusal::TooLarge);

    // A track's lane is the first place the order names it.
    std::unordered_map<TrackId, std::size_t> lanes;
    lanes.reserve(session.track_order.size());
    // try_emplace leaves an existing entry alone, which is what keeps the first index for a track
    // id listed twice.
    for (std::size_t i = 0; i < session.track_order.size(); ++i) lanes.try_emplace(session.track_order[i], i);

    std::vector<Found> found;
    found.reserve(pairs.size());
    for (const auto& [track_id, clip_id] : pairs) {
        const Track* track = session.track(track_id);
        if (track == nullptr) return unexpected(ClipboardRefusal::Missing);
        const Clip* clip = track->clip(clip_id);
        if (clip == nullptr) return unexpected(ClipboardRefusal::Missing);
        // A clip of no duration can come from an older document; it has no
        // extent to carry.
        if (!clip->bindings.empty() || clip->timeline.duration.value == 0)
            return unexpected(ClipboardRefusal::CannotCarry);
        // Stays null for a clip that is not media; that null later leaves the item without a
        // profile, as plan requires of it.
        const import::MediaProfile* media = nullptr;
        if (const MediaClip* m = clip->media()) {
            const ImportedMedia* entry = session.media_entry(m->asset);
            if (entry == nullptr) return unexpected(ClipboardRefusal::Missing);
            media = &entry->profile;
        }
        // A track can be found by its id and still be absent from the order; without a lane there
        // is no offset to record for its clips.
        const auto lane = lanes.find(track_id);
        if (lane == lanes.end()) return unexpected(ClipboardRefusal::Missing);
        found.push_back(Found{lane->second, clip, media});
    }
    // Lane comes first so that the front item gives the topmost lane below. The clip id settles
    // equal starts, so the bundle's order does not depend on the order of selection.
    std::ranges::stable_sort(found, [](const Found& a, const Found& b) {
        if (a.lane != b.lane) return a.lane < b.lane;
        if (a.clip->timeline.start != b.clip->timeline.start)
            return a.clip->timeline.start < b.clip->timeline.start;
        return a.clip->id < b.clip->id;
    });

    const std::size_t base_lane = found.front().lane;
    // The earliest start needs its own search, because the front item is earliest only within its
    // lane. With clips at lane 2, start 500 and lane 3, start 100, the bases are lane 2 and start
    // 100, and the offsets become (0, 400) and (1, 0).
    const Samples base_start = std::ranges::min(found, {}, [](const Found& f) {
                                   return f.clip->timeline.start;
                               }).clip->timeline.start;
    ClipBundle bundle;
    bundle.source_rate = session.sample_rate;
    bundle.items.reserve(found.size());
    for (const Found& f : found) {
        DetachedClip item;
        item.lane_offset = f.lane - base_lane;
        item.start_offset = Samples{f.clip->timeline.start.value - base_start.value};
        item.clip = f.clip->copied_to(0, TimelineSegment{Samples{0}, f.clip->timeline.duration});
        // An asset id has meaning only in the session that issued it, so it is cleared and the
        // profile travels in its place.
        if (auto* m = std::get_if<MediaClip>(&item.clip.content)) m->asset = 0;
        if (f.media != nullptr) item.media = *f.media;
        bundle.items.push_back(std::move(item));
    }
    return bundle;
}

// Builds the whole list before returning it, so one item that cannot land refuses the entire
// paste.
Refusable<std::vector<PlannedClip>> ClipClipboard::plan(const ClipBundle& bundle, const PasteTarget& target,
                                                        const Session& session) {
    const auto* arrangement = std::get_if<PasteTarget::Arrangement>(&target.value);
    if (arrangement == nullptr) return unexpected(ClipboardRefusal::WrongTarget);
    const std::uint32_t from = bundle.source_rate;
    const std::uint32_t to = session.sample_rate;
    if (from == 0 || bundle.items.empty() || bundle.items.size() > MAX_CLIPBOARD_ITEMS)
        return unexpected(ClipboardRefusal::Malformed);
    const auto top = session.track_index(arrangement->track);
    if (!top) return unexpected(ClipboardRefusal::NoLane);

    std::vector<PlannedClip> planned;
    planned.reserve(bundle.items.size());
    for (const DetachedClip& item : bundle.items) {
        // The offset may come from foreign clipboard data, so the addition is checked: a wrapped
        // sum could name a real lane. With the target at index 2 and an offset of 3 the clip needs
        // index 5, hence at least six tracks in the order.
        const auto lane = num::checked_add(std::uint64_t{*top}, item.lane_offset);
        if (!lane || *lane >= session.track_order.size()) return unexpected(ClipboardRefusal::NoLane);
        const Track* track = session.track_at(static_cast<std::size_t>(*lane));
        if (track == nullptr) return unexpected(ClipboardRefusal::NoLane);
        if (track->role != TrackRole::Lane || track->input_domain != item.clip.domain())
            return unexpected(ClipboardRefusal::Incompatible);
        // Both mismatches are refused: a media clip without a profile and a profile beside any
        // other clip.
        const bool media_clip = item.clip.media() != nullptr;
        if (media_clip != item.media.has_value()) return unexpected(ClipboardRefusal::Malformed);
        // Any program can write the clipboard: a profile must point at a local file.
        if (item.media && !import::local_absolute_path(item.media->locator))
            return unexpected(ClipboardRefusal::Malformed);

        // Only the offset is converted; the target time is already at this session's rate. An
        // offset of 48000 from 48000 to 44100 pasted at 1000 starts at 45100.
        const Samples start{
            num::saturating_add(arrangement->at.value, convert(item.start_offset.value, from, to))};
        const Samples duration = at_least_one(convert(item.clip.timeline.duration.value, from, to));
        Clip clip = item.clip.copied_to(0, TimelineSegment{start, duration});
        // The source window is scaled by the same ratio as the timeline, so the two stay in
        // proportion. At equal rates the window and `unconverted_rate` are left as they were
        // copied.
        if (auto* m = std::get_if<MediaClip>(&clip.content); m != nullptr && from != to) {
            m->source.offset = convert(m->source.offset, from, to);
            m->source.duration = at_least_one(convert(m->source.duration, from, to)).value;
            m->source.unconverted_rate.reset();
        }
        planned.push_back(PlannedClip{track->id, std::move(clip), item.media});
    }
    return planned;
}

// ---------------------------------------------------------------- notes

Refusable<EventNoteBundle> EventNoteClipboard::copy(const Source& source, const Session& session) {
    // An empty list must be refused here, because the base below is read from the front note.
    if (source.notes.empty()) return unexpected(ClipboardRefusal::NothingSelected);
    if (source.notes.size() > MAX_CLIPBOARD_ITEMS) return unexpected(ClipboardRefusal::TooLarge);
    const Track* track = session.track(source.track);
    if (track == nullptr) return unexpected(ClipboardRefusal::Missing);
    const Clip* clip = track->clip(source.clip);
    if (clip == nullptr || clip->events() == nullptr) return unexpected(ClipboardRefusal::Missing);
    const EventSequence& sequence = clip->events()->sequence();

    std::vector<Note> notes;
    notes.reserve(source.notes.size());
    for (NoteId id : source.notes) {
        const Note* n = sequence.note(id);
        if (n == nullptr) return unexpected(ClipboardRefusal::Missing);
        notes.push_back(*n);
    }
    // Puts the earliest note first, where the base is taken, and makes the new ids follow time
    // order.
    std::ranges::stable_sort(notes, [](const Note& a, const Note& b) {
        if (a.start != b.start) return a.start < b.start;
        return a.id < b.id;
    });
    // Held as a copy, since the loop below sets the first note's own start to 0.
    const Ticks base = notes.front().start;
    // Old id -> new id; the first copy of an id listed twice names its lanes.
    std::unordered_map<std::uint64_t, NoteId> renumbered;
    renumbered.reserve(notes.size());
    for (std::size_t k = 0; k < notes.size(); ++k) {
        // The old id has to be recorded before the next line overwrites it. Notes 7 at tick 480
        // and 3 at tick 240 become 1 at 240 and 0 at 0.
        renumbered.try_emplace(notes[k].id.value, NoteId{k});
        notes[k].id = NoteId{k};
        notes[k].start = Ticks{notes[k].start.value - base.value};
    }

    std::vector<ControlLane> lanes;
    for (const ControlLane& lane : sequence.lanes()) {
        // Lanes aimed at anything but a note stay behind, as do lanes of notes outside the
        // selection.
        if (lane.target().kind != ControlTargetKind::Note) continue;
        const auto fresh = renumbered.find(lane.target().note.value);
        if (fresh == renumbered.end()) continue;
        std::vector<ControlPoint> points = lane.points();
        for (ControlPoint& p : points) {
            // Points share the notes' tick origin and are shifted by the same base; one before it
            // would have a negative offset, which the bundle cannot express.
            if (p.at < base) return unexpected(ClipboardRefusal::CannotCarry);
            p.at = Ticks{p.at.value - base.value};
        }
        lanes.emplace_back(ControlTarget::for_note(fresh->second), lane.voice(), std::move(points));
    }
    return EventNoteBundle{sequence.source().ppq, std::move(notes), std::move(lanes)};
}

// The target clip's sequence supplies the ppq to convert to, so the clip has to be resolved before
// any note is scaled.
Refusable<PastePlan::Notes> EventNoteClipboard::plan(const EventNoteBundle& bundle, const PasteTarget& target,
                                                     const Session& session) {
    const auto* into = std::get_if<PasteTarget::Notes>(&target.value);
    if (into == nullptr) return unexpected(ClipboardRefusal::WrongTarget);
    const std::uint32_t from = bundle.source_ppq;
    if (from == 0 || bundle.notes.empty() || bundle.notes.size() > MAX_CLIPBOARD_ITEMS)
        return unexpected(ClipboardRefusal::Malformed);
    const Track* track = session.track(into->track);
    if (track == nullptr) return unexpected(ClipboardRefusal::WrongTarget);
    const Clip* clip = track->clip(into->clip);
    if (clip == nullptr || clip->events() == nullptr) return unexpected(ClipboardRefusal::WrongTarget);
    const std::uint32_t to = clip->events()->sequence().source().ppq;

    PastePlan::Notes plan;
    plan.track = into->track;
    plan.clip = into->clip;
    plan.reanchor = into->reanchor;
    plan.notes.reserve(bundle.notes.size());
    std::vector<NoteId> ids;
    ids.reserve(bundle.notes.size());
    // Each note is taken by value, so the scaling leaves the bundle as it was and the same payload
    // can be planned again.
    for (Note n : bundle.notes) {
        if (n.pitch.semitone > 127 || n.velocity.value == 0)
            return unexpected(ClipboardRefusal::Incompatible);
        n.start = Ticks{num::saturating_add(into->at.value, convert(n.start.value, from, to))};
        // From 960 to 96 ppq a length of 4 rounds to 0, so it is held at 1 tick.
        n.length = Ticks{std::max<std::uint64_t>(convert(n.length.value, from, to), 1)};
        // Keeps the bundle's ids in the order of `plan.notes`, for matching the lanes to their
        // notes.
        ids.push_back(n.id);
        plan.notes.push_back(n);
    }
    plan.lanes = carried_expression_lanes(bundle.lanes, ids, from, to, into->at);
    return plan;
}

// ---------------------------------------------------------------- session

namespace {

// The span does not own the list: the shared pointer must outlive it. A null list reads as empty,
// which the copies refuse with NothingSelected.
template <class T>
std::span<const T> listed(const std::shared_ptr<const std::vector<T>>& list) {
    if (!list) return {};
    return *list;
}

}  // namespace

Refusable<ClipboardEnvelope> SessionClipboard::envelope(const CopySource& source, const Session& session) {
    // Takes either bundle type by value, so the items are moved into the envelope and not copied a
    // second time.
    auto wrap = [](auto bundle) -> Refusable<ClipboardEnvelope> {
        if (!bundle) return unexpected(bundle.error());
        return ClipboardEnvelope{ClipboardProducer::Velmora, CLIPBOARD_SCHEMA,
                                 ClipboardPayload{std::move(*bundle)}};
    };
    if (const auto* clips = std::get_if<CopySource::Clips>(&source.value))
        return wrap(ClipClipboard::copy(listed(clips->clips), session));
    const auto& notes = std::get<CopySource::Notes>(source.value);
    return wrap(EventNoteClipboard::copy({listed(notes.notes), notes.track, notes.clip}, session));
}

Refusable<CutPlan> SessionClipboard::cut_plan(const CopySource& source, const Session& session) {
    // Holds its own share of the list, so the spans taken below do not depend on the caller's
    // source.
    const CopySource handle = source;
    if (const auto* clips = std::get_if<CopySource::Clips>(&handle.value)) {
        // The bundle is dropped: the copy is run for its refusals, so a cut is planned only for
        // what a copy could carry.
        if (auto bundle = ClipClipboard::copy(listed(clips->clips), session); !bundle)
            return unexpected(bundle.error());
    } else {
        const auto& notes = std::get<CopySource::Notes>(handle.value);
        if (auto bundle = EventNoteClipboard::copy({listed(notes.notes), notes.track, notes.clip}, session);
            !bundle)
            return unexpected(bundle.error());
    }
    return handle;
}

// Looks at schema and count alone; the items themselves are checked by plan, which knows the
// target session.
Refusable<ClipboardPayload> SessionClipboard::validate(ClipboardEnvelope envelope) {
    if (envelope.schema != CLIPBOARD_SCHEMA) return unexpected(ClipboardRefusal::UnsupportedSchema);
    const std::size_t count = envelope.payload.count();
    if (count == 0) return unexpected(ClipboardRefusal::Empty);
    if (count > MAX_CLIPBOARD_ITEMS) return unexpected(ClipboardRefusal::TooLarge);
    return std::move(envelope.payload);
}

Refusable<PastePlan> SessionClipboard::plan(const ClipboardPayload& payload, const PasteTarget& target,
                                            const Session& session) {
    if (const auto* clips = std::get_if<ClipBundle>(&payload.value)) {
        // Tested ahead of the domain's plan, so a paste into the wrong kind of target is reported
        // as that even when the bundle is malformed too.
        if (!std::holds_alternative<PasteTarget::Arrangement>(target.value))
            return unexpected(ClipboardRefusal::WrongTarget);
        auto planned = ClipClipboard::plan(*clips, target, session);
        if (!planned) return unexpected(planned.error());
        return PastePlan{PastePlan::Clips{std::move(*planned)}};
    }
    if (!std::holds_alternative<PasteTarget::Notes>(target.value))
        return unexpected(ClipboardRefusal::WrongTarget);
    auto planned = EventNoteClipboard::plan(std::get<EventNoteBundle>(payload.value), target, session);
    if (!planned) return unexpected(planned.error());
    return PastePlan{std::move(*planned)};
}

}  // namespace velmora::clipboard
