// Copy, cut and paste planning over a read-only session: a selection becomes a
// self-contained payload, a payload read back becomes a plan the session
// commits. Nothing here changes the session; every refusal is a value.
//
//   ClipClipboard       (track, clip) pairs <-> ClipBundle, planned as clips
//                       on lanes counted down the track order.
//   EventNoteClipboard  note ids of one event clip <-> EventNoteBundle,
//                       planned into one event clip.
//   SessionClipboard    the commands' entry points: envelope (copy), cut_plan,
//                       validate (a payload read back), plan (a paste).
//
// Rate and ppq conversions take x from S to R as (x * R + floor(S / 2)) / S,
// in 128 bits, held at the largest 64-bit value; adding a converted offset to
// a position holds there too.
//
// The first failing check decides the refusal; the checks run in this order:
//   copy of clips   NothingSelected (no pair), TooLarge (more than
//                   MAX_CLIPBOARD_ITEMS); then per pair in source order:
//                   Missing (track, clip in its arrangement or slots),
//                   CannotCarry (bindings, or no duration), Missing (media
//                   asset, track not in the track order).
//   copy of notes   NothingSelected, TooLarge; Missing (track, clip, event
//                   clip, each note); CannotCarry (a copied note's lane with
//                   a point before the earliest copied note).
//   validate        UnsupportedSchema; Empty (no item); TooLarge.
//   plan            WrongTarget (kind against target); then for clips:
//                   Malformed (rate 0, item count), NoLane (target track not
//                   in the order); per item: NoLane (beyond the last track),
//                   Incompatible (not a lane, another domain), Malformed (media
//                   present exactly for a media clip, and at a local absolute
//                   locator); for notes: Malformed (ppq 0, note count),
//                   WrongTarget (track, clip, event clip), Incompatible (a
//                   note that cannot be stored).
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "model/clipboard/payload.hpp"
#include "model/session/clipboard_plans.hpp"
#include "model/tracks/selection.hpp"

namespace velmora {
struct Session;
}  // namespace velmora

namespace velmora::clipboard {

template <class T>
using Refusable = std::expected<T, ClipboardRefusal>;

// x at rate `from` taken to rate `to`, rounded half up, held at the largest
// value; 0 when `from` is 0.
std::uint64_t convert(std::uint64_t x, std::uint32_t from, std::uint32_t to);

// One kind of clipboard content: how a copy reads it out of the session and how
// a paste of it is planned.
template <class D>
concept ClipboardDomain = requires(const typename D::Source& source, const typename D::Bundle& bundle,
                                   const PasteTarget& target, const Session& session) {
    { D::copy(source, session) } -> std::same_as<Refusable<typename D::Bundle>>;
    { D::plan(bundle, target, session) } -> std::same_as<Refusable<typename D::Plan>>;
};

struct ClipClipboard {
    using Source = std::span<const ClipRef>;
    using Bundle = ClipBundle;
    using Plan = std::vector<PlannedClip>;

    // Items sorted by lane, then start, then clip id; offsets from the topmost
    // lane and the earliest start; source_rate the session's rate.
    static Refusable<ClipBundle> copy(std::span<const ClipRef> pairs, const Session& session);
    // The clips as they land, in bundle order, each on the track `lane_offset`
    // rows below the target's, starting `start_offset` (converted) after its time.
    static Refusable<std::vector<PlannedClip>> plan(const ClipBundle& bundle, const PasteTarget& target,
                                                    const Session& session);
};

struct EventNoteClipboard {
    // The note ids in selection order, with the event clip that holds them.
    struct Source {
        std::span<const NoteId> notes;
        TrackId track = 0;
        ClipId clip = 0;
    };
    using Bundle = EventNoteBundle;
    using Plan = PastePlan::Notes;

    static Refusable<EventNoteBundle> copy(const Source& source, const Session& session);
    static Refusable<PastePlan::Notes> plan(const EventNoteBundle& bundle, const PasteTarget& target,
                                            const Session& session);
};

static_assert(ClipboardDomain<ClipClipboard>);
static_assert(ClipboardDomain<EventNoteClipboard>);

struct SessionClipboard {
    // The copy of the source's kind under producer "Velmora" and schema 1.
    static Refusable<ClipboardEnvelope> envelope(const CopySource& source, const Session& session);
    // The same copy through a second handle on the shared list; the source
    // itself once that copy succeeds.
    static Refusable<CutPlan> cut_plan(const CopySource& source, const Session& session);
    // The payload of an envelope read back: schema, then item count.
    static Refusable<ClipboardPayload> validate(ClipboardEnvelope envelope);
    // Clips need an arrangement target and notes a note target; then the
    // domain's plan.
    static Refusable<PastePlan> plan(const ClipboardPayload& payload, const PasteTarget& target,
                                     const Session& session);
};

}  // namespace velmora::clipboard
