// The events-, media- and export-domain reducers: event clip edits, asset
// records and imported media, and the delivery's artifacts and loudness target.
#include <algorithm>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "model/session/outside_text.hpp"
#include "model/session/session.hpp"

namespace velmora {

namespace {

// Both pointers are borrowed from the session and are set together: find_clip returns a Found only
// when the track and the clip both exist, so callers test the optional and not the members.
struct Found {
    Track* track = nullptr;
    Clip* clip = nullptr;
};

std::optional<Found> find_clip(Session& s, TrackId track_id, ClipId clip_id) {
    Track* t = s.track_mut(track_id);
    Clip* clip = t ? t->clip_mut(clip_id) : nullptr;
    if (!clip) return std::nullopt;
    return Found{t, clip};
}

// ---- events

std::optional<Applied> set_clip_notes(Session& s, const op::SetClipNotes& o, const SessionOp& forward) {
    const auto f = find_clip(s, o.track, o.clip);
    if (!f) return std::nullopt;
    // The clip hands back the notes it held, and these become the payload of the inverse. The same
    // pattern runs through the event edits below: change the clip, keep what it returns, and build
    // the undo operation from that.
    auto previous = f->clip->replace_notes(o.notes);
    if (!previous) return std::nullopt;
    return applied(op::SetClipNotes{std::move(*previous), o.track, o.clip},
                   fmt::format("Edited MIDI in {}", f->clip->name), false, forward);
}

std::optional<Applied> add_notes(Session& s, const op::AddNotes& o, const SessionOp& forward) {
    const auto f = find_clip(s, o.track, o.clip);
    // The clip lookup must come first, as the second test goes through it. Both this test and the
    // loop below dereference o.notes, so the operation has to carry a note list.
    if (!f || !f->clip->add_notes(*o.notes)) return std::nullopt;
    // The inverse needs only ids, because remove_notes collects the full notes again when it runs.
    // Adding notes 4 and 9 gives an inverse that removes 4 and 9.
    std::vector<NoteId> ids;
    ids.reserve(o.notes->size());
    for (const auto& n : *o.notes) ids.push_back(n.id);
    return applied(op::RemoveNotes{std::move(ids), o.track, o.clip},
                   fmt::format("Added {} in {}", session::noun_count(o.notes->size(), "note"), f->clip->name),
                   false, forward);
}

std::optional<Applied> remove_notes(Session& s, const op::RemoveNotes& o, const SessionOp& forward) {
    const auto f = find_clip(s, o.track, o.clip);
    if (!f) return std::nullopt;
    auto removed = f->clip->remove_notes(*o.notes);
    if (!removed) return std::nullopt;
    // The count comes from the notes actually removed, and it must be read before they are moved
    // into the inverse.
    std::string description =
        fmt::format("Removed {} in {}", session::noun_count(removed->size(), "note"), f->clip->name);
    return applied(op::AddNotes{std::move(*removed), o.track, o.clip}, std::move(description), false,
                   forward);
}

std::optional<Applied> set_notes(Session& s, const op::SetNotes& o, const SessionOp& forward) {
    const auto f = find_clip(s, o.track, o.clip);
    if (!f) return std::nullopt;
    // The inverse is another SetNotes holding the earlier values, so undo and redo both pass
    // through this function.
    auto previous = f->clip->set_notes(*o.notes);
    if (!previous) return std::nullopt;
    std::string description =
        fmt::format("Edited {} in {}", session::noun_count(previous->size(), "note"), f->clip->name);
    return applied(op::SetNotes{std::move(*previous), o.track, o.clip}, std::move(description), false,
                   forward);
}

std::optional<Applied> set_clip_lane(Session& s, const op::SetClipLane& o, const SessionOp& forward) {
    const auto f = find_clip(s, o.track, o.clip);
    if (!f) return std::nullopt;
    // The lane is already changed when the switch runs; the kind only decides which inverse fits.
    // An added lane is undone by removing it, a replaced one by setting the earlier lane again,
    // and an unchanged one yields no Applied at all.
    LaneChange change = f->clip->set_lane(o.lane);
    std::string description = fmt::format("Set {} in {}", o.lane.target().label(), f->clip->name);
    switch (change.kind) {
        case LaneChange::Unchanged: return std::nullopt;
        case LaneChange::Added:
            // Target and voice together pick the lane to remove, so the inverse has to carry both.
            return applied(op::RemoveClipLane{o.lane.target(), o.track, o.clip, o.lane.voice()},
                           std::move(description), false, forward);
        case LaneChange::Replaced:
            // The earlier lane is dereferenced only in this case.
            return applied(op::SetClipLane{std::move(*change.previous), o.track, o.clip},
                           std::move(description), false, forward);
    }
    return std::nullopt;
}

std::optional<Applied> remove_clip_lane(Session& s, const op::RemoveClipLane& o, const SessionOp& forward) {
    const auto f = find_clip(s, o.track, o.clip);
    if (!f) return std::nullopt;
    // The whole removed lane is kept, so the inverse can put it back through set_clip_lane.
    auto removed = f->clip->remove_lane(o.target, o.voice);
    if (!removed) return std::nullopt;
    std::string description = fmt::format("Removed {} from {}", o.target.label(), f->clip->name);
    return applied(op::SetClipLane{std::move(*removed), o.track, o.clip}, std::move(description), false,
                   forward);
}

std::optional<Applied> set_clip_source(Session& s, const op::SetClipSource& o, const SessionOp& forward) {
    const auto f = find_clip(s, o.track, o.clip);
    if (!f) return std::nullopt;
    // The earlier segment comes back from the clip and goes into an inverse of the same type. An
    // empty result means there is nothing to undo, so no Applied is built.
    const auto previous = f->clip->replace_source_segment(o.source);
    if (!previous) return std::nullopt;
    return applied(op::SetClipSource{o.track, o.clip, *previous}, fmt::format("Trimmed {}", f->clip->name),
                   false, forward);
}

std::optional<Applied> set_clip_looping(Session& s, const op::SetClipLooping& o, const SessionOp& forward) {
    const auto f = find_clip(s, o.track, o.clip);
    if (!f) return std::nullopt;
    auto* events = std::get_if<EventClip>(&f->clip->content);
    // Looping belongs to the event sequence, so clips with other content are refused. Refusing an
    // equal value as well is what makes the inverse correct: past this test the old value must be
    // the opposite of o.looping.
    if (!events || events->sequence().looping() == o.looping) return std::nullopt;
    events->sequence_mut().set_looping(o.looping);
    return applied(op::SetClipLooping{o.track, o.clip, !o.looping},
                   fmt::format("{} {}", o.looping ? "Looped" : "Unlooped", f->clip->name), false, forward);
}

std::optional<Applied> set_clip_content(Session& s, const op::SetClipContent& o, const SessionOp& forward) {
    Track* t = s.track_mut(o.track);
    // The new content must belong to the domain the track takes as input. This is tested before
    // the clip is touched, so a mismatch leaves the old content in place.
    if (!t || t->input_domain != content_domain(o.content)) return std::nullopt;
    Clip* clip = t->clip_mut(o.clip);
    if (!clip) return std::nullopt;
    auto previous = clip->replace_content(o.content);
    if (!previous) return std::nullopt;
    return applied(op::SetClipContent{std::move(*previous), o.track, o.clip},
                   fmt::format("Replaced {} content", clip->name), false, forward);
}

// ---- media

std::optional<Applied> set_asset_record(Session& s, const op::SetAssetRecord& o, const SessionOp& forward) {
    const auto current = s.assets.find(o.asset);
    const bool had = current != s.assets.end();
    std::optional<AssetRecord> previous;
    // The old record is copied out now because current refers into the map, and the code below
    // overwrites or erases that very element. The copy stays empty if the asset had no record, and
    // an inverse with an empty record takes the erase branch, so undoing a first record removes
    // it.
    if (had) previous = current->second;
    std::string description;
    if (o.record) {
        // Writing an equal record is treated as no change, which keeps an empty step from being
        // returned as an edit.
        if (had && current->second == *o.record) return std::nullopt;
        // A path the document could not hold; an inverse puts back what was there.
        if (!s.restoring && utf8_refusal("the asset's path", o.record->locator)) return std::nullopt;
        s.assets.insert_or_assign(o.asset, *o.record);
        description = fmt::format("{} asset {}", had ? "Relinked" : "Added", o.asset);
    } else {
        // Without a record there is nothing to erase, and current would be the end iterator, which
        // must not reach erase.
        if (!had) return std::nullopt;
        s.assets.erase(current);
        description = fmt::format("Removed asset {}", o.asset);
    }
    return applied(op::SetAssetRecord{std::move(previous), o.asset}, std::move(description), true, forward);
}

std::optional<Applied> import_media(Session& s, const op::ImportMedia& o, const SessionOp& forward) {
    // An asset may appear only once in the media list. The lookups by asset id stop at the first
    // match, so a second entry would be hidden from them.
    if (std::any_of(s.media.begin(), s.media.end(),
                    [&](const ImportedMedia& m) { return m.asset == o.asset; }))
        return std::nullopt;
    // A fresh import needs a locator with more than white space in it. An operation carrying
    // restore data skips this test and the next, so an entry that was already in the list can
    // return as it was.
    if (!o.restore && text::trim(o.profile.locator).empty()) return std::nullopt;
    // Every way into the media list (imports, recorded takes, arrivals) passes here.
    if (!o.restore && media_refusal(o.profile)) return std::nullopt;
    // The record this replaces goes back on undo.
    std::optional<AssetRecord> replaced;
    // This copy must be made before either branch below writes to or erases the same record.
    if (const auto current = s.assets.find(o.asset); current != s.assets.end()) replaced = current->second;
    if (o.restore) {
        // Undoing ForgetMedia: the record and the list entry come back as they were.
        if (o.restore->record)
            s.assets.insert_or_assign(o.asset, *o.restore->record);
        else
            s.assets.erase(o.asset);
        // The stored position is capped at the list's length: position 5 in a list of 3 becomes 3,
        // which appends. Without the cap the insert iterator could lie past the end.
        const std::size_t at = std::min(o.restore->position, s.media.size());
        s.media.insert(s.media.begin() + static_cast<std::ptrdiff_t>(at), ImportedMedia{o.asset, o.profile});
    } else {
        // A fresh import writes an online record from the profile's locator, replacing any record
        // under that id, and goes to the end of the list.
        s.assets.insert_or_assign(o.asset, AssetRecord{o.profile.locator, AssetState::Online});
        s.media.push_back(ImportedMedia{o.asset, o.profile});
    }
    return applied(op::ForgetMedia{o.asset, std::move(replaced)}, fmt::format("Imported {}", o.profile.name),
                   true, forward);
}

// The inverse carries the asset's record as it was, so undo brings back a
// relinked or offline asset unchanged rather than a fresh online record; the
// inverse of an import puts back the record the import replaced.
std::optional<Applied> forget_media(Session& s, const op::ForgetMedia& o, const SessionOp& forward) {
    // Undoing an import puts back clips that named the asset before it came.
    if (!s.restoring && s.media_in_use(o.asset)) return std::nullopt;
    const auto entry = std::find_if(s.media.begin(), s.media.end(),
                                    [&](const ImportedMedia& m) { return m.asset == o.asset; });
    if (entry == s.media.end()) return std::nullopt;
    op::ImportMedia inverse;
    inverse.asset = o.asset;
    // The profile is moved out before the entry is erased, so the description further down has to
    // take the name from the inverse.
    inverse.profile = std::move(entry->profile);
    op::RestoredMedia restore;
    // The index must be worked out while the iterator is still valid, that is, before the erase on
    // the next line.
    restore.position = static_cast<std::size_t>(entry - s.media.begin());
    s.media.erase(entry);
    // An asset can be listed without a record. Then restore.record stays empty, and import_media
    // erases the record on undo instead of writing one.
    if (const auto record = s.assets.find(o.asset); record != s.assets.end()) {
        restore.record = std::move(record->second);
        s.assets.erase(record);
    }
    // This comes after the current record has been saved and erased. Done earlier, the kept record
    // would be captured as the current one and then erased with it.
    if (o.keep) s.assets.insert_or_assign(o.asset, *o.keep);
    inverse.restore = std::move(restore);
    std::string description = fmt::format("Forgot {}", inverse.profile.name);
    return applied(std::move(inverse), std::move(description), true, forward);
}

// ---- export

std::optional<std::size_t> artifact_position(const Session& s, ArtifactId id) {
    // Returns an index and not a pointer, so that callers can store it in an inverse and use it
    // again after the list has changed.
    const auto& list = s.delivery.artifacts;
    const auto it =
        std::find_if(list.begin(), list.end(), [&](const delivery::ExportArtifact& a) { return a.id == id; });
    if (it == list.end()) return std::nullopt;
    return static_cast<std::size_t>(it - list.begin());
}

std::optional<Applied> add_artifact(Session& s, const op::AddArtifact& o, const SessionOp& forward) {
    // Artifact ids must be unique, because the other export edits find their artifact by id and
    // take the first match.
    if (artifact_position(s, o.artifact.id)) return std::nullopt;
    auto& list = s.delivery.artifacts;
    // A position beyond the end appends, so a stored index remains usable when the list has become
    // shorter.
    const std::size_t at = std::min(o.position, list.size());
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), o.artifact);
    return applied(op::RemoveArtifact{o.artifact.id},
                   fmt::format("Added {} to the delivery", o.artifact.name), true, forward);
}

