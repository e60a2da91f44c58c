// Document and clipboard forms of clips and everything a clip holds.
#pragma once

#include <expected>

#include "base/json/value.hpp"
#include "model/tracks/clip.hpp"

namespace velmora {

inline constexpr const char* kNoEventMaterial = "an event clip has neither a sequence nor legacy notes";

}  // namespace velmora

namespace velmora::json {

#define VELMORA_CLIPS_CODEC(T)                               \
    template <>                                              \
    struct Codec<T> {                                        \
        static std::expected<T, Error> read(const Value& v); \
        static void write(Writer& w, const T& x);            \
    };

// {"start", "duration"}.
VELMORA_CLIPS_CODEC(velmora::TimelineSegment)
// {"offset", "duration"}; an optional "sample_rate" is read, never written.
VELMORA_CLIPS_CODEC(velmora::SourceSegment)
// "All" or {"Indices": [...]}.
VELMORA_CLIPS_CODEC(velmora::ChannelSelection)
// {"Audio": {"stream_index", "channels"}} or {"Picture": {"stream_index"}}.
VELMORA_CLIPS_CODEC(velmora::StreamKind)
// {"kind"}.
VELMORA_CLIPS_CODEC(velmora::StreamSelection)
// {"asset", "source", "stream"}.
VELMORA_CLIPS_CODEC(velmora::MediaClip)
// {"sequence"}; read also from legacy "notes".
VELMORA_CLIPS_CODEC(velmora::EventClip)
// "Placeholder".
VELMORA_CLIPS_CODEC(velmora::GeneratedKind)
// {"domain", "kind"}.
VELMORA_CLIPS_CODEC(velmora::GeneratedClip)
// {"Media": ...}, {"Events": ...} or {"Generated": ...}.
VELMORA_CLIPS_CODEC(velmora::ClipContent)
// {"start", "length", "pitch", "velocity"}; read only (written for tests).
VELMORA_CLIPS_CODEC(velmora::LegacyNote)
// {"id", "name", "timeline", "content"} and "bindings" when there are any.
VELMORA_CLIPS_CODEC(velmora::Clip)

#undef VELMORA_CLIPS_CODEC

}  // namespace velmora::json
