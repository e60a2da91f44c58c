// What the clipboard carries between sessions: an envelope around either a
// bundle of detached arrangement clips (each with the media description it
// needs) or a bundle of notes of one event clip with their per-note lanes;
// and where a paste is asked to land.
//
//   ClipboardEnvelope   {producer, schema, payload}; the writer always writes
//                       CLIPBOARD_SCHEMA.
//   ClipboardPayload    a ClipBundle or an EventNoteBundle.
//   ClipBundle          source_rate and items; each item's offsets count from
//                       the topmost copied lane and the earliest copied start.
//   EventNoteBundle     source_ppq, the notes renumbered from 0 and timed from
//                       the earliest one, and the lanes of those notes.
//   PasteTarget         an arrangement lane and time, or one event clip and tick.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model/events/note.hpp"
#include "model/ids.hpp"
#include "model/import/media_profile.hpp"
#include "model/time/samples.hpp"
#include "model/tracks/clip.hpp"

namespace velmora::clipboard {

// The only schema this system writes and reads.
inline constexpr std::uint16_t CLIPBOARD_SCHEMA = 1;
// The most clips or notes one copy, payload or plan holds.
inline constexpr std::size_t MAX_CLIPBOARD_ITEMS = 10000;
// The most bytes of clipboard metadata that are read at all (4 MiB).
inline constexpr std::size_t MAX_CLIPBOARD_BYTES = 4194304;

// Who wrote a payload; written as "Velmora", and no other name reads.
enum class ClipboardProducer : std::uint8_t { Velmora };

// One copied clip, free of its session: id 0, timeline start 0, its own
// duration, no bindings and, for a media clip, asset 0 with the profile beside it.
struct DetachedClip {
    std::uint64_t lane_offset = 0;  // lanes below the topmost copied clip's lane
    Samples start_offset{};         // after the earliest copied start, at the source rate
    Clip clip;
    std::optional<import::MediaProfile> media;  // exactly for a media clip

    friend bool operator==(const DetachedClip&, const DetachedClip&) = default;
};

struct ClipBundle {
    std::uint32_t source_rate = 0;  // Hz of the session the clips came from
    std::vector<DetachedClip> items;

    friend bool operator==(const ClipBundle&, const ClipBundle&) = default;
};

struct EventNoteBundle {
    std::uint32_t source_ppq = 0;  // of the sequence the notes came from
    std::vector<Note> notes;
    std::vector<ControlLane> lanes;  // per-note lanes of the copied notes only

    friend bool operator==(const EventNoteBundle&, const EventNoteBundle&) = default;
};

struct ClipboardPayload {
    std::variant<ClipBundle, EventNoteBundle> value;

    // The clips of a clip bundle, the notes of a note bundle.
    std::size_t count() const;
    // The clipboard's plain text: "3 Velmora clips", "1 Velmora note".
    std::string summary() const;

    friend bool operator==(const ClipboardPayload&, const ClipboardPayload&) = default;
};

struct ClipboardEnvelope {
    ClipboardProducer producer = ClipboardProducer::Velmora;
    std::uint16_t schema = CLIPBOARD_SCHEMA;
    ClipboardPayload payload;

    friend bool operator==(const ClipboardEnvelope&, const ClipboardEnvelope&) = default;
};

// Where a paste lands.
struct PasteTarget {
    // The lane of the topmost pasted clip and the time of the earliest one.
    struct Arrangement {
        TrackId track = 0;
        Samples at{};
        friend bool operator==(const Arrangement&, const Arrangement&) = default;
    };
    // The event clip that takes the notes, the tick (in its sequence) of the
    // earliest pasted note, and how far the asked position lay before the
    // sequence's origin (the caller clamps such a position to 0).
    struct Notes {
        TrackId track = 0;
        ClipId clip = 0;
        Ticks at{};
        Ticks reanchor{};
        friend bool operator==(const Notes&, const Notes&) = default;
    };
    std::variant<Arrangement, Notes> value;

    friend bool operator==(const PasteTarget&, const PasteTarget&) = default;
};

}  // namespace velmora::clipboard