std::optional<Applied> remove_artifact(Session& s, const op::RemoveArtifact& o, const SessionOp& forward) {
    const auto p = artifact_position(s, o.artifact);
    if (!p) return std::nullopt;
    auto& list = s.delivery.artifacts;
    // The artifact is moved out before its element is erased, and the inverse receives it along
    // with its old index. Removing the second of three therefore puts it back at index 1.
    delivery::ExportArtifact removed = std::move(list[*p]);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(*p));
    std::string description = fmt::format("Removed {} from the delivery", removed.name);
    return applied(op::AddArtifact{std::move(removed), *p}, std::move(description), true, forward);
}

std::optional<Applied> set_artifact(Session& s, const op::SetArtifact& o, const SessionOp& forward) {
    const auto p = artifact_position(s, o.id);
    // The replacement must keep the id it is filed under. Otherwise the inverse, which looks up
    // o.id, would no longer find the artifact.
    if (!p || o.artifact.id != o.id) return std::nullopt;
    auto& slot = s.delivery.artifacts[*p];
    // The description compares the stored artifact with the new one, so it must be made before the
    // exchange. If none comes back, the artifact is left as it is.
    auto description = slot.change_description(o.artifact);
    if (!description) return std::nullopt;
    delivery::ExportArtifact previous = std::exchange(slot, o.artifact);
    return applied(op::SetArtifact{std::move(previous), o.id}, std::move(*description), false, forward);
}

