// The launcher-domain reducer: scenes, the clips in launcher slots and each
// track's launcher state.
#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "base/error.hpp"
#include "model/session/session.hpp"

namespace velmora {

namespace {

using track::PlaybackSource;

// The rule for every clip that enters a slot or the arrangement here: the track must be a lane and
// its input domain must match the clip's.
bool accepts(const Track& t, const Clip& clip) {
    return t.role == TrackRole::Lane && t.input_domain == clip.domain();
}

// The clip in a slot; nullptr for an empty slot or one past the end of the list.
const Clip* slot_clip(const Track& t, std::size_t index) {
    if (index >= t.slots.size() || !t.slots[index]) return nullptr;
    return &*t.slots[index];
}

// Fills the list with empty slots up to the index if it is too short. Whatever the slot held is
// replaced, so callers first check that it is empty.
void put_in_slot(Track& t, std::size_t index, Clip clip) {
    if (t.slots.size() <= index) t.slots.resize(index + 1);
    t.slots[index] = std::move(clip);
}

// The slot must hold a clip, which callers check through `slot_clip`. The slot is emptied but
// stays in the list, so the rows after it keep their indexes.
Clip take_from_slot(Track& t, std::size_t index) {
    Clip clip = std::move(*t.slots[index]);
    t.slots[index].reset();
    return clip;
}

// Taking the playing clip out of its slot stops the track.
void stop_if_playing(Track& t, std::size_t index) {
    // An empty `playing_slot` never equals an index, so a stopped track passes through unchanged.
    if (t.playing_slot != index) return;
    t.playing_slot.reset();
    t.playing_since.reset();
    t.source = PlaybackSource::Arrangement;
}

std::string scene_name(const Session& s, std::size_t index) {
    // The numbered name covers an index that no longer has a scene, which can occur when an
    // inverse puts back recorded states without slot checks.
    return index < s.scenes.size() ? s.scenes[index].name : fmt::format("scene {}", index + 1);
}

// ---- scenes

std::optional<Applied> add_scene(Session& s, const op::AddScene& o, const SessionOp& forward) {
    // An index past the end means append.
    const std::size_t p = std::min(o.index, s.scenes.size());
    // Scenes stay in ascending order of start, with equal starts allowed. With scenes at 0 and
    // 768000, one at 900000 is refused at index 1 and accepted at index 2.
    if (p != 0 && s.scenes[p - 1].start.value > o.start.value) return std::nullopt;
    if (p < s.scenes.size() && s.scenes[p].start.value < o.start.value) return std::nullopt;
    s.scenes.insert(s.scenes.begin() + static_cast<std::ptrdiff_t>(p), Scene{o.name, o.start, o.key});
    for (auto& [id, t] : s.tracks) {
        // Slots are matched to scenes by index, so every track gets an empty slot at the same
        // place. In a list shorter than that, the empty slot goes at the end and shifts no clip.
        t.slots.insert(t.slots.begin() + static_cast<std::ptrdiff_t>(std::min(p, t.slots.size())),
                       std::nullopt);
        // Playing and pending indexes at or after the new row follow their clips: with a row
        // inserted at 1, a playing slot 2 becomes 3.
        if (t.playing_slot && *t.playing_slot >= p) ++*t.playing_slot;
        if (t.pending_launch && t.pending_launch->slot && *t.pending_launch->slot >= p)
            ++*t.pending_launch->slot;
    }
    // The inverse uses the clamped index, where the scene really went, not the one asked for.
    return applied(op::RemoveScene{p}, fmt::format("Added scene {}", o.name), true, forward);
}

std::optional<Applied> remove_scene(Session& s, const op::RemoveScene& o, const SessionOp& forward) {
    if (o.index >= s.scenes.size()) return std::nullopt;
    // All tracks are checked before anything is erased. As the row is empty everywhere, removing
    // it loses no clip and the inverse need only bring back the scene.
    for (const auto& [id, t] : s.tracks)
        if (slot_clip(t, o.index)) return std::nullopt;
    Scene scene = std::move(s.scenes[o.index]);
    s.scenes.erase(s.scenes.begin() + static_cast<std::ptrdiff_t>(o.index));
    for (auto& [id, t] : s.tracks) {
        if (o.index < t.slots.size()) t.slots.erase(t.slots.begin() + static_cast<std::ptrdiff_t>(o.index));
        // A track can still name this row as playing after its clip was moved to the arrangement,
        // so the name is dropped here; the source is left as it is.
        if (t.playing_slot == o.index) {
            t.playing_slot.reset();
            // A higher playing index moves down by one to stay with its clip.
            t.playing_since.reset();
        } else if (t.playing_slot && *t.playing_slot > o.index) {
            --*t.playing_slot;
        }
        if (t.pending_launch && t.pending_launch->slot) {
            // A pending launch aimed at the removed row keeps its firing position and loses just
            // its slot; later rows move down by one.
            auto& slot = *t.pending_launch->slot;
            if (slot == o.index)
                t.pending_launch->slot.reset();  // a stop due at the same time
            else if (slot > o.index)
                --slot;
        }
    }
    // Formatted before the name is moved into the inverse.
    std::string description = fmt::format("Removed scene {}", scene.name);
    return applied(op::AddScene{std::move(scene.name), o.index, scene.start, scene.key},
                   std::move(description), true, forward);
}

// Takes the scene out of the list, finds its place for the new start, puts it back there and moves
// each track's slots in the same way.
std::optional<Applied> set_scene_start(Session& s, const op::SetSceneStart& o, const SessionOp& forward) {
    if (o.index >= s.scenes.size() || s.scenes[o.index].start == o.start) return std::nullopt;
    Scene scene = std::move(s.scenes[o.index]);
    s.scenes.erase(s.scenes.begin() + static_cast<std::ptrdiff_t>(o.index));
    // Counted without the moved scene, so the result is directly the index to insert at: behind
    // every scene with the same or an earlier start.
    std::size_t q = launcher::section_index(s.scenes, o.start);
    // `place` lets an inverse restore the order among equal starts. From starts 0, 100, 100,
    // moving index 1 to 500 puts it at index 2. Undoing it finds 2 again, behind its twin, and
    // `place` 1 brings it back in front.
    if (o.place && *o.place <= q) {
        // Any place among the scenes of the same start keeps the list in order.
        const std::size_t first_equal = static_cast<std::size_t>(
            std::lower_bound(s.scenes.begin(), s.scenes.end(), o.start,
                             [](const Scene& other, Samples p) { return other.start < p; }) -
            s.scenes.begin());
        // A place before the first scene of the same start would break the order and is passed
        // over in favour of `q`.
        if (*o.place >= first_equal) q = *o.place;
    }
    const Samples previous = scene.start;
    scene.start = o.start;
    std::string description = fmt::format("Moved scene {}", scene.name);
    s.scenes.insert(s.scenes.begin() + static_cast<std::ptrdiff_t>(q), std::move(scene));
    // The slots must make the same move as the scene, or the clips would end up in other scenes'
    // rows.
    for (auto& [id, t] : s.tracks) t.move_slot(o.index, q);
    // Carries the scene's new index, its old start and its old index as the place to return to.
    return applied(op::SetSceneStart{q, previous, o.index}, std::move(description), true, forward);
}

// An inverse puts the previous name back exactly as it was stored.
std::optional<Applied> set_scene_name(Session& s, const op::SetSceneName& o, const SessionOp& forward) {
    if (o.index >= s.scenes.size()) return std::nullopt;
    std::string name = s.restoring ? o.name : Scene::settled_name(o.name, o.index);
    // The comparison uses the settled name, so input that settles to the present name counts as no
    // change.
    if (s.scenes[o.index].name == name) return std::nullopt;
    // Formatted before the name is moved into the scene.
    std::string description = fmt::format("Renamed scene to {}", name);
    std::string previous = std::exchange(s.scenes[o.index].name, std::move(name));
    return applied(op::SetSceneName{std::move(previous), o.index}, std::move(description), true, forward);
}

std::optional<Applied> set_scene_key(Session& s, const op::SetSceneKey& o, const SessionOp& forward) {
    if (o.index >= s.scenes.size()) return std::nullopt;
    Scene& scene = s.scenes[o.index];
    if (scene.key == o.key) return std::nullopt;
    // A scene with no key of its own takes the project's key, so clearing the key is worded as
    // following the project.
    std::string description = o.key ? fmt::format("Set {} to {}", scene.name, o.key->display_text())
                                    : fmt::format("{} follows the project's key", scene.name);
    const std::optional<Key> previous = std::exchange(scene.key, o.key);
    return applied(op::SetSceneKey{o.index, previous}, std::move(description), true, forward);
}

// ---- slots

std::optional<Applied> move_slot_to_slot(Session& s, const op::MoveSlotToSlot& o, const SessionOp& forward) {
    // All conditions are checked before the first change, so a refused move leaves both tracks as
    // they were.
    if (o.to_scene >= s.scenes.size()) return std::nullopt;
    if (o.from_track == o.to_track && o.from_scene == o.to_scene) return std::nullopt;
    Track* from = s.track_mut(o.from_track);
    const Clip* clip = from ? slot_clip(*from, o.from_scene) : nullptr;
    // The operation names the clip as well as the slot, and it is refused if another clip has
    // taken that slot in the meantime.
    if (!clip || clip->id != o.clip) return std::nullopt;
    Track* to = s.track_mut(o.to_track);
    if (!to || !accepts(*to, *clip) || slot_clip(*to, o.to_scene)) return std::nullopt;
    // `clip` points into the slot emptied here, so from now on just `moving` is read.
    Clip moving = take_from_slot(*from, o.from_scene);
    // The clip stops playing on the track it leaves and does not start on the one it reaches.
    stop_if_playing(*from, o.from_scene);
    std::string description =
        fmt::format("Moved {} to {} · {}", moving.name, to->name, s.scenes[o.to_scene].name);
    put_in_slot(*to, o.to_scene, std::move(moving));
    return applied(op::MoveSlotToSlot{o.clip, o.to_track, o.to_scene, o.from_track, o.from_scene},
                   std::move(description), false, forward);
}

// Takes a clip out of the arrangement by its id and puts it in an empty slot. It also serves as
// the inverse of `MoveSlotToArrangement`.
std::optional<Applied> move_clip_to_slot(Session& s, const op::MoveClipToSlot& o, const SessionOp& forward) {
    if (o.scene >= s.scenes.size()) return std::nullopt;
    Track* from = s.track_mut(o.from_track);
    if (!from) return std::nullopt;
    const auto it =
        std::find_if(from->clips.begin(), from->clips.end(), [&](const Clip& c) { return c.id == o.clip; });
    if (it == from->clips.end()) return std::nullopt;
    Track* to = s.track_mut(o.to_track);
    if (!to || !accepts(*to, *it) || slot_clip(*to, o.scene)) return std::nullopt;
    // `it` is no longer valid after the erase, so the clip is moved out first.
    Clip clip = std::move(*it);
    from->clips.erase(it);
    // The arranged start is kept for the inverse before `slot_start` can replace it. Without a
    // `slot_start` the clip keeps its arranged start while in the slot.
    const Samples start = clip.timeline.start;
    if (o.slot_start) clip.timeline.start = *o.slot_start;
    std::string description = fmt::format("Moved {} to {} · {}", clip.name, to->name, s.scenes[o.scene].name);
    put_in_slot(*to, o.scene, std::move(clip));
    return applied(op::MoveSlotToArrangement{o.to_track, o.scene, o.from_track, start},
                   std::move(description), false, forward);
}

std::optional<Applied> move_slot_to_arrangement(Session& s, const op::MoveSlotToArrangement& o,
                                                const SessionOp& forward) {
    Track* from = s.track_mut(o.from_track);
    const Clip* clip = from ? slot_clip(*from, o.scene) : nullptr;
    if (!clip) return std::nullopt;
    Track* to = s.track_mut(o.to_track);
    // Source and destination may be the same track, as when a slot's clip goes to its own lane.
    if (!to || !accepts(*to, *clip)) return std::nullopt;
    Clip moving = take_from_slot(*from, o.scene);
    // The start the clip had in its slot is handed to the inverse, so that undoing returns the
    // clip exactly as it was.
    const Samples slot_start = std::exchange(moving.timeline.start, o.start);
    const ClipId id = moving.id;
    std::string description = fmt::format("Moved {} to {}", moving.name, to->name);
    // Keeps the arranged clips in ascending order of start, behind those with an equal start:
    // among starts 0, 100, 100 and 300, a clip at 100 goes to index 3. Clips it overlaps are not
    // trimmed here; `slot_to_arrangement` puts the operations for that ahead of this one.
    const auto at =
        std::upper_bound(to->clips.begin(), to->clips.end(), o.start,
                         [](Samples p, const Clip& c) { return p.value < c.timeline.start.value; });
    to->clips.insert(at, std::move(moving));
    return applied(op::MoveClipToSlot{id, o.to_track, o.from_track, o.scene, slot_start},
                   std::move(description), false, forward);
}

std::optional<Applied> add_clip_to_slot(Session& s, const op::AddClipToSlot& o, const SessionOp& forward) {
    if (o.scene >= s.scenes.size()) return std::nullopt;
    Track* t = s.track_mut(o.track);
    // An id already used anywhere in the session is refused, since clips are looked up by id.
    if (!t || s.contains_clip(o.clip.id)) return std::nullopt;
    if (!accepts(*t, o.clip) || slot_clip(*t, o.scene)) return std::nullopt;
    // The clip is copied because the operation is kept as the forward half of the record.
    put_in_slot(*t, o.scene, o.clip);
    return applied(op::ClearSlot{o.track, o.scene},
                   fmt::format("Added {} to {} · {}", o.clip.name, t->name, s.scenes[o.scene].name), true,
                   forward);
}

std::optional<Applied> clear_slot(Session& s, const op::ClearSlot& o, const SessionOp& forward) {
    if (o.scene >= s.scenes.size()) return std::nullopt;
    Track* t = s.track_mut(o.track);
    if (!t || !slot_clip(*t, o.scene)) return std::nullopt;
    // The whole clip is taken out and travels in the inverse, so undoing needs nothing else to
    // bring it back.
    Clip clip = take_from_slot(*t, o.scene);
    // After the clip is gone the track may not go on naming this slot as playing.
    stop_if_playing(*t, o.scene);
    std::string description =
        fmt::format("Cleared {} from {} · {}", clip.name, t->name, s.scenes[o.scene].name);
    return applied(op::AddClipToSlot{std::move(clip), o.track, o.scene}, std::move(description), true,
                   forward);
}

// Changes the length on the timeline alone and leaves the content window as it was. Zero is
// refused, and so is the length the clip already has.
std::optional<Applied> set_clip_length(Session& s, const op::SetClipLength& o, const SessionOp& forward) {
    Track* t = s.track_mut(o.track);
    Clip* clip = t ? t->clip_mut(o.clip) : nullptr;
    if (!clip || o.length.value == 0 || clip->timeline.duration == o.length) return std::nullopt;
    const Samples previous = std::exchange(clip->timeline.duration, o.length);
    return applied(op::SetClipLength{o.track, o.clip, previous},
                   fmt::format("Set {} length on {}", clip->name, t->name), false, forward);
}

// ---- launcher state

// A playing slot needs the session source and a clip in that slot.
bool can_play(const Track& t, const std::optional<std::uint64_t>& playing, PlaybackSource source) {
    // A state that plays nothing is allowed with either source.
    if (!playing) return true;
    return source == PlaybackSource::Session && *playing < t.slots.size() && t.slots[*playing].has_value();
}

// `with_pending` is false for `SetLaunchers`, which neither writes nor restores pending launches,
// and true for `QueueLaunchers`, which does both.
LauncherEntry state_of(const Track& t, bool with_pending) {
    LauncherEntry e;
    e.track = t.id;
    e.source = t.source;
    e.playing = t.playing_slot;
    e.playing_since = t.playing_since;
    if (with_pending) e.pending = t.pending_launch;
    return e;
}

// A launcher state already in effect is refused as no change, except where an
// inverse puts it back or a redo finds it already so (Session::redoing); the same
// holds for the bulk operations below.
std::optional<Applied> set_launcher(Session& s, const op::SetLauncher& o, const SessionOp& forward) {
    Track* t = s.track_mut(o.track);
    if (!t) return std::nullopt;
    if (!s.restoring && !s.redoing && t->source == o.source && t->playing_slot == o.playing &&
        t->playing_since == o.playing_since)
        return std::nullopt;
    // An inverse skips this check, because the slot it names may have been emptied since.
    if (!s.restoring && !can_play(*t, o.playing, o.source)) return std::nullopt;
    // Recorded before the track is written, as the old values are gone afterwards.
    op::SetLauncher inverse{t->playing_slot, t->playing_since, o.track, t->source};
    t->source = o.source;
    t->playing_slot = o.playing;
    t->playing_since = o.playing_since;
    std::string description;
    // Slots are counted from 1 in the text: slot index 0 reads "scene 1".
    if (o.playing)
        description = fmt::format("Launched {} · scene {}", t->name, *o.playing + 1);
    else if (o.source == PlaybackSource::Arrangement)
        description = fmt::format("Returned {} to the arrangement", t->name);
    else
        description = fmt::format("Stopped {}", t->name);
    return applied(std::move(inverse), std::move(description), false, forward);
}

// The bulk launcher operations refuse a list that names a track twice: the
// inverse would then not bring back the track's first state. An inverse puts the
// recorded states back without the slot checks: a slot it names may have been
// emptied since by an edit that leaves the launcher state alone, and a state an
// edit in between already stopped is no reason to refuse the undo.
bool names_a_track_twice(const std::vector<LauncherEntry>& entries) {
    std::unordered_set<TrackId> seen;
    for (const auto& e : entries)
        if (!seen.insert(e.track).second) return true;
    return false;
}

std::string track_count(std::size_t n) { return fmt::format("{} track{}", n, n == 1 ? "" : "s"); }

// Every entry plays (or queues) the same scene index: that index.
template <class SlotOf>
std::optional<std::uint64_t> common_scene(const std::vector<LauncherEntry>& entries, const SlotOf& slot_of) {
    // Entries for slots 2, 2 and 2 give 2; one entry without a slot, or one with another slot,
    // gives nothing, and so does an empty list.
    std::optional<std::uint64_t> common;
    for (const auto& e : entries) {
        const std::optional<std::uint64_t> slot = slot_of(e);
        if (!slot || (common && *common != *slot)) return std::nullopt;
        common = slot;
    }
    return common;
}

std::optional<Applied> set_launchers(Session& s, const op::SetLaunchers& o, const SessionOp& forward) {
    if (o.entries.empty() || s.tracks.empty() || names_a_track_twice(o.entries)) return std::nullopt;
    bool differs = false;
    // Every entry is checked before any track is written, so one bad entry refuses the whole list
    // and no track is left half changed.
    for (const auto& e : o.entries) {
        const Track* t = s.track(e.track);
        if (!t || (!s.restoring && !can_play(*t, e.playing, e.source))) return std::nullopt;
        // One differing track is enough for the operation to count as a change; entries that
        // already match are then written again with no effect.
        differs = differs || t->source != e.source || t->playing_slot != e.playing ||
                  t->playing_since != e.playing_since;
    }
    if (!differs && !s.restoring && !s.redoing) return std::nullopt;
    op::SetLaunchers inverse;
    for (const auto& e : o.entries) {
        Track* t = s.track_mut(e.track);
        // With each track named once, these entries hold the states from before the operation and
        // can be put back in any order.
        inverse.entries.push_back(state_of(*t, false));
        t->source = e.source;
        t->playing_slot = e.playing;
        t->playing_since = e.playing_since;
    }
    const auto scene = common_scene(o.entries, [](const LauncherEntry& e) { return e.playing; });
    std::string description =
        scene ? fmt::format("Launched {}", scene_name(s, static_cast<std::size_t>(*scene)))
              : fmt::format("Returned {} to the arrangement", track_count(o.entries.size()));
    return applied(std::move(inverse), std::move(description), false, forward);
}

std::optional<Applied> queue_launchers(Session& s, const op::QueueLaunchers& o, const SessionOp& forward) {
    if (o.entries.empty() || s.tracks.empty() || names_a_track_twice(o.entries)) return std::nullopt;
    bool differs = false;
    for (const auto& e : o.entries) {
        const Track* t = s.track(e.track);
        if (!t) return std::nullopt;
        if (!s.restoring) {
            // A queued slot must hold a clip now, though it may lose it before the launch is due;
            // `settle_launches` checks again at that moment. A pending stop has no slot to check.
            if (e.pending && e.pending->slot && !slot_clip(*t, static_cast<std::size_t>(*e.pending->slot)))
                return std::nullopt;
            if (!can_play(*t, e.playing, e.source)) return std::nullopt;
        }
        // Unlike in `set_launchers`, the pending launch takes part in the comparison, so queueing
        // another firing position for the same slot counts as a change.
        differs = differs || t->source != e.source || t->playing_slot != e.playing ||
                  t->playing_since != e.playing_since || t->pending_launch != e.pending;
    }
    if (!differs && !s.restoring && !s.redoing) return std::nullopt;
    op::QueueLaunchers inverse;
    for (const auto& e : o.entries) {
        Track* t = s.track_mut(e.track);
        inverse.entries.push_back(state_of(*t, true));
        // All four fields are written. Commands that only queue pass the track's present state for
        // the other three, which leaves playback untouched until the launch is due.
        t->pending_launch = e.pending;
        t->source = e.source;
        t->playing_slot = e.playing;
        t->playing_since = e.playing_since;
    }
    const auto scene = common_scene(o.entries, [](const LauncherEntry& e) -> std::optional<std::uint64_t> {
        if (!e.pending) return std::nullopt;
        return e.pending->slot;
    });
    std::string description = scene
                                  ? fmt::format("Queued {}", scene_name(s, static_cast<std::size_t>(*scene)))
                                  : fmt::format("Queued {} to stop", track_count(o.entries.size()));
    return applied(std::move(inverse), std::move(description), false, forward);
}

}  // namespace

// Hands an operation to the one handler for its type. An empty result means refused, and the
// handlers refuse before changing anything, so the session is then as it was. Otherwise the result
// carries the inverse that undoes the change. A new operation in this domain needs a branch here,
// or it ends in the broken invariant at the bottom.
std::optional<Applied> reduce_launcher(Session& session, const SessionOp& operation) {
    invariant(operation.reducer_domain() == ReducerDomain::Launcher,
              "operation dispatched to the wrong reducer domain");
    if (const auto* o = operation.as<op::AddScene>()) return add_scene(session, *o, operation);
    if (const auto* o = operation.as<op::RemoveScene>()) return remove_scene(session, *o, operation);
    if (const auto* o = operation.as<op::SetSceneStart>()) return set_scene_start(session, *o, operation);
    if (const auto* o = operation.as<op::SetSceneName>()) return set_scene_name(session, *o, operation);
    if (const auto* o = operation.as<op::SetSceneKey>()) return set_scene_key(session, *o, operation);
    if (const auto* o = operation.as<op::MoveSlotToSlot>()) return move_slot_to_slot(session, *o, operation);
    if (const auto* o = operation.as<op::MoveClipToSlot>()) return move_clip_to_slot(session, *o, operation);
    if (const auto* o = operation.as<op::MoveSlotToArrangement>())
        return move_slot_to_arrangement(session, *o, operation);
    if (const auto* o = operation.as<op::AddClipToSlot>()) return add_clip_to_slot(session, *o, operation);
    if (const auto* o = operation.as<op::ClearSlot>()) return clear_slot(session, *o, operation);
    if (const auto* o = operation.as<op::SetClipLength>()) return set_clip_length(session, *o, operation);
    if (const auto* o = operation.as<op::SetLauncher>()) return set_launcher(session, *o, operation);
    if (const auto* o = operation.as<op::SetLaunchers>()) return set_launchers(session, *o, operation);
    if (const auto* o = operation.as<op::QueueLaunchers>()) return queue_launchers(session, *o, operation);
    // Reached when the domain is right but none of the types above matches.
    invariant_broken("operation dispatched to the wrong reducer domain");
}

}  // namespace velmora
