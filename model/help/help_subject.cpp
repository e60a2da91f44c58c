/*
 * Builds help subjects and picks their titles. Each factory goes through shaped(), which checks
 * the kind against the payload listed in the help text table, and then fills in the fields that
 * payload calls for. The table thus decides which factory accepts a kind.
 */
#include "model/help/help_subject.hpp"

#include <string>
#include <utility>

#include "base/error.hpp"
#include "model/help/help_texts.hpp"

namespace velmora::help {

namespace {

// A mismatch stops the program: of_track(Kind::Solo, 7) passes because Solo is listed with
// Payload::Track, while of(Kind::Solo) does not. Fields outside the payload keep their defaults,
// which lets the defaulted equality compare whole subjects.
HelpSubject shaped(HelpSubject::Kind kind, Payload payload) {
    invariant(HelpSubject::payload_of(kind) == payload, "a help subject carries its kind's payload");
    HelpSubject s;
    s.kind = kind;
    return s;
}

}  // namespace

Payload HelpSubject::payload_of(Kind kind) { return texts_of(kind).payload; }

HelpSubject HelpSubject::of(Kind kind) { return shaped(kind, Payload::None); }

HelpSubject HelpSubject::of_track(Kind kind, TrackId track) {
    HelpSubject s = shaped(kind, Payload::Track);
    s.track = track;
    return s;
}

HelpSubject HelpSubject::of_clip(Kind kind, TrackId track, ClipId clip) {
    HelpSubject s = shaped(kind, Payload::TrackClip);
    s.track = track;
    s.clip = clip;
    return s;
}

HelpSubject HelpSubject::clip_edge(TrackId track, ClipId clip, bool end) {
    HelpSubject s = shaped(Kind::ClipEdge, Payload::ClipEdge);
    s.track = track;
    s.clip = clip;
    s.end = end;
    return s;
}

HelpSubject HelpSubject::of_binding(Kind kind, editor::BindingRef binding) {
    HelpSubject s = shaped(kind, Payload::Binding);
    s.binding = binding;
    return s;
}

HelpSubject HelpSubject::send(TrackId track, std::size_t position) {
    HelpSubject s = shaped(Kind::Send, Payload::TrackPosition);
    s.track = track;
    s.position = position;
    return s;
}

// Shares the position field with send(). The kind keeps send 2 and scene 2 of the same track
// unequal.
HelpSubject HelpSubject::clip_slot(TrackId track, std::size_t scene) {
    HelpSubject s = shaped(Kind::ClipSlot, Payload::TrackPosition);
    s.track = track;
    s.position = scene;
    return s;
}

HelpSubject HelpSubject::scene(std::size_t scene) {
    HelpSubject s = shaped(Kind::Scene, Payload::Position);
    s.position = scene;
    return s;
}

HelpSubject HelpSubject::of_device(TrackId track, DeviceId device) {
    HelpSubject s = shaped(Kind::Device, Payload::TrackDevice);
    s.track = track;
    s.device = device;
    return s;
}

HelpSubject HelpSubject::library_row(LibraryItem item) {
    HelpSubject s = shaped(Kind::LibraryRow, Payload::Item);
    s.item = std::move(item);
    return s;
}

ui_kit::SharedText HelpSubject::legend() const {
    std::string_view text;
    // The table holds an empty legend for clip edges and library rows, because their titles depend
    // on the subject's data and not on its kind alone.
    if (kind == Kind::ClipEdge) {
        text = end ? "clip end" : "clip start";
    } else if (kind == Kind::LibraryRow) {
        // A subject whose kind was set by hand, without library_row(), may have no item; the check
        // comes before the dereference.
        invariant(item.has_value(), "a library row subject carries its item");
        text = row_texts_of(*item).legend;
    } else {
        text = texts_of(kind).legend;
    }
    return ui_kit::SharedText::fixed(text);
}

}  // namespace velmora::help