std::optional<Applied> move_artifact(Session& s, const op::MoveArtifact& o, const SessionOp& forward) {
    const auto p = artifact_position(s, o.artifact);
    if (!p) return std::nullopt;
    auto& list = s.delivery.artifacts;
    // The target is the index the artifact has after the move. With A, B, C, D, moving A to 2
    // first leaves B, C, D and then gives B, C, A, D; the inverse moves A back to 0. Subtracting 1
    // can't wrap, since a found artifact means the list isn't empty.
    const std::size_t target = std::min(o.position, list.size() - 1);
    if (target == *p) return std::nullopt;
    delivery::ExportArtifact moving = std::move(list[*p]);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(*p));
    std::string description = fmt::format("Moved {}", moving.name);
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(target), std::move(moving));
    return applied(op::MoveArtifact{o.artifact, *p}, std::move(description), false, forward);
}

std::optional<Applied> set_delivery_spec(Session& s, const op::SetDeliverySpec& o, const SessionOp& forward) {
    auto& current = s.delivery.loudness;
    // Both sides are optional, so clearing a spec that isn't set also counts as no change.
    if (current == o.spec) return std::nullopt;
    std::string description = o.spec ? fmt::format("Set the delivery to {}", o.spec->name)
                                     : std::string("Cleared the delivery's loudness spec");
    // The exchange keeps the old spec for the inverse. If there was none, the inverse carries an
    // empty spec, and undoing the first spec clears it again.
    std::optional<delivery::LoudnessSpec> previous = std::exchange(current, o.spec);
    return applied(op::SetDeliverySpec{std::move(previous)}, std::move(description), false, forward);
}

}  // namespace

