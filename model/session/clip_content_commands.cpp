// Session commands that change what one clip holds: its sequence, window and
// loop flag, its notes and its controller lanes; and the commits of planned
// clipboard pastes and cuts.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/numbers.hpp"
#include "model/session/session.hpp"
#include "model/xml/event_xml.hpp"

namespace velmora {
namespace {

// The edit kinds that refusals here are filed under. set_loop_window uses kSetClipSource, since
// set_clip_source carries out its edit.
constexpr const char* kSetClipContent = "SetClipContent";
constexpr const char* kSetClipSource = "SetClipSource";
constexpr const char* kSetClipLooping = "SetClipLooping";

// Gives null both for a missing clip and for one without events; commands that word these two
// cases differently look the clip up themselves. The pointer leads into the session's own data, so
// it must not be kept across an edit.
const EventSequence* sequence_of(const Session& session, TrackId track_id, ClipId clip_id) {
    const Clip* c = session.clip(track_id, clip_id);
    if (c == nullptr || c->events() == nullptr) return nullptr;
    return &c->events()->sequence();
}

EditRefusal refusal(const char* kind, std::string text) {
    return EditRefusal::rejected_named(kind, std::move(text));
}

// Notes placed after the material moved `room` ticks later, as one content edit.
// `adding` chooses between new notes and new versions of stored ones.
std::expected<std::string, EditRefusal> place_with_room(Session& session, TrackId track_id, ClipId clip_id,
                                                        const std::vector<Note>& notes, Ticks room,
                                                        bool adding, std::uint64_t at,
                                                        gui::Context<Session>& cx) {
    const EventSequence* sequence = sequence_of(session, track_id, clip_id);
    if (sequence == nullptr) {
        return std::unexpected(
            refusal(kSetClipContent, "this clip holds no events — only an event clip has notes to place"));
    }
    // Works on a new sequence and leaves the stored one alone, so a refusal further down has
    // nothing to take back.
    auto moved = sequence->reanchored(room);
    if (!moved) {
        return std::unexpected(
            refusal(kSetClipContent, "that position cannot be opened in front of this material"));
    }
    // The notes are used at the positions they carry and are not shifted by `room`, so callers
    // must give positions that count from the new start.
    const bool placed = adding ? moved->add_notes(notes) : moved->set_notes(notes).has_value();
    if (!placed) return std::unexpected(refusal(kSetClipContent, "the clip does not accept those notes"));
    // One operation carries both the shifted material and the notes, so neither can take effect
    // without the other.
    return session.try_apply(op::SetClipContent{EventClip(std::move(*moved)), track_id, clip_id}, at, cx);
}

template <class T>
std::shared_ptr<const std::vector<T>> shared_note_list(std::vector<T> values) {
    // Serves lists of notes and lists of note ids alike. The vector is moved into shared,
    // read-only storage, so passing it on copies a pointer and not the list.
    return std::make_shared<const std::vector<T>>(std::move(values));
}

// Notes pasted into one event clip under fresh ids, with the lanes of those
// notes, as one record.
std::expected<PasteReceipt, ClipboardRefusal> paste_notes(Session& s, const PastePlan::Notes& plan,
                                                          std::uint64_t at, gui::Context<Session>& cx) {
    const Track* t = s.track(plan.track);
    const Clip* c = t == nullptr ? nullptr : t->clip(plan.clip);
    if (c == nullptr) return std::unexpected(ClipboardRefusal::NoLane);
    if (c->events() == nullptr) return std::unexpected(ClipboardRefusal::Incompatible);
    const EventSequence& sequence = c->events()->sequence();
    // The empty case needs its own test, because all_of is true for an empty list.
    if (plan.notes.empty() ||
        !std::ranges::all_of(plan.notes, [](const Note& n) { return n.well_formed(); })) {
        return std::unexpected(ClipboardRefusal::Malformed);
    }
    // Maps the ids the notes have in the plan to their new ones, so the lanes can be pointed at
    // the pasted notes.
    std::map<std::uint64_t, NoteId> renumbered;
    std::vector<Note> notes;
    std::vector<NoteId> ids;
    // Numbering starts at the clip's next free id. If that is 20, planned notes 3 and 9 become 20
    // and 21.
    std::uint64_t next = sequence.next_note_id().value;
    for (Note n : plan.notes) {
        const NoteId fresh{next};
        next = num::saturating_add(next, std::uint64_t{1});
        // emplace keeps the first entry, so if an id occurs twice in the plan, both notes get
        // fresh ids and its lanes go to the first.
        renumbered.emplace(n.id.value, fresh);
        n.id = fresh;
        ids.push_back(fresh);
        notes.push_back(n);
    }
    std::vector<SessionOp> ops;
    // A positive reanchor needs the existing material moved as well, which takes a whole new
    // content. Otherwise the notes are simply added to what is there.
    if (plan.reanchor.value > 0) {
        auto moved = sequence.reanchored(plan.reanchor);
        if (!moved || !moved->add_notes(notes)) return std::unexpected(ClipboardRefusal::Incompatible);
        ops.emplace_back(op::SetClipContent{EventClip(std::move(*moved)), plan.track, plan.clip});
    } else {
        ops.emplace_back(op::AddNotes{notes, plan.track, plan.clip});
    }
    for (const ControlLane& lane : plan.lanes) {
        // Only lanes bound to a note belong in a paste of notes, and that note must be one of
        // those pasted. Anything else refuses the paste before an operation is applied.
        if (lane.target().kind != ControlTargetKind::Note)
            return std::unexpected(ClipboardRefusal::Malformed);
        const auto target = renumbered.find(lane.target().note.value);
        if (target == renumbered.end()) return std::unexpected(ClipboardRefusal::Malformed);
        // The lane operations follow the one that adds the notes, so each target note exists by
        // the time its lane is set.
        ops.emplace_back(
            op::SetClipLane{ControlLane(ControlTarget::for_note(target->second), lane.voice(), lane.points()),
                            plan.track, plan.clip});
    }
    if (!s.apply_group_tracked(std::move(ops), fmt::format("Pasted {} notes", notes.size()), at, cx)) {
        return std::unexpected(ClipboardRefusal::Incompatible);
    }
    // The receipt lists the new ids in the order of the plan's notes.
    return PasteReceipt{PasteReceipt::Notes{plan.track, plan.clip, std::move(ids)}};
}

}  // namespace

std::optional<Note> Session::note(TrackId track_id, ClipId clip_id, NoteId note_id) const {
    const EventSequence* sequence = sequence_of(*this, track_id, clip_id);
    if (sequence == nullptr) return std::nullopt;
    const Note* n = sequence->note(note_id);
    if (n == nullptr) return std::nullopt;
    // Returns a copy, which stays valid when the clip is edited later.
    return *n;
}

bool Session::accepts_notes(TrackId track_id, ClipId clip_id, const std::vector<Note>& notes) const {
    if (sequence_of(*this, track_id, clip_id) == nullptr) return false;
    // An empty list passes on an event clip, so the editing commands test for emptiness
    // themselves.
    return std::ranges::all_of(notes, [](const Note& n) { return n.well_formed(); });
}

std::expected<std::string, EditRefusal> Session::set_clip_events(TrackId track_id, ClipId clip_id,
                                                                 std::string_view text, std::uint64_t at,
                                                                 gui::Context<Session>& cx) {
    const Clip* c = clip(track_id, clip_id);
    if (c == nullptr) return std::unexpected(refusal(kSetClipContent, "no clip here by that id"));
    if (c->events() == nullptr) {
        return std::unexpected(refusal(
            kSetClipContent, "this clip holds no events — only an event clip has a sequence to write"));
    }
    // The text is parsed in full before anything is applied. A parse error leaves the clip as it
    // was, and its message becomes the refusal's text.
    auto sequence = event_xml::from_xml(text);
    if (!sequence) return std::unexpected(refusal(kSetClipContent, sequence.error().display()));
    // The parsed sequence replaces the whole content; nothing is merged with the old one.
    return try_apply(op::SetClipContent{EventClip(std::move(*sequence)), track_id, clip_id}, at, cx);
}

std::expected<std::string, EditRefusal> Session::set_clip_source(TrackId track_id, ClipId clip_id,
                                                                 EventSegment segment, std::uint64_t at,
                                                                 gui::Context<Session>& cx) {
    const Clip* c = clip(track_id, clip_id);
    if (c == nullptr) return std::unexpected(refusal(kSetClipSource, "the clip was not found"));
    if (c->events() == nullptr) {
        return std::unexpected(refusal(kSetClipSource, "only event clips have an event source window"));
    }
    return try_apply(op::SetClipSource{track_id, clip_id, segment}, at, cx);
}

std::expected<std::string, EditRefusal> Session::set_loop_window(TrackId track_id, ClipId clip_id,
                                                                 Ticks offset, Ticks window_length,
                                                                 std::uint64_t at,
                                                                 gui::Context<Session>& cx) {
    const EventSequence* sequence = sequence_of(*this, track_id, clip_id);
    if (sequence == nullptr) {
        return std::unexpected(
            refusal(kSetClipSource, "this clip holds no events — only an event clip has a window to set"));
    }
    // The offset and length are taken as ticks of the clip's own resolution, so the segment
    // carries the same ppq and needs no conversion.
    const std::uint32_t ppq = sequence->source().ppq;
    if (window_length.value == 0 || ppq == 0) {
        return std::unexpected(
            refusal(kSetClipSource, "a loop window needs a length above zero, in the clip's own ticks"));
    }
    return set_clip_source(track_id, clip_id, EventSegment{offset, window_length, ppq}, at, cx);
}

std::expected<std::string, EditRefusal> Session::set_clip_looping(TrackId track_id, ClipId clip_id,
                                                                  bool looping, std::uint64_t at,
                                                                  gui::Context<Session>& cx) {
    const Clip* c = clip(track_id, clip_id);
    if (c == nullptr) return std::unexpected(refusal(kSetClipLooping, "the clip was not found"));
    // Asking for the state the clip already has is refused, so no edit is made that changes
    // nothing.
    if (c->events() == nullptr || c->events()->sequence().looping() == looping) {
        return std::unexpected(
            refusal(kSetClipLooping, "the clip is not an event clip or already has that loop state"));
    }
    return try_apply(op::SetClipLooping{track_id, clip_id, looping}, at, cx);
}

void Session::set_clip_lane(TrackId track_id, ClipId clip_id, ControlLane lane, std::uint64_t at,
                            gui::Context<Session>& cx) {
    if (sequence_of(*this, track_id, clip_id) == nullptr) return;
    apply_ignoring_refusal(op::SetClipLane{std::move(lane), track_id, clip_id}, at, cx);
}

void Session::remove_clip_lane(TrackId track_id, ClipId clip_id, const ControlTarget& target, VoiceId voice,
                               std::uint64_t at, gui::Context<Session>& cx) {
    const EventSequence* sequence = sequence_of(*this, track_id, clip_id);
    if (sequence == nullptr) return;
    // Target equality compares the note of a Note target and the number of a Cc one.
    const bool held = std::ranges::any_of(sequence->lanes(), [&](const ControlLane& lane) {
        // Voice and target must both match, as the same target may have a lane for another voice.
        return lane.voice() == voice && lane.target() == target;
    });
    // With no such lane the command ends quietly and no edit is made.
    if (!held) return;
    apply_ignoring_refusal(op::RemoveClipLane{target, track_id, clip_id, voice}, at, cx);
}

bool Session::add_notes(TrackId track_id, ClipId clip_id, SharedNotes notes, std::uint64_t at,
                        gui::Context<Session>& cx) {
    // The null test comes first because the tests after it read the list.
    if (!notes || notes->empty() || !accepts_notes(track_id, clip_id, *notes)) return false;
    for (const Note& n : *notes) {
        // One id that is already in use refuses the whole batch. Changing a stored note is the
        // task of set_notes.
        if (note(track_id, clip_id, n.id)) return false;
    }
    return try_apply(op::AddNotes{std::move(notes), track_id, clip_id}, at, cx).has_value();
}

// Wraps the list and hands over to the shared form, so both overloads go through the same checks.
bool Session::add_notes(TrackId track_id, ClipId clip_id, std::vector<Note> notes, std::uint64_t at,
                        gui::Context<Session>& cx) {
    return add_notes(track_id, clip_id, shared_note_list(std::move(notes)), at, cx);
}

bool Session::add_notes_with_room(TrackId track_id, ClipId clip_id, SharedNotes notes, Ticks room,
                                  std::uint64_t at, gui::Context<Session>& cx) {
    // Without room to open, this is a plain add, which records just the new notes instead of the
    // clip's whole content.
    if (room.value == 0) return add_notes(track_id, clip_id, std::move(notes), at, cx);
    if (!notes) return false;
    return place_with_room(*this, track_id, clip_id, *notes, room, true, at, cx).has_value();
}

bool Session::add_notes_with_room(TrackId track_id, ClipId clip_id, std::vector<Note> notes, Ticks room,
                                  std::uint64_t at, gui::Context<Session>& cx) {
    return add_notes_with_room(track_id, clip_id, shared_note_list(std::move(notes)), room, at, cx);
}

void Session::set_notes(TrackId track_id, ClipId clip_id, SharedNotes notes, std::uint64_t at,
                        gui::Context<Session>& cx) {
    if (!notes || notes->empty() || !accepts_notes(track_id, clip_id, *notes)) return;
    bool differs = false;
    for (const Note& n : *notes) {
        const auto stored = note(track_id, clip_id, n.id);
        // Every note must already be stored under its id. With notes 1, 2 and 7 given and no 7 in
        // the clip, 1 and 2 stay unchanged too.
        if (!stored) return;
        if (!(*stored == n)) differs = true;
    }
    // If all the notes equal their stored versions, no edit is made. One that differs is enough to
    // send the whole list.
    if (!differs) return;
    apply_ignoring_refusal(op::SetNotes{std::move(notes), track_id, clip_id}, at, cx);
}

void Session::set_notes(TrackId track_id, ClipId clip_id, std::vector<Note> notes, std::uint64_t at,
                        gui::Context<Session>& cx) {
    set_notes(track_id, clip_id, shared_note_list(std::move(notes)), at, cx);
}

void Session::set_notes_with_room(TrackId track_id, ClipId clip_id, SharedNotes notes, Ticks room,
                                  std::uint64_t at, gui::Context<Session>& cx) {
    // A room of zero takes the plain path, with its test for unchanged notes; the path below
    // replaces the content without that test.
    if (room.value == 0) {
        set_notes(track_id, clip_id, std::move(notes), at, cx);
        return;
    }
    if (!notes) return;
    (void)place_with_room(*this, track_id, clip_id, *notes, room, false, at, cx);
}

void Session::set_notes_with_room(TrackId track_id, ClipId clip_id, std::vector<Note> notes, Ticks room,
                                  std::uint64_t at, gui::Context<Session>& cx) {
    set_notes_with_room(track_id, clip_id, shared_note_list(std::move(notes)), room, at, cx);
}

void Session::remove_notes(TrackId track_id, ClipId clip_id, SharedNoteIds ids, std::uint64_t at,
                           gui::Context<Session>& cx) {
    if (!ids || ids->empty()) return;
    for (NoteId note_id : *ids) {
        // One unknown id cancels the whole removal.
        if (!note(track_id, clip_id, note_id)) return;
    }
    apply_ignoring_refusal(op::RemoveNotes{std::move(ids), track_id, clip_id}, at, cx);
}

void Session::remove_notes(TrackId track_id, ClipId clip_id, std::vector<NoteId> ids, std::uint64_t at,
                           gui::Context<Session>& cx) {
    remove_notes(track_id, clip_id, shared_note_list(std::move(ids)), at, cx);
}

bool Session::apply_cut(const CutPlan& plan, std::uint64_t at, gui::Context<Session>& cx) {
    if (const auto* notes = std::get_if<CopySource::Notes>(&plan.value)) {
        if (!notes->notes || notes->notes->empty()) return false;
        for (NoteId note_id : *notes->notes) {
            // A cut is all or nothing: a note that has gone since the plan was made stops it
            // before anything is removed.
            if (!note(notes->track, notes->clip, note_id)) return false;
        }
        return apply_group({op::RemoveNotes{notes->notes, notes->track, notes->clip}}, "Cut notes", at, cx);
    }
    // The plan holds either notes or clips. With notes ruled out above, std::get relies on clips
    // being there and would throw otherwise.
    const auto& clips = std::get<CopySource::Clips>(plan.value);
    if (!clips.clips || clips.clips->empty()) return false;
    std::vector<SessionOp> ops;
    for (const auto& [track_id, clip_id] : *clips.clips) {
        const Track* t = track(track_id);
        // Searches the arrangement clips alone. Unlike remove_clips, which skips missing clips, a
        // cut fails on the first one.
        if (t == nullptr || std::ranges::none_of(t->clips, [&](const Clip& c) { return c.id == clip_id; })) {
            return false;
        }
        ops.emplace_back(op::RemoveClip{track_id, clip_id});
    }
    // Taken now, because the operations are moved away in the next statement.
    const std::size_t count = ops.size();
    return apply_group_tracked(std::move(ops), fmt::format("Cut {} clips", count), at, cx).has_value();
}

std::expected<PasteReceipt, ClipboardRefusal> Session::apply_paste(const PastePlan& plan, std::uint64_t at,
                                                                   gui::Context<Session>& cx) {
    if (const auto* notes = std::get_if<PastePlan::Notes>(&plan.value))
        return paste_notes(*this, *notes, at, cx);
    const auto& planned = std::get<PastePlan::Clips>(plan.value).clips;
    if (planned.empty()) return std::unexpected(ClipboardRefusal::Malformed);
    // All target tracks are checked before any id is taken, so a paste with one unsuitable lane
    // fails as a whole.
    for (const PlannedClip& p : planned) {
        const Track* t = track(p.track);
        if (t == nullptr) return std::unexpected(ClipboardRefusal::NoLane);
        if (t->role != TrackRole::Lane || t->input_domain != p.clip.domain()) {
            return std::unexpected(ClipboardRefusal::Incompatible);
        }
    }
    for (const PlannedClip& p : planned) {
        if (!p.media) continue;
        // Media that comes with a clip must have at least one audio or video stream, and its
        // locator must be a local absolute path.
        if (p.media->audio.empty() && p.media->video.empty())
            return std::unexpected(ClipboardRefusal::Malformed);
        if (!import::local_absolute_path(p.media->locator))
            return std::unexpected(ClipboardRefusal::Malformed);
    }
    std::map<std::string, AssetId> known_assets;
    // Indexes the session's media by locator. If two entries share a locator, emplace keeps the
    // first asset.
    for (const ImportedMedia& m : media) known_assets.emplace(m.profile.locator, m.asset);

    // Imports are gathered apart from the clips so that they can be put in front of them at the
    // end.
    std::vector<SessionOp> imports;
    std::vector<std::pair<TrackId, Clip>> landing_clips;
    PasteReceipt::Clips receipt;
    for (const PlannedClip& p : planned) {
        // The planned clip already has its final position, so its timeline is kept and the id is
        // what changes.
        Clip copy = p.clip.copied_to(take_clip_id(), p.clip.timeline);
        if (p.media) {
            auto* content = std::get_if<MediaClip>(&copy.content);
            if (content == nullptr) return std::unexpected(ClipboardRefusal::Malformed);
            auto found = known_assets.find(p.media->locator);
            if (found == known_assets.end()) {
                const AssetId asset = take_clip_id();
                // The new asset is entered at once, so later clips in the same paste find it.
                // Three clips of one new file give one import and share one asset id.
                found = known_assets.emplace(p.media->locator, asset).first;
                imports.emplace_back(op::ImportMedia{*p.media, asset});
            }
            // The copy is pointed at this session's asset. A clip that brings no media description
            // keeps the content it came with.
            content->asset = found->second;
        }
        // The id is noted before the copy is moved into the landing list.
        receipt.clips.emplace_back(p.track, copy.id);
        landing_clips.emplace_back(p.track, std::move(copy));
    }
    auto landing = clip_arrival_ops(landing_clips);
    if (!landing) return std::unexpected(ClipboardRefusal::Incompatible);
    // Imports go first, so the assets exist by the time the clips that refer to them arrive.
    std::vector<SessionOp> ops = std::move(imports);
    for (SessionOp& o : *landing) ops.push_back(std::move(o));
    // The text counts the planned clips, not the operations, which also include the imports.
    if (!apply_group_tracked(std::move(ops), fmt::format("Pasted {} clips", planned.size()), at, cx)) {
        return std::unexpected(ClipboardRefusal::Incompatible);
    }
    return PasteReceipt{std::move(receipt)};
}

}  // namespace velmora
