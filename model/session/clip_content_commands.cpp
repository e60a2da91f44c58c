// Session commands that change what one clip holds: its sequence, window and
// loop flag, its notes and its controller lanes.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "model/session/session.hpp"
#include "model/xml/event_xml.hpp"

namespace velmora {
namespace {

constexpr const char* kSetClipContent = "SetClipContent";
constexpr const char* kSetClipSource = "SetClipSource";
constexpr const char* kSetClipLooping = "SetClipLooping";

const Clip* find_clip(const Session& session, TrackId track_id, ClipId clip_id) {
    const Track* t = session.track(track_id);
    return t == nullptr ? nullptr : t->clip(clip_id);
}

const EventSequence* sequence_of(const Session& session, TrackId track_id, ClipId clip_id) {
    const Clip* c = find_clip(session, track_id, clip_id);
    if (c == nullptr || c->events() == nullptr) return nullptr;
    return &c->events()->sequence();
}

EditRefusal refusal(const char* kind, std::string text) {
    return EditRefusal::rejected_named(kind, std::move(text));
}

// Notes placed after the material moved `room` ticks later, as one content edit.
// `adding` chooses between new notes and new versions of stored ones.
std::expected<std::string, EditRefusal> place_with_room(Session& session, TrackId track_id, ClipId clip_id,
                                                        std::vector<Note> notes, Ticks room, bool adding,
                                                        std::uint64_t at, gui::Context<Session>& cx) {
    const EventSequence* sequence = sequence_of(session, track_id, clip_id);
    if (sequence == nullptr) {
        return std::unexpected(
            refusal(kSetClipContent, "this clip holds no events — only an event clip has notes to place"));
    }
    auto moved = sequence->reanchored(room);
    if (!moved) {
        return std::unexpected(
            refusal(kSetClipContent, "that position cannot be opened in front of this material"));
    }
    const bool placed =
        adding ? moved->add_notes(std::move(notes)) : moved->set_notes(std::move(notes)).has_value();
    if (!placed) return std::unexpected(refusal(kSetClipContent, "the clip does not accept those notes"));
    return session.try_apply(op::SetClipContent{EventClip(std::move(*moved)), track_id, clip_id}, at, cx);
}

}  // namespace

std::optional<Note> Session::note(TrackId track_id, ClipId clip_id, NoteId note_id) const {
    const EventSequence* sequence = sequence_of(*this, track_id, clip_id);
    if (sequence == nullptr) return std::nullopt;
    const Note* n = sequence->note(note_id);
    if (n == nullptr) return std::nullopt;
    return *n;
}

bool Session::accepts_notes(TrackId track_id, ClipId clip_id, const std::vector<Note>& notes) const {
    if (sequence_of(*this, track_id, clip_id) == nullptr) return false;
    return std::ranges::all_of(notes, [](const Note& n) { return n.well_formed(); });
}

std::expected<std::string, EditRefusal> Session::set_clip_events(TrackId track_id, ClipId clip_id,
                                                                 std::string_view text, std::uint64_t at,
                                                                 gui::Context<Session>& cx) {
    const Clip* c = find_clip(*this, track_id, clip_id);
    if (c == nullptr) return std::unexpected(refusal(kSetClipContent, "no clip here by that id"));
    if (c->events() == nullptr) {
        return std::unexpected(refusal(
            kSetClipContent, "this clip holds no events — only an event clip has a sequence to write"));
    }
    auto sequence = event_xml::from_xml(text);
    if (!sequence) return std::unexpected(refusal(kSetClipContent, sequence.error().display()));
    return try_apply(op::SetClipContent{EventClip(std::move(*sequence)), track_id, clip_id}, at, cx);
}

std::expected<std::string, EditRefusal> Session::set_clip_source(TrackId track_id, ClipId clip_id,
                                                                 EventSegment segment, std::uint64_t at,
                                                                 gui::Context<Session>& cx) {
    const Clip* c = find_clip(*this, track_id, clip_id);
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
    const Clip* c = find_clip(*this, track_id, clip_id);
    if (c == nullptr) return std::unexpected(refusal(kSetClipLooping, "the clip was not found"));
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
        return lane.voice() == voice && lane.target() == target;
    });
    if (!held) return;
    apply_ignoring_refusal(op::RemoveClipLane{target, track_id, clip_id, voice}, at, cx);
}