// Tries each events operation in turn and passes the whole operation along as the forward half of
// the Applied result, next to the inverse its handler builds. An empty result means the handler
// refused or found nothing to change. An operation type added to this domain needs its own line
// here, or it falls through to the broken invariant at the end.
std::optional<Applied> reduce_events(Session& session, const SessionOp& operation) {
    invariant(operation.reducer_domain() == ReducerDomain::Events,
              "operation dispatched to the wrong reducer domain");
    if (const auto* o = operation.as<op::SetClipNotes>()) return set_clip_notes(session, *o, operation);
    if (const auto* o = operation.as<op::AddNotes>()) return add_notes(session, *o, operation);
    if (const auto* o = operation.as<op::RemoveNotes>()) return remove_notes(session, *o, operation);
    if (const auto* o = operation.as<op::SetNotes>()) return set_notes(session, *o, operation);
    if (const auto* o = operation.as<op::SetClipLane>()) return set_clip_lane(session, *o, operation);
    if (const auto* o = operation.as<op::RemoveClipLane>()) return remove_clip_lane(session, *o, operation);
    if (const auto* o = operation.as<op::SetClipSource>()) return set_clip_source(session, *o, operation);
    if (const auto* o = operation.as<op::SetClipLooping>()) return set_clip_looping(session, *o, operation);
    if (const auto* o = operation.as<op::SetClipContent>()) return set_clip_content(session, *o, operation);
    invariant_broken("operation dispatched to the wrong reducer domain");
}

