// Document forms of tracks, launcher scenes, their enumerations and the
// per-template name counters.
#pragma once

#include <cstdint>
#include <expected>
#include <map>

#include "base/json/value.hpp"
#include "model/tracks/clips_json.hpp"
#include "model/tracks/track.hpp"

namespace velmora {

// The session's name counters: how many tracks each template has named.
using TemplateCounters = std::map<TrackTemplate, std::uint64_t>;

}  // namespace velmora

namespace velmora::json {

#define VELMORA_TRACKS_CODEC(T)                              \
    template <>                                              \
    struct Codec<T> {                                        \
        static std::expected<T, Error> read(const Value& v); \
        static void write(Writer& w, const T& x);            \
    };

// Each enumeration value by its name; read also as {"Name": null}.
VELMORA_TRACKS_CODEC(velmora::TrackRole)
VELMORA_TRACKS_CODEC(velmora::MonitorMode)
VELMORA_TRACKS_CODEC(velmora::AutomationMode)
VELMORA_TRACKS_CODEC(velmora::track::PlaybackSource)
VELMORA_TRACKS_CODEC(velmora::TrackTemplate)
// The twenty keys of a track, "bindings" only when there are any.
VELMORA_TRACKS_CODEC(velmora::Track)
// {"name", "start", "key"}.
VELMORA_TRACKS_CODEC(velmora::Scene)
// The "name_seq" object: template names to counts; a repeated name keeps its
// last count.
VELMORA_TRACKS_CODEC(velmora::TemplateCounters)

#undef VELMORA_TRACKS_CODEC

// A stored level or other 32-bit value that must stay finite: a number beyond
// the f32 range would become infinite and could not be written again, so it is
// refused ("invalid value: floating point `1e39`, expected f32").
std::expected<float, Error> read_finite_f32(const Value& v);

}  // namespace velmora::json
