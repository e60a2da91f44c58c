// JSON form of event sequences and their parts. One form serves the session
// document (indented) and the clipboard (compact).
#pragma once

#include "base/json/value.hpp"
#include "model/events/note.hpp"
#include "model/events/scalars.hpp"
#include "model/events/sequence.hpp"
#include "model/events/target.hpp"

namespace velmora {

// The refusal of a window whose length or ppq is 0.
inline constexpr const char* kWindowRefusal = "an event window needs a positive length and ppq";

}  // namespace velmora

namespace velmora::json {

#define VELMORA_EVENTS_CODEC(T)                              \
    template <>                                              \
    struct Codec<T> {                                        \
        static std::expected<T, Error> read(const Value& v); \
        static void write(Writer& w, const T& x);            \
    };

VELMORA_EVENTS_CODEC(velmora::NoteId)
VELMORA_EVENTS_CODEC(velmora::VoiceId)
VELMORA_EVENTS_CODEC(velmora::Level)
VELMORA_EVENTS_CODEC(velmora::Pitch)
VELMORA_EVENTS_CODEC(velmora::Note)
VELMORA_EVENTS_CODEC(velmora::ControlTarget)
VELMORA_EVENTS_CODEC(velmora::ControlPoint)
// Read as its representation, then normalised (never refused after reading).
VELMORA_EVENTS_CODEC(velmora::ControlLane)
// Refuses a length or ppq of 0.
VELMORA_EVENTS_CODEC(velmora::EventSegment)
// Refuses notes and lanes that break the sequence's invariants.
VELMORA_EVENTS_CODEC(velmora::EventSequence)

#undef VELMORA_EVENTS_CODEC

}  // namespace velmora::json