// Works like reduce_events for asset records and the media list. Importing and forgetting are each
// other's inverses, so a change to what one of them stores has to be matched in the other.
std::optional<Applied> reduce_media(Session& session, const SessionOp& operation) {
    invariant(operation.reducer_domain() == ReducerDomain::Media,
              "operation dispatched to the wrong reducer domain");
    if (const auto* o = operation.as<op::SetAssetRecord>()) return set_asset_record(session, *o, operation);
    if (const auto* o = operation.as<op::ImportMedia>()) return import_media(session, *o, operation);
    if (const auto* o = operation.as<op::ForgetMedia>()) return forget_media(session, *o, operation);
    invariant_broken("operation dispatched to the wrong reducer domain");
}

// Handles the delivery's artifacts and loudness spec. Adding and removing undo each other, while
// the set and move operations are undone by one of their own type.
std::optional<Applied> reduce_export(Session& session, const SessionOp& operation) {
    invariant(operation.reducer_domain() == ReducerDomain::Export,
              "operation dispatched to the wrong reducer domain");
    if (const auto* o = operation.as<op::AddArtifact>()) return add_artifact(session, *o, operation);
    if (const auto* o = operation.as<op::RemoveArtifact>()) return remove_artifact(session, *o, operation);
    if (const auto* o = operation.as<op::SetArtifact>()) return set_artifact(session, *o, operation);
    if (const auto* o = operation.as<op::MoveArtifact>()) return move_artifact(session, *o, operation);
    if (const auto* o = operation.as<op::SetDeliverySpec>()) return set_delivery_spec(session, *o, operation);
    invariant_broken("operation dispatched to the wrong reducer domain");
}

}  // namespace velmora