bool Session::add_notes(TrackId track_id, ClipId clip_id, std::vector<Note> notes, std::uint64_t at,
                        gui::Context<Session>& cx) {
    if (notes.empty() || !accepts_notes(track_id, clip_id, notes)) return false;
    for (const Note& n : notes) {
        if (note(track_id, clip_id, n.id)) return false;
    }
    return try_apply(op::AddNotes{std::move(notes), track_id, clip_id}, at, cx).has_value();
}

bool Session::add_notes_with_room(TrackId track_id, ClipId clip_id, std::vector<Note> notes, Ticks room,
                                  std::uint64_t at, gui::Context<Session>& cx) {
    if (room.value == 0) return add_notes(track_id, clip_id, std::move(notes), at, cx);
    return place_with_room(*this, track_id, clip_id, std::move(notes), room, true, at, cx).has_value();
}

void Session::set_notes(TrackId track_id, ClipId clip_id, std::vector<Note> notes, std::uint64_t at,
                        gui::Context<Session>& cx) {
    if (notes.empty() || !accepts_notes(track_id, clip_id, notes)) return;
    bool differs = false;
    for (const Note& n : notes) {
        const auto stored = note(track_id, clip_id, n.id);
        if (!stored) return;
        if (!(*stored == n)) differs = true;
    }
    if (!differs) return;
    apply_ignoring_refusal(op::SetNotes{std::move(notes), track_id, clip_id}, at, cx);
}

void Session::set_notes_with_room(TrackId track_id, ClipId clip_id, std::vector<Note> notes, Ticks room,
                                  std::uint64_t at, gui::Context<Session>& cx) {
    if (room.value == 0) {
        set_notes(track_id, clip_id, std::move(notes), at, cx);
        return;
    }
    (void)place_with_room(*this, track_id, clip_id, std::move(notes), room, false, at, cx);
}

void Session::remove_notes(TrackId track_id, ClipId clip_id, std::vector<NoteId> ids, std::uint64_t at,
                           gui::Context<Session>& cx) {
    if (ids.empty()) return;
    for (NoteId note_id : ids) {
        if (!note(track_id, clip_id, note_id)) return;
    }
    apply_ignoring_refusal(op::RemoveNotes{std::move(ids), track_id, clip_id}, at, cx);
}

bool Session::apply_cut(const CutPlan& plan, std::uint64_t at, gui::Context<Session>& cx) {
    if (const auto* notes = std::get_if<CopySource::Notes>(&plan.value)) {
        if (!notes->notes || notes->notes->empty()) return false;
        for (NoteId note_id : *notes->notes) {
            if (!note(notes->track, notes->clip, note_id)) return false;
        }
        return apply_group({op::RemoveNotes{*notes->notes, notes->track, notes->clip}}, "Cut notes", at, cx);
    }
    const auto& clips = std::get<CopySource::Clips>(plan.value);
    if (!clips.clips || clips.clips->empty()) return false;
    std::vector<SessionOp> ops;
    for (const auto& [track_id, clip_id] : *clips.clips) {
        const Track* t = track(track_id);
        if (t == nullptr || std::ranges::none_of(t->clips, [&](const Clip& c) { return c.id == clip_id; })) {
            return false;
        }
        ops.emplace_back(op::RemoveClip{track_id, clip_id});
    }
    const std::size_t count = ops.size();
    return apply_group_tracked(std::move(ops), fmt::format("Cut {} clips", count), at, cx).has_value();
}

}  // namespace velmora
